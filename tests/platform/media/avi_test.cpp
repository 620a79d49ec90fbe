// The AVI writer against ffprobe and ffmpeg: streams and their formats, frame and sample
// counts, picture orientation, the file lock, names FFmpeg would take for URLs, a full disk,
// a writer killed mid-recording, two writers at once and bad input.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/avi.h"
#include "platform/media/avi_repair.h"
#include "tests/platform/media/avi_probe.h"

namespace {

namespace fs = std::filesystem;

const AviAudioFormat kCameraAudio{};  // 11025 Hz mono IMA ADPCM, 256-byte blocks

// A folder of its own for each test, removed afterwards.
class AviTest : public ::testing::Test {
protected:
    // Builds a per-test folder name from the suite and test names. Parameterised tests carry
    // slashes in both, as in "Table/AviStreams" and
    // "FramesAndSamplesComeOutAsWritten/DibAudio320x240". Those slashes become underscores, so the
    // name stays a single path component under the temp folder.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        // The process id keeps two runs of the same test, started from different processes, out of
        // each other's folders.
        dir_ = fs::path(::testing::TempDir()) / ("avi_" + name + "_" + std::to_string(::getpid()));
        // Clears anything left by an earlier run that died before TearDown, so tests that list or
        // count files start from an empty folder.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // A name with a slash, such as "missing/x.avi", gives a path inside a subfolder that need not
    // exist; several tests rely on that for their missing-folder cases.
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// Ints rather than bytes, so EXPECT_NEAR compares decoded bytes with expected values without
// narrowing.
struct Rgb {
    int r, g, b;
};

// Quadrants seen top-down: red | green over blue | white.
Rgb QuadrantColour(int x, int yFromTop, int width, int height) {
    // Integer halves put the split at x = 160 for width 320 and at x = 161 for width 322. Example:
    // (80, 60) in a 320x240 picture is red, and (240, 180) is white.
    if (yFromTop < height / 2) return x < width / 2 ? Rgb{255, 0, 0} : Rgb{0, 255, 0};
    return x < width / 2 ? Rgb{0, 0, 255} : Rgb{255, 255, 255};
}

// The quadrant picture as the recorder hands it over: BGR, rows of width x 3, bottom-up.
std::vector<uint8_t> QuadrantDib(int width, int height) {
    // Rows are packed at exactly width x 3 bytes with no padding, so any padding the file needs is
    // added by the writer.
    std::vector<uint8_t> dib(static_cast<size_t>(width) * height * 3);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x) {
            // Row 0 of the buffer is the bottom of the picture. At height 240, row 0 takes its
            // colour from yFromTop 239, which is the blue and white half.
            const Rgb c = QuadrantColour(x, height - 1 - row, width, height);
            uint8_t* p = &dib[(static_cast<size_t>(row) * width + x) * 3];
            // Byte order in memory is blue, green, red.
            p[0] = static_cast<uint8_t>(c.b), p[1] = static_cast<uint8_t>(c.g), p[2] = static_cast<uint8_t>(c.r);
        }
    return dib;
}

// 1024 bytes of IMA ADPCM: 4 blocks, each a 4-byte header (predictor 0, step index 0) and
// 252 bytes of nibbles.
std::vector<uint8_t> AdpcmChunk() {
    // Each 256-byte block decodes to 505 mono samples: one from the header plus 252 x 2 nibbles.
    // One chunk is therefore 2020 samples, the unit that every audio count in these tests is a
    // multiple of.
    std::vector<uint8_t> chunk(1024, 0x17);
    for (size_t block = 0; block < 4; ++block) {
        // Blocks start at offsets 0, 256, 512 and 768; only their first four bytes are cleared.
        uint8_t* h = &chunk[block * 256];
        h[0] = h[1] = h[2] = h[3] = 0;
    }
    return chunk;
}

// The params hold a pointer into the caller's string, valid only while that string lives. Pass a
// named string, or use the result within the same full expression.
AviOpenParams Params(const std::string& path, int width, int height, AviVideoFormat format,
                     const AviAudioFormat* audio = nullptr, int fps = 10) {
    AviOpenParams p;
    p.path = path.c_str();
    p.width = width;
    p.height = height;
    p.framesPerSecond = fps;
    p.format = format;
    p.audio = audio;
    return p;
}

uint64_t FileSize(const std::string& path) {
    struct stat st{};
    // A file that cannot be stat'ed reads as size 0, the same as an empty one.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// ---------------------------------------------------------------------------------------
// Streams, formats and counts

struct StreamCase {
    AviVideoFormat format;
    bool audio;
    int width, height;
};

// gtest finds this by argument-dependent lookup and uses it to print a failing case readably
// instead of as raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << (c.format == AviVideoFormat::Iyuv ? "IYUV " : "DIB ") << c.width << "x" << c.height << (c.audio ? " audio" : "");
}

class AviStreams : public AviTest, public ::testing::WithParamInterface<StreamCase> {};

// Twenty frames at 10 fps make 2 s of video. A chunk follows frames 0, 2, …, 18, so 10 chunks of
// 2020 samples give 20200.
TEST_P(AviStreams, FramesAndSamplesComeOutAsWritten) {
    const StreamCase c = GetParam();
    const std::string path = Path("rec.avi");
    AviWriter* w = nullptr;
    ASSERT_EQ(AviOpen(Params(path, c.width, c.height, c.format, c.audio ? &kCameraAudio : nullptr), &w), S_OK);
    ASSERT_NE(w, nullptr);
    const std::vector<uint8_t> frame = QuadrantDib(c.width, c.height);
    const std::vector<uint8_t> chunk = AdpcmChunk();
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(AviWriteVideoFrame(w, frame.data()), S_OK) << "frame " << i;
        if (c.audio && i % 2 == 0) {
            ASSERT_EQ(AviWriteAudioChunk(w, chunk.data(), chunk.size()), S_OK);
        }
    }
    EXPECT_EQ(AviFramesWritten(w), 20u);
    EXPECT_EQ(AviAudioSamplesWritten(w), c.audio ? 20200u : 0u);
    // While the writer is still open, its byte count already matches the file on disk, so nothing
    // written so far is held back in memory.
    EXPECT_EQ(AviBytesWritten(w), FileSize(path));
    ASSERT_EQ(AviClose(w), S_OK);

    const Probe p = ProbeFile(path);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(Field(p.format, "format_name"), "avi");
    ASSERT_EQ(p.streams.size(), c.audio ? 2u : 1u);
    const ProbeSection& v = p.streams[0];
    EXPECT_EQ(Field(v, "codec_name"), "rawvideo");
    if (c.format == AviVideoFormat::Iyuv) {
        EXPECT_EQ(Field(v, "codec_tag_string"), "IYUV");
        EXPECT_EQ(Field(v, "pix_fmt"), "yuv420p");
        // 4:2:0 carries a full luma plane plus two quarter-size chroma planes: 320 x 240 x 3 / 2 =
        // 115200 bytes.
        EXPECT_EQ(FirstVideoPacketSize(path), c.width * c.height * 3 / 2);
    } else {
        // A tag of zero is BI_RGB, the uncompressed DIB form.
        EXPECT_EQ(Field(v, "codec_tag"), "0x0000");
        EXPECT_EQ(Field(v, "pix_fmt"), "bgr24");
        // BI_RGB rows are padded to 4 bytes, as every DIB reader expects.
        EXPECT_EQ(FirstVideoPacketSize(path), (c.width * 3 + 3) / 4 * 4 * c.height);
    }
    EXPECT_EQ(FieldNumber(v, "width"), c.width);
    EXPECT_EQ(FieldNumber(v, "height"), c.height);
    EXPECT_EQ(Field(v, "r_frame_rate"), "10/1");
    EXPECT_EQ(FieldNumber(v, "nb_frames"), 20);
    EXPECT_EQ(FieldNumber(v, "nb_read_frames"), 20);
    // Stream duration is frames over rate: 20 / 10 = 2.0 s.
    EXPECT_NEAR(std::atof(Field(v, "duration").c_str()), 2.0, 1e-6);
    EXPECT_EQ(Field(v, "TAG:title"), "Video Stream");
    if (c.audio) {
        const ProbeSection& a = p.streams[1];
        EXPECT_EQ(Field(a, "codec_name"), "adpcm_ima_wav");
        EXPECT_EQ(FieldNumber(a, "sample_rate"), 11025);
        EXPECT_EQ(FieldNumber(a, "channels"), 1);
        EXPECT_EQ(FieldNumber(a, "bits_per_sample"), 4);
        // ffprobe does not show block_align: 10 chunks of 1024 bytes are 40 blocks of 256,
        // each 505 samples long (101/2205 = 505/11025).
        EXPECT_EQ(FieldNumber(a, "nb_frames"), 40);
        EXPECT_EQ(Field(a, "time_base"), "101/2205");
        // 11025 / 505 blocks a second times 256 bytes is about 5588.9 bytes a second. The test
        // expects the whole-byte figure 5588, shown by ffprobe in bits.
        EXPECT_EQ(FieldNumber(a, "bit_rate"), 5588 * 8);
        EXPECT_EQ(Field(a, "TAG:title"), "Audio");
        // 10 chunks of 2020 samples: 1.83 s beside 2 s of video.
        EXPECT_EQ(DecodedAudioSamples(path), 20200);
    }
    // An empty result means ffmpeg decoded every stream to the end without reporting anything and
    // exited with 0.
    EXPECT_EQ(DecodeErrors(path), "");
}

// Thirteen cases: every format and size with and without audio, plus one DIB whose row length
// needs padding.
INSTANTIATE_TEST_SUITE_P(
    Table, AviStreams,
    ::testing::Values(StreamCase{AviVideoFormat::Iyuv, false, 320, 240}, StreamCase{AviVideoFormat::Iyuv, true, 320, 240},
                      StreamCase{AviVideoFormat::Iyuv, false, 160, 120}, StreamCase{AviVideoFormat::Iyuv, true, 160, 120},
                      StreamCase{AviVideoFormat::Iyuv, false, 640, 480}, StreamCase{AviVideoFormat::Iyuv, true, 640, 480},
                      StreamCase{AviVideoFormat::Dib, false, 320, 240}, StreamCase{AviVideoFormat::Dib, true, 320, 240},
                      StreamCase{AviVideoFormat::Dib, false, 160, 120}, StreamCase{AviVideoFormat::Dib, true, 160, 120},
                      StreamCase{AviVideoFormat::Dib, false, 640, 480}, StreamCase{AviVideoFormat::Dib, true, 640, 480},
                      // Rows of 966 bytes: a DIB pads them to 968.
                      StreamCase{AviVideoFormat::Dib, false, 322, 242}),
    [](const auto& info) {
        // Builds names such as "IyuvMute160x120". gtest requires them to be unique within the
        // suite and made of letters, digits and underscores.
        const StreamCase& c = info.param;
        return std::string(c.format == AviVideoFormat::Iyuv ? "Iyuv" : "Dib") + (c.audio ? "Audio" : "Mute") +
               std::to_string(c.width) + "x" + std::to_string(c.height);
    });

// ---------------------------------------------------------------------------------------
// Orientation: the bottom-up rows come out the right way up

struct OrientationCase {
    AviVideoFormat format;
    int width, height;
    int tolerance;  // IYUV is limited-range 4:2:0, so colours shift a little
};

void PrintTo(const OrientationCase& c, std::ostream* os) {
    *os << (c.format == AviVideoFormat::Iyuv ? "IYUV " : "DIB ") << c.width << "x" << c.height;
}

class AviOrientation : public AviTest, public ::testing::WithParamInterface<OrientationCase> {};

// One frame is written bottom-up and read back through ffmpeg as top-down RGB, so a picture stored
// upside down would swap the red and blue quadrants.
TEST_P(AviOrientation, QuadrantsStayWhereTheyWere) {
    const OrientationCase c = GetParam();
    const std::string path = Path("orient.avi");
    AviWriter* w = nullptr;
    ASSERT_EQ(AviOpen(Params(path, c.width, c.height, c.format), &w), S_OK);
    const std::vector<uint8_t> frame = QuadrantDib(c.width, c.height);
    ASSERT_EQ(AviWriteVideoFrame(w, frame.data()), S_OK);
    ASSERT_EQ(AviClose(w), S_OK);

    const std::string rgb = FirstFrameRgb(path);
    ASSERT_EQ(rgb.size(), static_cast<size_t>(c.width) * c.height * 3);
    // The sample points lie at the centre of each quadrant, for example (80, 60) and (240, 180) at
    // 320x240. That keeps them away from the edges, where 4:2:0 chroma mixes neighbouring colours.
    const std::array<std::array<int, 2>, 4> probes{{{c.width / 4, c.height / 4}, {3 * c.width / 4, c.height / 4},
                                                    {c.width / 4, 3 * c.height / 4}, {3 * c.width / 4, 3 * c.height / 4}}};
    for (const auto& [x, y] : probes) {
        const Rgb want = QuadrantColour(x, y, c.width, c.height);
        // The picture is top-down and packed at width x 3 bytes per row, in r, g, b order.
        const auto* p = reinterpret_cast<const uint8_t*>(&rgb[(static_cast<size_t>(y) * c.width + x) * 3]);
        EXPECT_NEAR(p[0], want.r, c.tolerance) << "x " << x << " y " << y;
        EXPECT_NEAR(p[1], want.g, c.tolerance) << "x " << x << " y " << y;
        EXPECT_NEAR(p[2], want.b, c.tolerance) << "x " << x << " y " << y;
    }
}

// The 322x242 cases have odd half sizes, 161 and 121. DIB stays exact with tolerance 0, while
// IYUV's colour conversion gets 12.
INSTANTIATE_TEST_SUITE_P(Table, AviOrientation,
                         ::testing::Values(OrientationCase{AviVideoFormat::Dib, 320, 240, 0},
                                           OrientationCase{AviVideoFormat::Dib, 322, 242, 0},
                                           OrientationCase{AviVideoFormat::Iyuv, 320, 240, 12},
                                           OrientationCase{AviVideoFormat::Iyuv, 322, 242, 12}));

// ---------------------------------------------------------------------------------------
// Files: the lock, folders, names FFmpeg would read as URLs

TEST_F(AviTest, SecondOpenOfAFileBeingRecordedIsDeniedAndLeavesItWhole) {
    const std::string path = Path("cam1.avi");
    const std::vector<uint8_t> frame = QuadrantDib(160, 120);
    AviWriter* first = nullptr;
    ASSERT_EQ(AviOpen(Params(path, 160, 120, AviVideoFormat::Iyuv), &first), S_OK);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(AviWriteVideoFrame(first, frame.data()), S_OK);
    const uint64_t size = FileSize(path);
    ASSERT_GT(size, 0u);

    // Preset to a non-null value so the check below shows that a refused open writes nullptr into
    // the out pointer.
    AviWriter* second = reinterpret_cast<AviWriter*>(&second);
    // A different format is asked for, so anything written by this open would show in the file's
    // size or its decode.
    EXPECT_EQ(AviOpen(Params(path, 160, 120, AviVideoFormat::Dib), &second), E_ACCESSDENIED);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(FileSize(path), size);

    ASSERT_EQ(AviWriteVideoFrame(first, frame.data()), S_OK);
    ASSERT_EQ(AviClose(first), S_OK);
    // Three frames before the refused open plus one after it.
    EXPECT_EQ(DecodedFrames(path), 4);

    // The lock went with the first writer.
    ASSERT_EQ(AviOpen(Params(path, 160, 120, AviVideoFormat::Dib), &second), S_OK);
    ASSERT_EQ(AviClose(second), S_OK);
    // An open without createNew replaces the file. Closed with no frames, the new file decodes to
    // 0 frames.
    EXPECT_EQ(DecodedFrames(path), 0);
}

TEST_F(AviTest, ANewFileIsCreatedExclusivelyNeverOverAnExistingOne) {
    const std::string path = Path("new.avi");
    const std::vector<uint8_t> frame = QuadrantDib(160, 120);
    AviOpenParams params = Params(path, 160, 120, AviVideoFormat::Iyuv);
    params.createNew = true;
    int reason = -1;
    // The system's errno from the open lands here, and 0 on success.
    params.openErrno = &reason;
    AviWriter* first = nullptr;
    ASSERT_EQ(AviOpen(params, &first), S_OK);
    EXPECT_EQ(reason, 0);
    ASSERT_EQ(AviWriteVideoFrame(first, frame.data()), S_OK);
    ASSERT_EQ(AviClose(first), S_OK);
    const uint64_t size = FileSize(path);

    // The name exists (a closed file, or one being written): refused, untouched.
    AviWriter* second = nullptr;
    // An existing name gets its own result, kAviFileExists, distinct from E_ACCESSDENIED, so a
    // caller can pick another name.
    EXPECT_EQ(AviOpen(params, &second), kAviFileExists);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(reason, EEXIST);
    EXPECT_EQ(FileSize(path), size);
    EXPECT_EQ(DecodedFrames(path), 1);

    // A folder that is not there: denied with the system's reason.
    const std::string missing = Path("missing/x.avi");
    params.path = missing.c_str();
    // Reuses params with only the path changed, so createNew and openErrno still apply.
    EXPECT_EQ(AviOpen(params, &second), E_ACCESSDENIED);
    EXPECT_EQ(reason, ENOENT);

}

TEST_F(AviTest, PlacesThatCannotHoldAFileAreDenied) {
    fs::create_directories(dir_ / "folder.avi");
    ASSERT_EQ(::mkfifo(Path("fifo.avi").c_str(), 0600), 0);
    // A missing parent folder, a directory with an .avi name and a FIFO are all refused the same
    // way.
    for (const std::string& path : {Path("missing/rec.avi"), Path("folder.avi"), Path("fifo.avi")}) {
        AviWriter* w = nullptr;
        EXPECT_EQ(AviOpen(Params(path, 160, 120, AviVideoFormat::Iyuv), &w), E_ACCESSDENIED) << path;
        EXPECT_EQ(w, nullptr);
    }
    // A refused open does not create the missing parent folder.
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// A link at the name is never followed, whether the open replaces a file or makes a new one:
// the file it points to stays as it was, and one it points to that does not exist is not made.
TEST_F(AviTest, ALinkAtTheNameIsRefusedAndWhatItPointsToIsLeftAlone) {
    fs::create_directories(dir_ / "elsewhere");
    std::ofstream(dir_ / "elsewhere" / "kept.txt") << "kept";
    fs::create_symlink(dir_ / "elsewhere" / "kept.txt", dir_ / "to_file.avi");
    fs::create_symlink(dir_ / "elsewhere" / "made.avi", dir_ / "dangling.avi");
    // Both open modes, tried against a link to an existing file and against a link to a name that
    // does not exist.
    for (const bool createNew : {false, true}) {
        for (const char* name : {"to_file.avi", "dangling.avi"}) {
            SCOPED_TRACE(std::string(name) + (createNew ? " new" : " replace"));
            const std::string path = Path(name);
            AviOpenParams p = Params(path, 160, 120, AviVideoFormat::Iyuv);
            p.createNew = createNew;
            int reason = 0;
            p.openErrno = &reason;
            AviWriter* w = nullptr;
            EXPECT_EQ(AviOpen(p, &w), E_ACCESSDENIED);
            EXPECT_EQ(w, nullptr);
            // ELOOP is what a no-follow open reports for a link at the last component, for the
            // dangling link too.
            EXPECT_EQ(reason, ELOOP);
            // The link itself is not replaced or removed.
            EXPECT_TRUE(fs::is_symlink(dir_ / name));
        }
    }
    // Still the four bytes "kept".
    EXPECT_EQ(FileSize(Path("elsewhere/kept.txt")), 4u);
    EXPECT_FALSE(fs::exists(dir_ / "elsewhere" / "made.avi"));
}

TEST_F(AviTest, NamesWithAProtocolPrefixAreFilesInTheCurrentFolder) {
    const fs::path previous = fs::current_path();
    // Bare names then land in the test folder. Only EXPECTs follow, so the loop always reaches the
    // restore below.
    fs::current_path(dir_);
    const std::vector<uint8_t> frame = QuadrantDib(160, 120);
    for (const std::string name : {"pipe:x.avi", "http:y.avi", "concat:z.avi", "file:w.avi"}) {
        AviWriter* w = nullptr;
        EXPECT_EQ(AviOpen(Params(name, 160, 120, AviVideoFormat::Dib), &w), S_OK) << name;
        EXPECT_EQ(AviWriteVideoFrame(w, frame.data()), S_OK) << name;
        EXPECT_EQ(AviClose(w), S_OK) << name;
    }
    fs::current_path(previous);
    // Given to ffprobe with a "file:" prefix and an absolute path, so it opens the file rather
    // than reading "pipe:", "http:" or "concat:" as a protocol.
    for (const std::string name : {"pipe:x.avi", "http:y.avi", "concat:z.avi", "file:w.avi"})
        EXPECT_EQ(DecodedFrames("file:" + Path(name)), 1) << name;
}

TEST_F(AviTest, FreeSpaceBudgetIsTheFolderFreeSpaceOrTheDefault) {
    struct statvfs st{};
    ASSERT_EQ(::statvfs(dir_.c_str(), &st), 0);
    // f_bavail counts blocks available to unprivileged users and f_frsize is their size. For
    // example, 1000 blocks of 4096 bytes are 4096000 bytes.
    const uint64_t free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    // Free space moves while other programs write; the same file system is what counts.
    EXPECT_NEAR(static_cast<double>(AviFreeSpaceBudget(Path("rec.avi").c_str())), static_cast<double>(free), 64.0 * 1024 * 1024);
    // A missing folder, a null path and an empty path all fall back to the default budget.
    EXPECT_EQ(AviFreeSpaceBudget(Path("missing/rec.avi").c_str()), kAviDefaultFreeSpaceBudget);
    EXPECT_EQ(AviFreeSpaceBudget(nullptr), kAviDefaultFreeSpaceBudget);
    EXPECT_EQ(AviFreeSpaceBudget(""), kAviDefaultFreeSpaceBudget);
}

// ---------------------------------------------------------------------------------------
// Full disk

TEST_F(AviTest, DiskFullMidRecordingIs112AndTheFileEndsOnItsLastWholeFrame) {
    const std::string path = Path("full.avi");
    const std::vector<uint8_t> frame = QuadrantDib(320, 240);
    const std::vector<uint8_t> chunk = AdpcmChunk();
    AviWriter* w = nullptr;
    ASSERT_EQ(AviOpen(Params(path, 320, 240, AviVideoFormat::Iyuv, &kCameraAudio), &w), S_OK);
    // Room for two frames and a chunk, then half a frame.
    const uint64_t frameChunk = 320 * 240 * 3 / 2 + 8;
    // The limit leaves room for two frame chunks and one 1032-byte audio chunk, plus 57604 bytes,
    // which is half a frame chunk. The third frame needs 115208 and does not fit.
    AviSetWriteLimitForTesting(w, AviBytesWritten(w) + frameChunk * 5 / 2 + 1024 + 8);
    EXPECT_EQ(AviWriteVideoFrame(w, frame.data()), S_OK);
    EXPECT_EQ(AviWriteAudioChunk(w, chunk.data(), chunk.size()), S_OK);
    EXPECT_EQ(AviWriteVideoFrame(w, frame.data()), S_OK);
    // The size after the last write that fit; the file must end exactly here.
    const uint64_t whole = AviBytesWritten(w);
    EXPECT_EQ(AviWriteVideoFrame(w, frame.data()), ERROR_DISK_FULL);
    EXPECT_EQ(AviWriteVideoFrame(w, frame.data()), ERROR_DISK_FULL);
    // The remaining 57604 bytes would hold this 1032-byte chunk, yet it is refused: once the disk
    // is full, every later write fails.
    EXPECT_EQ(AviWriteAudioChunk(w, chunk.data(), chunk.size()), ERROR_DISK_FULL);
    EXPECT_EQ(AviFramesWritten(w), 2u);
    // Close reports the same result, yet the file still plays its two frames.
    EXPECT_EQ(AviClose(w), ERROR_DISK_FULL);

    EXPECT_EQ(FileSize(path), whole);
    EXPECT_EQ(DecodedFrames(path), 2);
    // One chunk was written before the limit: 2020 samples.
    EXPECT_EQ(DecodedAudioSamples(path), 2020);
    EXPECT_EQ(DecodeErrors(path), "");
}

// A full disk stops the muxer before its trailer, which no longer fits: the header's totals
// (RIFF and movi sizes, avih frames, strh lengths) are put in place over bytes the file has,
// so players know its length at once; the index comes from the repair later.
TEST_F(AviTest, DiskFullLeavesTheHeadersTotalsInPlaceAndTheRepairAddsTheIndex) {
    const std::string path = Path("full.avi");
    const std::vector<uint8_t> frame = QuadrantDib(320, 240);
    const std::vector<uint8_t> chunk = AdpcmChunk();
    AviWriter* w = nullptr;
    ASSERT_EQ(AviOpen(Params(path, 320, 240, AviVideoFormat::Iyuv, &kCameraAudio), &w), S_OK);
    for (int i = 1; i <= 12; ++i) {
        ASSERT_EQ(AviWriteVideoFrame(w, frame.data()), S_OK);
        if (i % 2 == 0) ASSERT_EQ(AviWriteAudioChunk(w, chunk.data(), chunk.size()), S_OK);
    }
    // A thousand bytes is far less than the next frame chunk of 115208, so frame 13 fails.
    AviSetWriteLimitForTesting(w, AviBytesWritten(w) + 1000);
    EXPECT_EQ(AviWriteVideoFrame(w, frame.data()), ERROR_DISK_FULL);
    EXPECT_EQ(AviClose(w), ERROR_DISK_FULL);

    std::ifstream in(path, std::ios::binary);
    uint8_t riff[8] = {};
    in.read(reinterpret_cast<char*>(riff), sizeof riff);
    // The RIFF size is little-endian in bytes 4 to 7 and counts everything after the 8-byte "RIFF"
    // and size header.
    const uint32_t riffSize = riff[4] | riff[5] << 8 | riff[6] << 16 | static_cast<uint32_t>(riff[7]) << 24;
    EXPECT_EQ(riffSize, FileSize(path) - 8);
    const Probe p = ProbeFile(path);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.streams.size(), 2u);
    EXPECT_EQ(FieldNumber(p.streams[0], "nb_frames"), 12);  // from the header
    EXPECT_EQ(FieldNumber(p.streams[0], "nb_read_frames"), 12);
    // Twelve frames at 10 fps make 1.2 s.
    EXPECT_NEAR(std::atof(Field(p.streams[0], "duration").c_str()), 1.2, 1e-6);
    EXPECT_NEAR(std::atof(Field(p.format, "duration").c_str()), 1.2, 0.05);
    // Chunks followed frames 2, 4, …, 12: six of them, 12120 samples.
    EXPECT_EQ(DecodedAudioSamples(path), 6 * 2020);
    EXPECT_EQ(DecodeErrors(path), "");

    // Still unfinished for the repair (no index), which makes it whole with the same content.
    EXPECT_TRUE(AviNeedsRepair(path.c_str()));
    AviRepairReport report;
    ASSERT_EQ(AviRepair(path.c_str(), &report), S_OK);
    EXPECT_EQ(report.videoFrames, 12u);
    EXPECT_FALSE(AviNeedsRepair(path.c_str()));
    const Probe repaired = ProbeFile(path);
    ASSERT_TRUE(repaired.ok);
    EXPECT_EQ(FieldNumber(repaired.streams[0], "nb_frames"), 12);
    EXPECT_EQ(DecodedAudioSamples(path), 6 * 2020);
}

// The same on a real file system that fills up: a 512 KiB tmpfs mounted in a mount namespace
// of a child process, so nothing stays mounted whatever happens. Skipped where mounting is
// not allowed.
TEST_F(AviTest, DiskFullOnARealFileSystem) {
    const fs::path small = dir_ / "small";
    fs::create_directories(small);
    const std::string inside = (small / "rec.avi").string(), copy = Path("copy.avi");
    int fds[2];
    // The pipe carries the child's four results back to the parent.
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        // A private mount namespace, with / made recursively private, keeps the tmpfs mount from
        // reaching the parent's view. Exit code 77 tells the parent that mounting was not allowed.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=512k") != 0)
            ::_exit(77);
        std::array<int32_t, 4> out{};  // first failure, frames written, close result, header result
        const std::vector<uint8_t> frame = QuadrantDib(320, 240);
        AviWriter* w = nullptr;
        if (AviOpen(Params(inside, 320, 240, AviVideoFormat::Dib), &w) != S_OK) ::_exit(1);
        // A 320x240 DIB frame is 230400 bytes, since its 960-byte rows need no padding, so 512 KiB
        // fills within the ten attempts. The loop stops at the first non-zero result.
        for (int i = 0; i < 10 && out[0] == 0; ++i) out[0] = AviWriteVideoFrame(w, frame.data());
        out[1] = static_cast<int32_t>(AviFramesWritten(w));
        out[2] = AviClose(w);
        std::error_code ec;
        // The tmpfs exists only in this child's namespace, so the recording is copied into the
        // test folder where the parent can read it. Errors are left for the parent's checks to
        // show.
        fs::copy_file(inside, copy, ec);
        // Fill what is left, then a header does not fit.
        {
            std::ofstream filler(small / "filler", std::ios::binary);
            const std::vector<char> block(4096, 'x');
            // Writes up to 4 MiB, more than the tmpfs holds. Flushing after each block makes the
            // first write that fails end the loop.
            for (int i = 0; i < 1024 && filler.write(block.data(), block.size()); ++i) filler.flush();
        }
        w = nullptr;
        // The file system is now full, so even the new file's header cannot be written.
        out[3] = AviOpen(Params((small / "second.avi").string(), 320, 240, AviVideoFormat::Dib), &w);
        // w is null after the failed open, and closing a null writer returns S_OK.
        AviClose(w);
        (void)!::write(fds[1], out.data(), sizeof out);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::array<int32_t, 4> out{};
    // Fewer bytes arrive when the child exits early, with 77 or 1, so the skip is checked before
    // the size.
    const ssize_t got = ::read(fds[0], out.data(), sizeof out);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount a tmpfs here";
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof out));
    EXPECT_EQ(out[0], ERROR_DISK_FULL);
    EXPECT_GE(out[1], 1);
    EXPECT_EQ(out[2], ERROR_DISK_FULL);
    EXPECT_EQ(out[3], ERROR_DISK_FULL);
    EXPECT_EQ(DecodedFrames(copy), out[1]);
    EXPECT_EQ(DecodeErrors(copy), "");
    // The header counts them too, so the length is known without an index.
    const Probe p = ProbeFile(copy);
    ASSERT_FALSE(p.streams.empty());
    EXPECT_EQ(FieldNumber(p.streams[0], "nb_frames"), out[1]);
    // Duration follows from the header's frame count at 10 fps.
    EXPECT_NEAR(std::atof(Field(p.format, "duration").c_str()), out[1] / 10.0, 0.05);
}

// ---------------------------------------------------------------------------------------
// A recording killed mid-way, two at once

// The writer signals after frame k and waits to be killed: nothing may be left in a buffer
// of its own, so exactly k frames and their audio play.
TEST_F(AviTest, RecordingKilledMidWayPlaysEveryFrameWrittenBeforeTheKill) {
    const std::string path = Path("killed.avi");
    // An odd count, so the last frame has no chunk after it: 15 chunks, 30300 samples.
    constexpr int kFrames = 31;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        const std::vector<uint8_t> frame = QuadrantDib(160, 120);
        const std::vector<uint8_t> chunk = AdpcmChunk();
        AviWriter* w = nullptr;
        if (AviOpen(Params(path, 160, 120, AviVideoFormat::Iyuv, &kCameraAudio), &w) != S_OK) ::_exit(1);
        for (int i = 1; i <= kFrames; ++i) {
            if (AviWriteVideoFrame(w, frame.data()) != S_OK) ::_exit(2);
            if (i % 2 == 0 && AviWriteAudioChunk(w, chunk.data(), chunk.size()) != S_OK) ::_exit(3);
        }
        (void)!::write(fds[1], "k", 1);
        // SIGKILL from the parent ends the child here, so no close, destructor or exit handler
        // runs.
        for (;;) ::pause();
    }
    ::close(fds[1]);
    char byte = 0;
    const ssize_t got = ::read(fds[0], &byte, 1);  // EOF if the child ended without signalling
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(fds[0]);
    ASSERT_EQ(got, 1) << "the writer failed before frame " << kFrames;
    // The child must have died from the signal, not exited on its own.
    ASSERT_TRUE(WIFSIGNALED(status));

    const Probe p = ProbeFile(path);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.streams.size(), 2u);
    EXPECT_EQ(FieldNumber(p.streams[0], "nb_read_frames"), kFrames);
    EXPECT_EQ(DecodedAudioSamples(path), kFrames / 2 * 2020);
    EXPECT_EQ(DecodeErrors(path), "");
}

// Killed while writing flat out: every frame it reported written before the signal plays.
TEST_F(AviTest, RecordingKilledWhileWritingKeepsItsFrames) {
    const std::string path = Path("killed_busy.avi");
    constexpr int kSignalAfter = 30;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        const std::vector<uint8_t> frame = QuadrantDib(160, 120);
        AviWriter* w = nullptr;
        if (AviOpen(Params(path, 160, 120, AviVideoFormat::Dib), &w) != S_OK) ::_exit(1);
        // Far more frames than the parent waits for: it kills this process long before.
        for (int i = 1; i <= 100000; ++i) {
            if (AviWriteVideoFrame(w, frame.data()) != S_OK) ::_exit(2);
            if (i == kSignalAfter) (void)!::write(fds[1], "k", 1);
        }
        ::_exit(4);
    }
    ::close(fds[1]);
    char byte = 0;
    const ssize_t got = ::read(fds[0], &byte, 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(fds[0]);
    ASSERT_EQ(got, 1) << "the writer failed before frame " << kSignalAfter;
    ASSERT_TRUE(WIFSIGNALED(status));
    // Frames written after the signal may also decode, hence at least kSignalAfter.
    EXPECT_GE(DecodedFrames(path), kSignalAfter);
}

TEST_F(AviTest, TwoRecordingsAtOnceInOneProcess) {
    const std::string a = Path("a.avi"), b = Path("b.avi");
    HRESULT resultA = E_FAIL, resultB = E_FAIL;
    // Each thread gets its own writer, buffers and result slot; nothing is shared between the two
    // recordings.
    auto record = [](const std::string& path, AviVideoFormat format, const AviAudioFormat* audio, int frames, HRESULT* result) {
        const std::vector<uint8_t> frame = QuadrantDib(320, 240);
        const std::vector<uint8_t> chunk = AdpcmChunk();
        AviWriter* w = nullptr;
        HRESULT hr = AviOpen(Params(path, 320, 240, format, audio), &w);
        for (int i = 0; i < frames && hr == S_OK; ++i) {
            hr = AviWriteVideoFrame(w, frame.data());
            if (hr == S_OK && audio) hr = AviWriteAudioChunk(w, chunk.data(), chunk.size());
        }
        // Close runs even when open failed, since closing a null writer is harmless and returns
        // S_OK.
        const HRESULT closed = AviClose(w);
        *result = hr != S_OK ? hr : closed;
    };
    // std::thread copies its arguments, so the path reference binds to the thread's own copy of a.
    std::thread ta(record, a, AviVideoFormat::Iyuv, &kCameraAudio, 40, &resultA);
    std::thread tb(record, b, AviVideoFormat::Dib, nullptr, 30, &resultB);
    ta.join();
    tb.join();
    EXPECT_EQ(resultA, S_OK);
    EXPECT_EQ(resultB, S_OK);
    EXPECT_EQ(DecodedFrames(a), 40);
    // A chunk after every one of the 40 frames: 80800 samples.
    EXPECT_EQ(DecodedAudioSamples(a), 40 * 2020);
    EXPECT_EQ(DecodedFrames(b), 30);
    EXPECT_EQ(DecodeErrors(a), "");
    EXPECT_EQ(DecodeErrors(b), "");
}

// ---------------------------------------------------------------------------------------
// Bad input

TEST_F(AviTest, BadOpenParametersFailWithoutAFile) {
    const std::string path = Path("bad.avi");
    AviAudioFormat pcm = kCameraAudio;
    // Format tag 1 is plain PCM, not IMA ADPCM.
    pcm.formatTag = 1;
    AviAudioFormat oddBlock = kCameraAudio;
    // A 256-byte mono block holds 505 samples, so 512 does not match.
    oddBlock.samplesPerBlock = 512;
    AviAudioFormat noChannels = kCameraAudio;
    noChannels.channels = 0;
    struct Case {
        const char* name;
        AviOpenParams params;
    };
    const Case cases[] = {
        {"null path", Params("", 320, 240, AviVideoFormat::Iyuv)},
        {"width 0", Params(path, 0, 240, AviVideoFormat::Iyuv)},
        {"height 0", Params(path, 320, 0, AviVideoFormat::Dib)},
        {"negative width", Params(path, -320, 240, AviVideoFormat::Dib)},
        {"width 4097", Params(path, 4097, 240, AviVideoFormat::Iyuv)},
        {"height 100000", Params(path, 320, 100000, AviVideoFormat::Dib)},
        {"fps 0", Params(path, 320, 240, AviVideoFormat::Iyuv, nullptr, 0)},
        {"fps -5", Params(path, 320, 240, AviVideoFormat::Iyuv, nullptr, -5)},
        {"fps 1001", Params(path, 320, 240, AviVideoFormat::Iyuv, nullptr, 1001)},
        {"format 7", Params(path, 320, 240, static_cast<AviVideoFormat>(7))},
        {"pcm audio", Params(path, 320, 240, AviVideoFormat::Iyuv, &pcm)},
        {"505 is not 512", Params(path, 320, 240, AviVideoFormat::Iyuv, &oddBlock)},
        {"no channels", Params(path, 320, 240, AviVideoFormat::Iyuv, &noChannels)},
    };
    // Taken by value, so setting the null path changes only the copy.
    for (Case c : cases) {
        // Params takes a string, so the null path is put in here.
        if (std::string(c.name) == "null path") c.params.path = nullptr;
        AviWriter* w = nullptr;
        EXPECT_EQ(AviOpen(c.params, &w), E_FAIL) << c.name;
        EXPECT_EQ(w, nullptr) << c.name;
    }
    // A null out pointer is refused too.
    EXPECT_EQ(AviOpen(Params(path, 320, 240, AviVideoFormat::Iyuv), nullptr), E_FAIL);
    // None of the refused opens created the file.
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(AviTest, BadWritesFailAndLeaveTheRecordingGoing) {
    const std::string path = Path("rec.avi");
    const std::vector<uint8_t> frame = QuadrantDib(160, 120);
    const std::vector<uint8_t> chunk = AdpcmChunk();
    EXPECT_EQ(AviWriteVideoFrame(nullptr, frame.data()), E_FAIL);
    EXPECT_EQ(AviWriteAudioChunk(nullptr, chunk.data(), chunk.size()), E_FAIL);
    EXPECT_EQ(AviClose(nullptr), S_OK);
    EXPECT_EQ(AviBytesWritten(nullptr), 0u);
    EXPECT_EQ(AviFramesWritten(nullptr), 0u);
    EXPECT_EQ(AviAudioSamplesWritten(nullptr), 0u);
    // Returns nothing; a null writer must simply be ignored.
    AviSetWriteLimitForTesting(nullptr, 0);

    AviWriter* mute = nullptr;
    ASSERT_EQ(AviOpen(Params(Path("mute.avi"), 160, 120, AviVideoFormat::Dib), &mute), S_OK);
    // A writer opened without audio refuses audio chunks.
    EXPECT_EQ(AviWriteAudioChunk(mute, chunk.data(), chunk.size()), E_FAIL);
    EXPECT_EQ(AviClose(mute), S_OK);

    AviWriter* w = nullptr;
    ASSERT_EQ(AviOpen(Params(path, 160, 120, AviVideoFormat::Iyuv, &kCameraAudio), &w), S_OK);
    EXPECT_EQ(AviWriteVideoFrame(w, nullptr), E_FAIL);
    EXPECT_EQ(AviWriteAudioChunk(w, nullptr, 1024), E_FAIL);
    EXPECT_EQ(AviWriteAudioChunk(w, chunk.data(), 0), E_FAIL);
    // Not a whole number of 256-byte blocks.
    EXPECT_EQ(AviWriteAudioChunk(w, chunk.data(), 1000), E_FAIL);
    // A size far past any real chunk.
    EXPECT_EQ(AviWriteAudioChunk(w, chunk.data(), size_t{1} << 40), E_FAIL);
    // Refused input is not a failure of the file.
    EXPECT_EQ(AviWriteVideoFrame(w, frame.data()), S_OK);
    // One 256-byte block is accepted: 505 samples.
    EXPECT_EQ(AviWriteAudioChunk(w, chunk.data(), 256), S_OK);
    EXPECT_EQ(AviAudioSamplesWritten(w), 505u);
    EXPECT_EQ(AviClose(w), S_OK);
    EXPECT_EQ(DecodedFrames(path), 1);
    EXPECT_EQ(DecodedAudioSamples(path), 505);
}

}  // namespace
