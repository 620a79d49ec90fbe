// The encoder: the file layout byte for byte, libjpeg-turbo and our decoder as readers of
// its files, sizes, stuffing, and independence of concurrent calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "jpeg/jpeg_decoder.h"
#include "jpeg/jpeg_encoder.h"
#include "jpeg/jpeg_tables.h"
#include "jpeg_test_util.h"

namespace {

// Our pictures are bottom-up; the test pictures are top-down.
std::vector<uint8_t> Flip(const Picture& p) {
    // Reverses the row order: for height 3, row 0 goes to row 2 and row 2 to row 0.
    std::vector<uint8_t> out(p.bgr.size());
    const size_t row = static_cast<size_t>(p.width) * 3;
    for (int y = 0; y < p.height; ++y)
        std::memcpy(&out[(p.height - 1 - y) * row], &p.bgr[y * row], row);
    return out;
}

// The fixed 640-byte header is checked at its offsets. Segments chain by length: the comment at 20
// ends at 53 (2+31), DQT at 53 holds both tables (2+132) up to 187, DHT holds four tables
// (2+0x1A2) up to 607, then SOF0 and SOS end at 640.
TEST(Encoder, TemplateBytes) {
    const auto& t = JpegFileTemplate();
    const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 72, 0, 72, 0, 0,
                            0xFF, 0xFE, 0, 31};
    EXPECT_EQ(0, std::memcmp(t.data(), head, sizeof head));
    // The 29 bytes of this text include its terminating zero, giving the comment length 31.
    EXPECT_EQ(0, std::memcmp(&t[24], "VANTERA OPTICS CO., LTD. V01", 29));  // with its zero byte
    const uint8_t dqt[] = {0xFF, 0xDB, 0, 132, 0x00, 2, 1, 1};  // luminance starts 2 1 1 (zig-zag)
    EXPECT_EQ(0, std::memcmp(&t[53], dqt, sizeof dqt));
    // The second table's id byte follows the first id byte and its 64 entries.
    EXPECT_EQ(t[53 + 4 + 65], 0x01);
    EXPECT_EQ(t[53 + 4 + 65 + 1], 3);
    const uint8_t dht[] = {0xFF, 0xC4, 0x01, 0xA2, 0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0};
    EXPECT_EQ(0, std::memcmp(&t[187], dht, sizeof dht));
    // Table class and id bytes: chroma DC after 1+16+12 bytes, luminance AC after 58, chroma AC
    // after 58+179.
    EXPECT_EQ(t[187 + 4 + 29], 0x01);
    EXPECT_EQ(t[187 + 4 + 58], 0x10);
    EXPECT_EQ(t[187 + 4 + 58 + 179], 0x11);
    // SOF0 gives 8-bit samples, height 240 and width 320 as defaults, and luminance sampling 0x21
    // with quantisation table 0. Chrominance is 0x11 with table 1. SOS selects table pairs 0x00,
    // 0x11, 0x11 and the spectral range 0 to 63.
    const uint8_t sof[] = {0xFF, 0xC0, 0, 17, 8, 0, 240, 1, 64, 3, 1, 0x21, 0, 2, 0x11, 1, 3, 0x11, 1,
                           0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
    EXPECT_EQ(0, std::memcmp(&t[607], sof, sizeof sof));
}

// 160x120 is 10x15 = 150 MCUs. Grey 128 level-shifts to zero, so every block is DC difference 0
// followed by EOB. 20 bits x 150 = 3000 bits = 375 whole bytes, so the final flush adds a zero
// byte.
TEST(Encoder, GreyPictureGivesFlatBlocksInAnExactFile) {
    const std::vector<uint8_t> grey(160 * 120 * 3, 128);
    std::vector<uint8_t> file;
    ASSERT_EQ(EncodeBitmapToJpeg(grey.data(), 160, 120, file), 1);
    // Per MCU: Y "00" EOB "1010" twice, then Cb and Cr "00" EOB "00": 20 bits.
    std::vector<uint8_t> bits;
    for (int m = 0; m < 150; ++m)
        for (char c : std::string("00101000101000000000")) bits.push_back(c - '0');
    std::vector<uint8_t> data(bits.size() / 8);
    for (size_t i = 0; i < bits.size(); ++i) data[i / 8] |= bits[i] << (7 - i % 8);
    data.push_back(0x00);  // the final 8 zero bits when nothing is pending
    // Header, entropy bytes, then the two-byte end marker.
    ASSERT_EQ(file.size(), 640 + data.size() + 2);
    std::array<uint8_t, 640> head = JpegFileTemplate();
    // Big-endian height at 612 and width at 614 replace the template's 240x320.
    head[612] = 0; head[613] = 120; head[614] = 0; head[615] = 160;
    EXPECT_EQ(0, std::memcmp(file.data(), head.data(), 640));
    EXPECT_EQ(0, std::memcmp(&file[640], data.data(), data.size()));
    EXPECT_EQ(file[file.size() - 2], 0xFF);
    EXPECT_EQ(file.back(), 0xD9);
}

TEST(Encoder, FilesDecodeCloseToTheSource) {
    struct Case { int w, h; Content c; } cases[] = {
        {320, 240, Content::Photo}, {640, 480, Content::Photo}, {160, 120, Content::Photo},
        {33, 17, Content::Photo}, {1, 1, Content::Photo}, {1600, 8, Content::Photo}, {17, 1200, Content::Photo},
    };
    ASSERT_TRUE(JpegDecoderAcquire());
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        const Picture p = MakePicture(c.w, c.h, c.c, 11);
        std::vector<uint8_t> file;
        ASSERT_EQ(EncodeBitmapToJpeg(Flip(p).data(), c.w, c.h, file), 1);
        Picture theirs;
        ASSERT_TRUE(TurboDecompress(file, theirs, false));
        ASSERT_EQ(theirs.width, c.w);
        ASSERT_EQ(theirs.height, c.h);
        // 40 dB, unless the content is beyond what 4:2:2 can keep (small pictures with
        // sharp colour edges): then close to libjpeg-turbo's 4:2:2 at quality 95, whose
        // chrominance tables are finer than ours.
        Picture turbo;
        ASSERT_TRUE(TurboDecompress(TurboCompress(p, 422, 95), turbo, false));
        // The floor is 40 dB, or 1.5 dB under libjpeg-turbo's 4:2:2 quality 95 result when that is
        // lower.
        const double floor = std::min(40.0, Psnr(turbo.bgr, p.bgr) - 1.5);
        EXPECT_GE(Psnr(theirs.bgr, p.bgr), floor);
        // Our own decoder reads it as well (bottom-up, like the source).
        if (uint64_t(c.w) * c.h * 3 <= 1244160) {
            std::vector<uint8_t> ours(size_t(c.w) * c.h * 3);
            uint8_t* rows[1] = {ours.data()};
            ASSERT_EQ(JpegDecodeFrame(file.data(), uint32_t(file.size()), rows, uint32_t(ours.size()), 1, 0), 0);
            EXPECT_GE(Psnr(ours, Flip(p)), floor);
        }
    }
    JpegDecoderRelease();
}

TEST(Encoder, RejectsSizesOutsideTheRange) {
    const std::vector<uint8_t> px(1601 * 3 * 2, 7);
    // Zero, negative, 1601 wide and 1201 tall are rejected. px holds 1601x2 pixels, so no case
    // reads past it. A rejected call must also empty the output.
    const struct { int w, h; } bad[] = {{0, 8}, {16, 0}, {-16, 8}, {1601, 1}, {1, 1201}};
    for (auto b : bad) {
        std::vector<uint8_t> file{1, 2, 3};
        EXPECT_EQ(EncodeBitmapToJpeg(px.data(), b.w, b.h, file), 0) << b.w << "x" << b.h;
        EXPECT_TRUE(file.empty());
    }
    std::vector<uint8_t> file;
    EXPECT_EQ(EncodeBitmapToJpeg(nullptr, 16, 8, file), 0);
}

TEST(Encoder, StuffsEveryFFAndNeverOverflowsOnNoise) {
    const Picture p = MakePicture(64, 48, Content::Noise, 21);
    const std::vector<uint8_t> src = Flip(p);
    std::vector<uint8_t> entropy, file;
    const int32_t count = JpegEncodeImage(src.data(), 64, 48, entropy);
    ASSERT_GT(count, 0);
    // Noise yields raw 0xFF bytes in the entropy data, so stuffing is exercised.
    ASSERT_GT(std::count(entropy.begin(), entropy.end(), 0xFF), 0);
    const int32_t len = JpegAssembleFile(entropy.data(), 64, 48, count, file);
    ASSERT_EQ(len, int32_t(file.size()));
    std::vector<uint8_t> unstuffed;
    // i+2 < size leaves out the final FF D9 marker. Each 0xFF must be followed by 0x00, and
    // dropping those zeros must give back the entropy bytes.
    for (size_t i = 640; i + 2 < file.size(); ++i) {
        unstuffed.push_back(file[i]);
        if (file[i] == 0xFF) {
            ASSERT_EQ(file[i + 1], 0x00) << i;
            ++i;
        }
    }
    EXPECT_TRUE(unstuffed == entropy);
    Picture theirs;
    ASSERT_TRUE(TurboDecompress(file, theirs, false));
}

TEST(Encoder, ConcurrentCallsDoNotShareState) {
    const Picture a = MakePicture(320, 240, Content::Photo, 1), b = MakePicture(320, 240, Content::Noise, 2);
    const std::vector<uint8_t> sa = Flip(a), sb = Flip(b);
    std::vector<uint8_t> wantA, wantB;
    ASSERT_EQ(EncodeBitmapToJpeg(sa.data(), 320, 240, wantA), 1);
    ASSERT_EQ(EncodeBitmapToJpeg(sb.data(), 320, 240, wantB), 1);
    std::vector<uint8_t> gotA[4], gotB[4];
    // Two threads encode different pictures four times each. Every result must equal the
    // single-threaded one.
    std::thread ta([&] { for (auto& g : gotA) EncodeBitmapToJpeg(sa.data(), 320, 240, g); });
    std::thread tb([&] { for (auto& g : gotB) EncodeBitmapToJpeg(sb.data(), 320, 240, g); });
    ta.join();
    tb.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(gotA[i] == wantA);
        EXPECT_TRUE(gotB[i] == wantB);
    }
}

// Runs in a per-process folder under KV2_ROOT or the temp folder. A file named Debug.txt placed
// there must survive an encode. The old working folder is restored before removal.
TEST(Encoder, LeavesFilesInTheWorkingFolderAlone) {
    const char* root = std::getenv("KV2_ROOT");  // the build folder's test root
    const auto dir = std::filesystem::path(root ? root : std::filesystem::temp_directory_path().string()) /
                     ("kv2_enc_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    std::ofstream("Debug.txt") << "a user's notes";
    const std::vector<uint8_t> grey(16 * 8 * 3, 90);
    std::vector<uint8_t> file;
    EXPECT_EQ(EncodeBitmapToJpeg(grey.data(), 16, 8, file), 1);
    EXPECT_TRUE(std::filesystem::exists("Debug.txt"));
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
}

}  // namespace
