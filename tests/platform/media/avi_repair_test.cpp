// Repair of recordings that were never closed: a recording killed after its last chunk is cut
// at every chunk boundary (and inside every chunk), each cut repaired and checked with
// ffprobe and ffmpeg; whole files, other files and files being written are left alone.
#include "platform/media/avi_repair.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/media/avi.h"
#include "tests/platform/media/avi_probe.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
uint32_t U32(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 | static_cast<uint8_t>(b[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// The chunks of the movi list as the file has them: where each ends, and what it is.
struct Chunk {
    size_t end;
    bool video;
};
std::vector<Chunk> MoviChunks(const std::string& b, size_t* moviData) {
    std::vector<Chunk> chunks;
    const size_t movi = b.find("movi");
    *moviData = movi + 4;
    for (size_t at = movi + 4; at + 8 <= b.size();) {
        const uint32_t size = U32(b, at + 4);
        if (at + 8 + size > b.size()) break;
        at += 8 + size + (size & 1);
        chunks.push_back({at, b.compare(at - size - (size & 1) - 8, 4, "00dc") == 0});
    }
    return chunks;
}

class AviRepairTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(::testing::TempDir()) / ("avirepair_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    // Nothing but the named files in the folder: no copy left behind.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path dir_;
};

// A child process writes the same recording twice, closes one and ends without closing the
// other, as a kill would leave it.
void RecordTwice(const std::string& killed, const std::string& closed, AviVideoFormat format, bool audio) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const AviAudioFormat camera{};
        AviWriter* w[2] = {};
        int status = 0;
        for (int i = 0; i < 2; ++i) {
            AviOpenParams p;
            p.path = i == 0 ? killed.c_str() : closed.c_str();
            p.width = 32;
            p.height = 16;
            p.framesPerSecond = 10;
            p.format = format;
            p.audio = audio ? &camera : nullptr;
            if (AviOpen(p, &w[i]) != 0) ::_exit(1);
        }
        std::vector<uint8_t> frame(32 * 16 * 3), chunk(1024, 0x17);
        for (size_t block = 0; block < 4; ++block) std::fill_n(&chunk[block * 256], 4, 0);  // predictor 0, step 0
        for (int n = 0; n < 7; ++n) {
            for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + n * 40);
            for (AviWriter* x : w) status |= AviWriteVideoFrame(x, frame.data());
            if (audio && n % 2 == 0)
                for (AviWriter* x : w) status |= AviWriteAudioChunk(x, chunk.data(), chunk.size());
        }
        status |= AviClose(w[1]);
        ::_exit(status == 0 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(AviRepairTest, EveryCutOfAKilledRecordingIsMadeWholeAndTheFullOneEqualsAClosedOne) {
    struct Case {
        AviVideoFormat format;
        bool audio;
    } cases[] = {{AviVideoFormat::Iyuv, true}, {AviVideoFormat::Dib, true}, {AviVideoFormat::Iyuv, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format == AviVideoFormat::Iyuv ? "IYUV" : "DIB") + (c.audio ? " audio" : ""));
        const std::string killed = Path("killed.avi"), closed = Path("closed.avi"), cut = Path("cut.avi");
        fs::remove(killed);
        fs::remove(closed);
        RecordTwice(killed, closed, c.format, c.audio);
        const std::string bytes = ReadAll(killed);
        size_t moviData = 0;
        const std::vector<Chunk> chunks = MoviChunks(bytes, &moviData);
        ASSERT_EQ(chunks.size(), c.audio ? 11u : 7u);
        EXPECT_TRUE(AviNeedsRepair(killed.c_str()));
        EXPECT_FALSE(AviNeedsRepair(closed.c_str()));

        int frames = 0, blocks = 0;
        for (size_t k = 0; k <= chunks.size(); ++k) {
            if (k > 0) (chunks[k - 1].video ? frames : blocks) += chunks[k - 1].video ? 1 : 4;
            const size_t boundary = k == 0 ? moviData : chunks[k - 1].end;
            // At the boundary, and inside the next chunk's header or data: the part is left out.
            for (size_t extra : {size_t{0}, size_t{100}}) {
                if (boundary + extra > bytes.size() || (extra > 0 && k == chunks.size())) continue;
                SCOPED_TRACE("cut at " + std::to_string(boundary + extra));
                WriteAll(cut, bytes.substr(0, boundary + extra));
                AviRepairReport report;
                ASSERT_EQ(AviRepair(cut.c_str(), &report), S_OK);
                EXPECT_EQ(report.videoFrames, static_cast<uint64_t>(frames));
                EXPECT_EQ(report.audioSamples, static_cast<uint64_t>(blocks) * 505);
                const Probe p = ProbeFile(cut);
                ASSERT_TRUE(p.ok);
                ASSERT_EQ(p.streams.size(), c.audio ? 2u : 1u);
                EXPECT_EQ(FieldNumber(p.streams[0], "nb_frames"), frames);
                EXPECT_EQ(FieldNumber(p.streams[0], "nb_read_frames"), frames);
                if (frames > 0) {
                    EXPECT_NEAR(std::atof(Field(p.streams[0], "duration").c_str()), frames / 10.0, 1e-6);
                    EXPECT_NEAR(std::atof(Field(p.format, "duration").c_str()), frames / 10.0, 0.05);
                }
                if (c.audio && extra == 0) {
                    EXPECT_EQ(DecodedAudioSamples(cut), blocks * 505);
                }
                if (extra == 0) {
                    EXPECT_EQ(DecodeErrors(cut), "");
                }
                EXPECT_FALSE(AviNeedsRepair(cut.c_str()));
                if (k == chunks.size()) {
                    // Everything was on disk: the repaired file is the closed one, byte for byte.
                    EXPECT_TRUE(ReadAll(cut) == ReadAll(closed));
                }
            }
        }
        // A copy left by a repair that was itself killed goes with the next repair.
        WriteAll(cut, bytes);
        WriteAll(Path(".cut.avi.repair-Ab12Cd"), "half a copy");
        ASSERT_EQ(AviRepair(cut.c_str(), nullptr), S_OK);
        EXPECT_TRUE(ReadAll(cut) == ReadAll(closed));
        // A whole file is left as it is.
        const std::string whole = ReadAll(cut);
        EXPECT_EQ(AviRepair(cut.c_str(), nullptr), S_FALSE);
        EXPECT_TRUE(ReadAll(cut) == whole);
        EXPECT_EQ(Names(), (std::vector<std::string>{"closed.avi", "cut.avi", "killed.avi"}));
    }
}

TEST_F(AviRepairTest, OtherFilesFilesBeingWrittenAndCutHeadersAreLeftAlone) {
    const std::string killed = Path("killed.avi"), closed = Path("closed.avi");
    RecordTwice(killed, closed, AviVideoFormat::Iyuv, true);
    const std::string bytes = ReadAll(killed);

    // Cut inside its header: nothing to read, nothing changed, no copy left behind.
    const std::string header = Path("header.avi");
    WriteAll(header, bytes.substr(0, 400));
    EXPECT_EQ(AviRepair(header.c_str(), nullptr), E_FAIL);
    EXPECT_EQ(ReadAll(header), bytes.substr(0, 400));

    // Not ours: another program's AVI (its first stream has no such name), and no AVI at all.
    std::string other = bytes;
    other.replace(other.find("Video Stream"), 12, "Other Stream");
    const std::string foreign = Path("foreign.avi"), text = Path("text.avi");
    WriteAll(foreign, other);
    WriteAll(text, "RIFF1234AVI hello");
    EXPECT_EQ(AviRepair(foreign.c_str(), nullptr), S_FALSE);
    EXPECT_EQ(AviRepair(text.c_str(), nullptr), S_FALSE);
    EXPECT_TRUE(ReadAll(foreign) == other);

    // Being written: the writer's lock keeps the repair away.
    AviOpenParams p;
    const std::string live = Path("live.avi");
    p.path = live.c_str();
    p.width = p.height = 16;
    p.framesPerSecond = 1;
    AviWriter* w = nullptr;
    ASSERT_EQ(AviOpen(p, &w), 0);
    EXPECT_TRUE(AviNeedsRepair(live.c_str()));
    EXPECT_EQ(AviRepair(live.c_str(), nullptr), E_ACCESSDENIED);
    ASSERT_EQ(AviClose(w), 0);
    EXPECT_FALSE(AviNeedsRepair(live.c_str()));

    EXPECT_EQ(AviRepair(Path("missing.avi").c_str(), nullptr), E_ACCESSDENIED);
    EXPECT_EQ(AviRepair(nullptr, nullptr), E_FAIL);
    EXPECT_EQ(Names(), (std::vector<std::string>{"closed.avi", "foreign.avi", "header.avi", "killed.avi", "live.avi", "text.avi"}));
}

}  // namespace
