/*
 * Tests the snapshot code: SaveSnapshot writing a numbered JPEG under the files root, the optional
 * raw camera copy, the size rules of SnapshotToJpeg, nearest-neighbour ResizePicture,
 * WriteBytesToFile's path mapping and refusal of links, and MakeBlankPicture. Each fixture test
 * gets its own KV2_ROOT folder holding the webcam folder, and a ControlState with display, link
 * record, camera id "cam1" and default settings. SetUp ends by showing a 320 x 240 picture.
 * Written files are read back, and JPEGs are decoded with libjpeg-turbo to check their size and
 * pixels.
 */
#include "snapshot/snapshot.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "state/control_state.h"
#include "state/settings_table.h"

namespace fs = std::filesystem;

namespace {

// A missing file gives an empty string, which Decode then refuses, so the assertion fails instead
// of crashing.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Decodes with libjpeg-turbo into top-down BGR; false when it refuses.
bool Decode(const std::string& jpeg, int* width, int* height, std::vector<uint8_t>* bgr = nullptr) {
    tjhandle h = tjInitDecompress();
    int sub = 0, space = 0;
    auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    // The header is read first because its width and height size the pixel buffer; without bgr
    // only the header is checked.
    bool ok = tjDecompressHeader3(h, data, jpeg.size(), width, height, &sub, &space) == 0;
    if (ok && bgr) {
        // The product is taken in size_t so large sizes cannot overflow int.
        bgr->resize(static_cast<size_t>(*width) * *height * 3);
        // Pitch 0 means rows are packed at width * 3 bytes.
        ok = tjDecompress2(h, data, jpeg.size(), bgr->data(), *width, 0, *height, TJPF_BGR, 0) == 0;
    }
    tjDestroy(h);
    return ok;
}

class Snapshot : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel runs and separate tests from sharing files;
        // remove_all clears leftovers of an earlier crash.
        root = fs::temp_directory_path() /
               ("kv2-snapshot-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(Webcam());
        ::setenv("KV2_ROOT", root.c_str(), 1);
        s = std::make_unique<ControlState>();
        s->display = std::make_unique<DisplayRecord>();
        // The frame slots that ShowSlot writes come from this record.
        LinkRecordAllocate(&s->link);
        std::strcpy(s->cameraId, "cam1");
        // The count setting starts at 0 here: the first save in the other tests lands on number 0
        // and advances it to 1.
        SettingsSetDefaults(s.get());
        Show(320, 240);
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path Webcam() const { return root / "c" / "tmp" / "webcam"; }

    // A front picture of the given size: each memory row r is grey level (r * 7) mod 200.
    void Show(int width, int height) {
        // Buffer 1 is marked current so snapshots read bitmap[1] and buffers[1].
        s->display->current = 1;
        s->display->bitmap[1].info.width = width;
        s->display->bitmap[1].info.height = height;
        for (int r = 0; r < height; ++r)
            std::memset(s->display->buffers[1] + static_cast<size_t>(r) * width * 3, (r * 7) % 200, width * 3);
    }
    // The frame on screen: header length field at 2, payload length at 22, payload bytes.
    void ShowSlot(uint32_t field, uint32_t payloadLength) {
        // Slot 4 is filled byte by byte: both lengths in native order, then 1000 payload bytes
        // valued i mod 256 after the 40-byte header.
        uint8_t* slot = s->link.frameSlots[4];
        std::memcpy(slot + 2, &field, 4);
        std::memcpy(slot + 22, &payloadLength, 4);
        for (int i = 0; i < 1000; ++i) slot[40 + i] = static_cast<uint8_t>(i);
        s->currentFrameSlot = slot;
    }
    int32_t Count() { return SettingsValueGet(SettingsFind(s.get(), "count", 5)); }

    fs::path root;
    std::unique_ptr<ControlState> s;
};

TEST_F(Snapshot, WritesTheRingFileAndAdvancesCount) {
    // The file name is the count followed by the camera id, so count 5 gives "5cam1.jpg".
    SettingsValueSet(SettingsFind(s.get(), "count", 5), 5);
    s->snapshotRequest = 1;
    SaveSnapshot(s.get());
    int w = 0, h = 0;
    ASSERT_TRUE(Decode(ReadFile(Webcam() / "5cam1.jpg"), &w, &h));
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    // Without snapshotSecond no "(org)" camera copy is written.
    EXPECT_FALSE(fs::exists(Webcam() / "5cam1(org).jpg"));
    EXPECT_EQ(Count(), 6);
    EXPECT_EQ(s->snapshotRequest, 0);

    // 47 wraps to 0; an existing file of the same number is replaced.
    std::ofstream(Webcam() / "47cam1.jpg") << "old";
    // Numbers run from 0 to 47, so saving at 47 moves the count back to 0.
    SettingsValueSet(SettingsFind(s.get(), "count", 5), 47);
    SaveSnapshot(s.get());
    EXPECT_TRUE(Decode(ReadFile(Webcam() / "47cam1.jpg"), &w, &h));
    EXPECT_EQ(Count(), 0);
}

TEST_F(Snapshot, CounterAdvancesWhenTheFileCannotBeWritten) {
    // Removing the tree makes the write fail; the counter must still move on.
    fs::remove_all(root / "c");
    SaveSnapshot(s.get());
    EXPECT_EQ(Count(), 1);
    SettingsValueSet(SettingsFind(s.get(), "count", 5), INT32_MAX);  // from a hand-edited file
    SaveSnapshot(s.get());
    // The sum is taken in 64 bits to avoid overflow: 2^31 mod 48 is 32.
    EXPECT_EQ(Count(), static_cast<int32_t>((int64_t{INT32_MAX} + 1) % 48));
}

TEST_F(Snapshot, SecondWordAlsoSavesTheCameraBytesBoundedByThePayload) {
    struct Case {
        uint32_t field, payload;
        size_t expected;
    } cases[] = {{600, 1000, 600}, {5000, 1000, 1000}, {0xFFFFFFFF, 0xFFFFFFFF, kFrameSlotSize - 40}};
    for (const Case& c : cases) {
        SettingsValueSet(SettingsFind(s.get(), "count", 5), 7);
        ShowSlot(c.field, c.payload);
        s->snapshotRequest = 1;
        s->snapshotSecond = 1;
        SaveSnapshot(s.get());
        std::string org = ReadFile(Webcam() / "7cam1(org).jpg");
        ASSERT_EQ(org.size(), c.expected) << c.field;
        // With 600 bytes the checked index is 399, which holds 399 mod 256 = 143.
        EXPECT_EQ(static_cast<uint8_t>(org[999 % c.expected]), (999 % c.expected) % 256);
        EXPECT_TRUE(fs::exists(Webcam() / "7cam1.jpg"));
        EXPECT_EQ(s->snapshotSecond, 0);
        EXPECT_EQ(s->snapshotRequest, 0);
    }
}

TEST_F(Snapshot, CameraIdIsMappedIntoTheName) {
    std::strcpy(s->cameraId, "../a\\b");
    SaveSnapshot(s.get());
    // Slashes and backslashes become underscores while dots stay; the default count 0 leads the
    // name.
    EXPECT_TRUE(fs::exists(Webcam() / "0.._a_b.jpg"));
}

TEST_F(Snapshot, SizeRules) {
    struct Case {
        int width, height, encodedWidth, encodedHeight;
    } cases[] = {{160, 112, 160, 120}, {704, 240, 640, 480}, {640, 240, 640, 480},
                 {320, 240, 320, 240}, {640, 480, 640, 480}, {720, 576, 720, 576}};
    for (const Case& c : cases) {
        Show(c.width, c.height);
        std::vector<uint8_t> jpeg;
        ASSERT_EQ(SnapshotToJpeg(s->display->buffers[1], c.width, c.height, jpeg), 1);
        int w = 0, h = 0;
        std::vector<uint8_t> bgr;
        ASSERT_TRUE(Decode(std::string(jpeg.begin(), jpeg.end()), &w, &h, &bgr));
        EXPECT_EQ(w, c.encodedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(h, c.encodedHeight) << c.width << "x" << c.height;
        // Byte 30 is pixel 10's blue; a tolerance of 6 absorbs JPEG loss, and a step of 37 samples
        // rows across the picture.
        if (c.height == 240 && c.encodedHeight == 480) {
            // Every source row is shown twice: rows 2k and 2k + 1 (top-down) match.
            for (int k = 0; k < 240; k += 37)
                EXPECT_NEAR(bgr[(2 * k) * w * 3 + 30], bgr[(2 * k + 1) * w * 3 + 30], 6) << k;
        }
    }
}

TEST(Resize, NearestNeighbour) {
    // A 4 x 3 source whose pixel (x, y) holds bytes 10y + x.
    std::vector<uint8_t> source(4 * 3 * 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) std::memset(&source[(y * 4 + x) * 3], 10 * y + x, 3);
    struct Case {
        int newWidth, newHeight;
        std::vector<int> expected;  // first byte of each destination pixel, row by row
    } cases[] = {
        {2, 2, {0, 2, 10, 12}},
        {4, 6, {0, 1, 2, 3, 0, 1, 2, 3, 10, 11, 12, 13, 10, 11, 12, 13, 20, 21, 22, 23, 20, 21, 22, 23}},
        {6, 1, {0, 0, 1, 2, 2, 3}},
    };
    for (const Case& c : cases) {
        // 0xEE marks bytes the resize left unwritten.
        std::vector<uint8_t> destination(c.newWidth * c.newHeight * 3, 0xEE);
        ASSERT_EQ(ResizePicture(destination.data(), source.data(), c.newWidth, c.newHeight, 4, 3), 1);
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(destination[i * 3], c.expected[i]) << i;
    }
    std::vector<uint8_t> big(641 * 3, 0);
    // Widths above 640 and a zero width are refused.
    EXPECT_EQ(ResizePicture(big.data(), source.data(), 641, 1, 4, 3), 0);
    EXPECT_EQ(ResizePicture(big.data(), source.data(), 0, 1, 4, 3), 0);
    std::vector<uint8_t> jpeg;
    // A refused size leaves the output empty; 704 x 576 is still accepted.
    EXPECT_EQ(ResizeAndEncode(source.data(), 705, 10, 4, 3, jpeg), 0);
    EXPECT_TRUE(jpeg.empty());
    EXPECT_EQ(ResizeAndEncode(source.data(), 704, 576, 4, 3, jpeg), 1);
}

TEST_F(Snapshot, WriteBytesToFile) {
    const uint8_t bytes[] = {1, 2, 3, 4};
    // The drive-style path is mapped under KV2_ROOT, landing in Webcam().
    std::string path = "c:\\tmp\\webcam\\x.bin";
    EXPECT_EQ(WriteBytesToFile(path.c_str(), bytes, 4), 4);
    // A second, shorter write replaces the file rather than appending, leaving 2 bytes.
    EXPECT_EQ(WriteBytesToFile(path.c_str(), bytes, 2), 2);
    EXPECT_EQ(ReadFile(Webcam() / "x.bin"), std::string("\x01\x02", 2));
    // Missing folders are not created, so the write returns 0.
    EXPECT_EQ(WriteBytesToFile("c:\\no\\such\\folder\\x.bin", bytes, 4), 0);
}

// A link planted where a picture is written, or as a folder on its way, leads nowhere: the
// write fails and what the link points at stays as it was.
TEST_F(Snapshot, WritesNeverFollowALink) {
    // The outside folder sits beside root, so TearDown misses it and the test removes it itself.
    const fs::path outside = root.parent_path() / (root.filename().string() + "-outside");
    fs::create_directories(outside);
    std::ofstream(outside / "victim.jpg") << "kept";
    fs::create_symlink(outside / "victim.jpg", Webcam() / "linked.jpg");
    // The dangling link tests that a missing target is not created through it.
    fs::create_symlink(outside / "new.jpg", Webcam() / "dangling.jpg");
    // This link stands as a folder inside the path.
    fs::create_symlink(outside, Webcam() / "out");
    const uint8_t bytes[] = {1, 2, 3, 4};
    for (const char* path : {"c:\\tmp\\webcam\\linked.jpg", "c:\\tmp\\webcam\\dangling.jpg",
                             "c:\\tmp\\webcam\\out\\victim.jpg", "c:\\tmp\\webcam\\out\\new.jpg"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(WriteBytesToFile(path, bytes, 4), 0);
    }
    EXPECT_EQ(ReadFile(outside / "victim.jpg"), "kept");
    EXPECT_FALSE(fs::exists(outside / "new.jpg"));
    EXPECT_TRUE(fs::is_symlink(Webcam() / "linked.jpg"));
    fs::remove_all(outside);
}

TEST(BlankPicture, BitmapWithTheWordEmpty) {
    std::vector<uint8_t> image;
    ASSERT_EQ(MakeBlankPicture(160, 120, image), 1);
    // 54 header bytes plus 160 * 120 * 3 = 57600 pixel bytes; rows of 480 bytes need no padding.
    ASSERT_EQ(image.size(), 57654u);
    EXPECT_EQ(image[0], 'B');
    EXPECT_EQ(image[1], 'M');
    uint32_t fileSize, offset, infoSize;
    int32_t width, height;
    uint16_t planes, bits;
    std::memcpy(&fileSize, &image[2], 4);
    std::memcpy(&offset, &image[10], 4);
    std::memcpy(&infoSize, &image[14], 4);
    std::memcpy(&width, &image[18], 4);
    std::memcpy(&height, &image[22], 4);
    std::memcpy(&planes, &image[26], 2);
    std::memcpy(&bits, &image[28], 2);
    EXPECT_EQ(fileSize, 57654u);
    EXPECT_EQ(offset, 54u);
    EXPECT_EQ(infoSize, 40u);
    EXPECT_EQ(width, 160);
    EXPECT_EQ(height, 120);
    EXPECT_EQ(planes, 1);
    EXPECT_EQ(bits, 24);
    // White text pixels only right of x = 20 and in the text's rows below y = 50 from the
    // top; everything else black.
    int lit = 0, minX = 1000, minY = 1000, maxY = -1;
    for (int row = 0; row < 120; ++row)
        for (int x = 0; x < 160; ++x) {
            const uint8_t* p = &image[54 + (row * 160 + x) * 3];
            if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
            ASSERT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << x << "," << row;
            // Bitmap rows are stored bottom-up, so memory row 0 is y = 119 from the top.
            int y = 119 - row;
            ++lit;
            minX = std::min(minX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    EXPECT_GT(lit, 40);
    EXPECT_GE(minX, 20);
    EXPECT_GE(minY, 50);
    EXPECT_LT(maxY, 50 + 20);
    // A zero size is refused and leaves the image empty.
    EXPECT_EQ(MakeBlankPicture(0, 120, image), 0);
    EXPECT_TRUE(image.empty());
}

}  // namespace
