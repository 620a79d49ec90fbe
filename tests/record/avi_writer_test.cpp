// The recorder's writer, driven as the recording thread drives it, with ffprobe as the oracle:
// formats, recorded sizes, frame and sample counts and durations for each video format, audio
// setting and camera size; the free-space budget; a locked file; the log lines.
#include "record/avi_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "record/recording_thread.h"
#include "record_fixture.h"

namespace {

using namespace recordtest;

struct TableCase {
    bool dib;
    bool audio;
    int width, height, model;
    int recordedWidth, recordedHeight;
};

void PrintTo(const TableCase& c, std::ostream* os) {
    *os << (c.dib ? "DIB " : "IYUV ") << c.width << "x" << c.height << " model " << c.model << (c.audio ? " audio" : "");
}

class WriterTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(WriterTable, StreamsSizesCountsAndLogLines) {
    const TableCase c = GetParam();
    RecordControl s;
    LogCatcher log(s.get());
    const std::string folder = TestFolder();
    MakeFolder(folder);
    const std::string path = folder + "t.avi";
    TextFieldSet(s->recorder.path, sizeof s->recorder.path, path.c_str());
    s->recorder.width = c.width;
    s->recorder.height = c.height;
    s->cameraModel = static_cast<uint16_t>(c.model);
    s->audioOn = c.audio ? 1 : 0;
    s->handover.record.frameRate = 10;
    RecordSetIyuvUnavailableForTesting(s.get(), c.dib);

    RecordWriter w;
    ASSERT_EQ(OpenRecordingFile(s.get(), &w), 1);
    // As the ring hands it over: exactly the picture's bytes, nothing readable after them.
    const GuardedPicture picture(RowPicture(c.width, c.height));
    ASSERT_NE(picture.data(), nullptr);
    const std::vector<uint8_t> chunk = AdpcmChunk();
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(WriteVideoFrame(s.get(), &w, picture.data()), 0) << i;
        if (c.audio && i % 2 == 0) {
            ASSERT_EQ(WriteAudioChunk(&w, chunk.data(), chunk.size()), 0);
        }
    }
    FinishRecordingFile(s.get(), &w);
    EXPECT_EQ(w.avi, nullptr);

    const std::string file = Mapped(path);
    char expected[200];
    std::snprintf(expected, sizeof expected, "%d*%d 10 f/s Pid %d\r\nwriting %s (%s)\r\n20 frame , 2 sec ,%llu bytes\r\n",
                  c.recordedWidth, c.recordedHeight, s->instanceNumber, path.c_str(), c.dib ? "DIB" : "IYUV",
                  static_cast<unsigned long long>(FileSize(file)));
    EXPECT_EQ(log.Take(), expected);

    const Probe p = ProbeFile(file);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.streams.size(), c.audio ? 2u : 1u);
    const ProbeSection& v = p.streams[0];
    EXPECT_EQ(Field(v, "codec_name"), "rawvideo");
    EXPECT_EQ(Field(v, "pix_fmt"), c.dib ? "bgr24" : "yuv420p");
    if (!c.dib) {
        EXPECT_EQ(Field(v, "codec_tag_string"), "IYUV");
    }
    EXPECT_EQ(FieldNumber(v, "width"), c.recordedWidth);
    EXPECT_EQ(FieldNumber(v, "height"), c.recordedHeight);
    EXPECT_EQ(FieldNumber(v, "nb_read_frames"), 20);
    EXPECT_NEAR(std::atof(Field(v, "duration").c_str()), 2.0, 1e-6);
    if (c.audio) {
        EXPECT_EQ(Field(p.streams[1], "codec_name"), "adpcm_ima_wav");
        EXPECT_EQ(FieldNumber(p.streams[1], "sample_rate"), 11025);
        EXPECT_EQ(FieldNumber(p.streams[1], "channels"), 1);
        EXPECT_EQ(DecodedAudioSamples(file), 10 * 2020);  // 505 samples per 256-byte block
    }
    EXPECT_EQ(DecodeErrors(file), "");
    const std::string rgb = FirstFrameRgb(file);
    ASSERT_EQ(rgb.size(), static_cast<size_t>(c.recordedWidth) * c.recordedHeight * 3);
    // The rows are grey, so every pixel is: a colour would be one plane's bytes in another.
    for (size_t i = 0; i < rgb.size(); i += 3) {
        const auto [low, high] = std::minmax({static_cast<uint8_t>(rgb[i]), static_cast<uint8_t>(rgb[i + 1]),
                                              static_cast<uint8_t>(rgb[i + 2])});
        ASSERT_LE(high - low, 3) << "pixel " << i / 3;
    }
    if (c.dib) {
        // Rows carry their index: the top row of the file is the source's top row (index
        // height - 1), and a doubled picture repeats each source row.
        const size_t rowBytes = static_cast<size_t>(c.recordedWidth) * 3;
        EXPECT_EQ(static_cast<uint8_t>(rgb[0]), static_cast<uint8_t>(c.height - 1));
        if (c.recordedHeight == 2 * c.height) {
            EXPECT_EQ(rgb.substr(0, rowBytes), rgb.substr(rowBytes, rowBytes));
            EXPECT_NE(rgb.substr(0, rowBytes), rgb.substr(2 * rowBytes, rowBytes));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriterTable,
    ::testing::Values(TableCase{false, false, 320, 240, 0, 320, 240}, TableCase{false, true, 320, 240, 0, 320, 240},
                      TableCase{true, false, 320, 240, 0, 320, 240}, TableCase{true, true, 320, 240, 0, 320, 240},
                      TableCase{false, false, 160, 112, 0, 160, 120}, TableCase{false, true, 160, 112, 0, 160, 120},
                      TableCase{true, false, 160, 112, 0, 160, 120}, TableCase{true, true, 160, 112, 0, 160, 120},
                      TableCase{false, false, 640, 240, 8, 640, 480}, TableCase{false, true, 640, 240, 8, 640, 480},
                      TableCase{true, false, 640, 240, 8, 640, 480}, TableCase{true, true, 640, 240, 8, 640, 480},
                      // Another model's 640 x 240 is written as it comes.
                      TableCase{false, false, 640, 240, 1, 640, 240},
                      // Sizes a camera may send whose rows are not whole vectors of the colour
                      // conversion, which read past the picture and wrote past the frame, and
                      // at 1 and 2 wide into the next plane.
                      TableCase{false, false, 1, 8, 0, 1, 8}, TableCase{false, false, 2, 6, 0, 2, 6},
                      TableCase{false, false, 3, 3, 0, 3, 3}, TableCase{true, false, 3, 3, 0, 3, 3}));

// ---- The free-space budget ----

uint64_t NineHundredKiB(const char*) { return 900 * 1024; }
// Room for the header and three 320 x 240 IYUV frames (115,200 bytes each) above 1 MiB.
uint64_t RoomForThreeFrames(const char*) { return 1048576 + 3 * 115200 + 60000; }

class RecordFile : public ::testing::Test {
protected:
    void SetUp() override {
        MakeFolder(folder);
        TextFieldSet(s->recorder.path, sizeof s->recorder.path, path.c_str());
        s->recorder.width = 320;
        s->recorder.height = 240;
        s->handover.record.frameRate = 10;
    }
    RecordControl s;
    LogCatcher log{s.get()};
    std::string folder = TestFolder();
    std::string path = folder + "t.avi";
    std::vector<uint8_t> picture = RowPicture(320, 240);
};

TEST_F(RecordFile, TooLittleFreeSpaceOpensNothingAndSaysNothing) {
    RecordSetFreeSpaceForTesting(s.get(), NineHundredKiB);
    RecordWriter w;
    EXPECT_EQ(OpenRecordingFile(s.get(), &w), 0);
    EXPECT_EQ(w.stickyError, ERROR_DISK_FULL);
    EXPECT_FALSE(std::filesystem::exists(Mapped(path)));
    bool idle = true;
    EXPECT_EQ(log.Take(&idle), "");
    EXPECT_FALSE(idle);  // the controls stay as START set them
}

TEST_F(RecordFile, BudgetRunningOutStopsWithDiskFullAndThePlayableFile) {
    RecordSetFreeSpaceForTesting(s.get(), RoomForThreeFrames);
    RecordWriter w;
    ASSERT_EQ(OpenRecordingFile(s.get(), &w), 1);
    int written = 0;
    HRESULT result = 0;
    while (written < 10 && (result = WriteVideoFrame(s.get(), &w, picture.data())) == 0) ++written;
    EXPECT_EQ(result, ERROR_DISK_FULL);
    EXPECT_EQ(written, 3);
    // Sticky: every further frame gives the same.
    EXPECT_EQ(WriteVideoFrame(s.get(), &w, picture.data()), ERROR_DISK_FULL);
    FinishRecordingFile(s.get(), &w);
    const std::string text = log.Take();
    EXPECT_NE(text.find("4 frame , 0 sec ,"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(" bytes\r\nDiskFull, record stop")) << text;
    // The frame that crossed the line is in the file: four frames play.
    const Probe p = ProbeFile(Mapped(path));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(FieldNumber(p.streams[0], "nb_read_frames"), 4);
}

TEST_F(RecordFile, TakenNamesAreNeverReplacedAndTheLogSaysWhichFileIsWritten) {
    // Before: which of t.avi, t-2.avi exist, and whether another recording holds t.avi.
    struct Case {
        bool first, second, firstInUse;
        const char* written;
    } cases[] = {{false, false, false, "t.avi"},
                 {true, false, false, "t-2.avi"},
                 {true, false, true, "t-2.avi"},
                 {true, true, false, "t-3.avi"},
                 {false, true, false, "t.avi"}};
    const std::vector<uint8_t> small(32 * 32 * 3, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        MakeFolder(folder);
        TextFieldSet(s->recorder.path, sizeof s->recorder.path, path.c_str());
        AviWriter* other = nullptr;
        for (const char* name : {c.first ? "t.avi" : nullptr, c.second ? "t-2.avi" : nullptr}) {
            if (!name) continue;
            const std::string file = Mapped(folder + name);
            AviOpenParams params;
            params.path = file.c_str();
            params.width = params.height = 32;
            params.framesPerSecond = 1;
            AviWriter* writer = nullptr;
            ASSERT_EQ(AviOpen(params, &writer), 0);
            ASSERT_EQ(AviWriteVideoFrame(writer, small.data()), 0);
            if (c.firstInUse && name == std::string("t.avi")) other = writer;
            else ASSERT_EQ(AviClose(writer), 0);
        }
        RecordWriter w;
        ASSERT_EQ(OpenRecordingFile(s.get(), &w), 1);
        ASSERT_EQ(WriteVideoFrame(s.get(), &w, picture.data()), 0);
        FinishRecordingFile(s.get(), &w);
        ASSERT_EQ(AviClose(other), 0);
        const std::string written = folder + c.written;
        EXPECT_STREQ(s->recorder.path, written.c_str());
        EXPECT_NE(log.Take().find("writing " + written + " (IYUV)\r\n"), std::string::npos);
        EXPECT_EQ(FieldNumber(ProbeFile(Mapped(written)).streams.at(0), "width"), 320);
        // What was there before is as it was.
        for (const char* name : {c.first ? "t.avi" : nullptr, c.second ? "t-2.avi" : nullptr}) {
            if (!name) continue;
            const Probe p = ProbeFile(Mapped(folder + name));
            ASSERT_TRUE(p.ok) << name;
            EXPECT_EQ(FieldNumber(p.streams.at(0), "width"), 32) << name;
            EXPECT_EQ(FieldNumber(p.streams.at(0), "nb_read_frames"), 1) << name;
        }
    }
}

TEST_F(RecordFile, AFolderThatDoesNotExistIsReportedWithTheSystemsReason) {
    const std::string missing = folder + "no such folder\\t.avi";
    TextFieldSet(s->recorder.path, sizeof s->recorder.path, missing.c_str());
    RecordWriter w;
    EXPECT_EQ(OpenRecordingFile(s.get(), &w), 0);
    EXPECT_EQ(w.stickyError, E_ACCESSDENIED);
    bool idle = false;
    EXPECT_EQ(log.Take(&idle), "Cannot access " + missing +
                                   " , other application is opening this file. \r\nNo such file or directory\r\ncan't open file\r\n");
    EXPECT_TRUE(idle);
    EXPECT_FALSE(std::filesystem::exists(Mapped(folder + "no such folder")));
}

TEST_F(RecordFile, BadSizesOpenNothing) {
    for (auto [width, height] : {std::pair{0, 240}, {320, 0}, {721, 240}, {320, 577}, {-5, -5}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        s->recorder.width = width;
        s->recorder.height = height;
        RecordWriter w;
        EXPECT_EQ(OpenRecordingFile(s.get(), &w), 0);
        EXPECT_EQ(log.Take(), "can't open file\r\n");
        EXPECT_EQ(WriteVideoFrame(s.get(), &w, picture.data()), E_FAIL);
    }
}

TEST(RecordPath, SplitsIntoDriveDirectoryNameAndExtension) {
    struct Case {
        const char* path;
        const char* drive;
        const char* directory;
        const char* name;
        const char* extension;
    } cases[] = {
        {"c:\\tmp\\webcam\\t.avi", "c:", "\\tmp\\webcam\\", "t", ".avi"},
        {"c:t.avi", "c:", "", "t", ".avi"},
        {"/var/rec/a.b.avi", "", "/var/rec/", "a.b", ".avi"},
        {"c:\\dir.x\\name", "c:", "\\dir.x\\", "name", ""},
        {"plain", "", "", "plain", ""},
        {"", "", "", "", ""},
        {"c:\\tmp/mixed\\x.", "c:", "\\tmp/mixed\\", "x", "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char drive[kRecordDriveSize], directory[kRecordPathSize], name[kRecordPathSize], extension[kRecordPathSize];
        SplitRecordPath(c.path, drive, directory, name, extension);
        EXPECT_STREQ(drive, c.drive);
        EXPECT_STREQ(directory, c.directory);
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(extension, c.extension);
    }
    // A path longer than the field is read up to the field's size.
    const std::string longPath = "c:\\" + std::string(400, 'd');
    char drive[kRecordDriveSize], directory[kRecordPathSize], name[kRecordPathSize], extension[kRecordPathSize];
    SplitRecordPath(longPath.c_str(), drive, directory, name, extension);
    EXPECT_EQ(std::strlen(name), static_cast<size_t>(kRecordPathSize - 1 - 3));  // less "c:\\"
}

// A typed path with ".." records on the drive it names, as on Windows, never beside the
// files root: ".." at the top of the drive stays there.
TEST(RecordPath, DotDotStaysOnItsDrive) {
    const std::string root = FilesRoot();
    std::filesystem::create_directories(root + "/c/tmp/rec_dotdot");
    struct Case {
        const char* typed;
        const char* lands;  // under the root
    } cases[] = {
        {"c:\\..\\..\\rec_dotdot1.avi", "/c/rec_dotdot1.avi"},
        {"c:\\tmp\\..\\..\\tmp\\rec_dotdot\\2.avi", "/c/tmp/rec_dotdot/2.avi"},
        {"c:/tmp/./rec_dotdot/../rec_dotdot//3.avi", "/c/tmp/rec_dotdot/3.avi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        RecordControl s;
        TextFieldSet(s->recorder.path, sizeof s->recorder.path, c.typed);
        s->recorder.width = 32;
        s->recorder.height = 24;
        s->handover.record.frameRate = 1;
        RecordWriter w;
        ASSERT_EQ(OpenRecordingFile(s.get(), &w), 1);
        const std::vector<uint8_t> picture = RowPicture(32, 24);
        EXPECT_EQ(WriteVideoFrame(s.get(), &w, picture.data()), 0);
        FinishRecordingFile(s.get(), &w);
        EXPECT_GT(FileSize(root + c.lands), 0u);
        // Where ".." taken as it stands would have put it.
        std::string naive = c.typed + 2;
        std::replace(naive.begin(), naive.end(), '\\', '/');
        const auto outside = std::filesystem::path(root + "/c/" + naive).lexically_normal();
        if (outside.string().rfind(root + "/", 0) != 0) EXPECT_FALSE(std::filesystem::exists(outside));
        std::filesystem::remove(root + c.lands);
    }
}

}  // namespace
