// RecordFormat=mjpg through a started control: kv2cam sends JPEG files of a folder, the
// recording dialog records them, and every frame of the file, copied out with ffmpeg
// -c copy, is byte for byte one of the files the camera sent (its information segment left
// out, nothing decoded, filtered, flipped or encoded).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "control/ckv2.h"
#include "platform/os/files.h"
#include "resources/resource_ids.h"
#include "sim/sim_camera.h"
#include "support/dialog_script.h"
#include "support/files_root.h"
#include "tests/platform/media/avi_probe.h"

using namespace std::chrono_literals;

namespace {

const auto* const kFilesRoot = ::testing::AddGlobalTestEnvironment(new FilesRootEnvironment("kv2_e2e_record_mjpg"));

// Binary mode keeps every byte as stored, which the byte-for-byte comparison of frames needs; a
// file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RecordMjpg, FramesAreTheCamerasOwnJpegBytes) {
    // Five different pictures, as files the simulated camera sends in turn.
    const std::filesystem::path frames = kFilesRoot ? std::filesystem::path(MapPath("c:\\frames")) : "";
    std::filesystem::create_directories(frames);
    // testsrc changes from frame to frame, and the set below keeps only distinct contents, so the
    // size check of five proves five different pictures.
    const ProgramResult made = RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=5",
                                           "-frames:v", "5", "-q:v", "5", (frames / "f%02d.jpg").string()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::set<std::string> sent;
    for (const auto& e : std::filesystem::directory_iterator(frames)) sent.insert(ReadAll(e.path().string()));
    ASSERT_EQ(sent.size(), 5u);

    SimOptions options;
    options.port = 0;
    options.quiet = true;
    options.width = 320;
    options.height = 240;
    options.fps = 15;
    options.frames = frames.string();
    std::string error;
    SimCamera* camera = SimCameraStart(options, &error);
    ASSERT_NE(camera, nullptr) << error;
    IKV2* k = nullptr;
    ASSERT_EQ(CKV2::Create(IID_IKV2, reinterpret_cast<void**>(&k)), S_OK);
    auto* control = static_cast<CKV2*>(k);
    RECT r{0, 0, 320, 240};
    control->InPlaceActivate(nullptr, &r);
    BSTR host = BstrFromUtf8("127.0.0.1");
    control->put_IP(host);
    SysFreeString(host);
    control->put_Port(SimCameraPort(camera));
    control->put_video_on(1);
    ControlState& s = control->State();
    // Set on the shared state before Start and before the dialog's Start button, so the recording
    // is made in MJPG.
    s.recorder.format = kRecordMjpg;  // as RecordFormat=mjpg sets it
    control->Start();
    std::filesystem::create_directories(MapPath("c:\\tmp\\webcam\\"));
    const std::string path = "c:\\tmp\\webcam\\m.avi";

    std::string log;
    DialogScript script;
    script.deadline += 20s;
    // Recording starts only once the hand-over shows a 320-wide picture, so the camera's frames
    // are already flowing.
    script.Do([&](HWND) { return s.handover.shown.width.load() == 320; });
    script.Click(IDC_RECORD_RATE10).Type(IDC_RECORD_PATH, path).Click(IDC_RECORD_START);
    // With indices counted from 0, an index of 15 means at least 16 frames, which is what the
    // probe is expected to read below.
    script.Do([&](HWND) { return s.recorder.lastFrameIndex >= 15; });
    script.Click(IDC_RECORD_STOP);
    // Start is enabled again only after the recording has ended, so the log and the file are read
    // after it is closed.
    script.Do([&](HWND d) { return IsWindowEnabled(GetDlgItem(d, IDC_RECORD_START)) != 0; });
    script.Do([&](HWND d) {
        log = DialogScript::Text(d, IDC_RECORD_LOG);
        return true;
    });
    script.Click(IDC_RECORD_CANCEL);
    // Runs the dialog that the script drives, and returns once Cancel closes it; Finished confirms
    // that every step ran before the deadline.
    control->Record_html();
    EXPECT_TRUE(script.Finished());
    control->Stop();
    EXPECT_NE(log.find("writing " + path + " (MJPG)\r\n"), std::string::npos) << log;

    const std::string file = MapPath(path.c_str());
    const Probe p = ProbeFile(file);
    ASSERT_TRUE(p.ok);
    ASSERT_FALSE(p.streams.empty());
    EXPECT_EQ(Field(p.streams[0], "codec_name"), "mjpeg");
    EXPECT_EQ(Field(p.streams[0], "codec_tag_string"), "MJPG");
    const long long count = FieldNumber(p.streams[0], "nb_read_frames");
    EXPECT_GE(count, 16);
    EXPECT_EQ(DecodeErrors(file), "");
    // The frames as the file holds them, one after another, and each one's size.
    const ProgramResult copied = RunProgram({"ffmpeg", "-v", "error", "-i", file, "-map", "0:v", "-c", "copy", "-f",
                                             "mjpeg", "pipe:1"});
    ASSERT_EQ(copied.exitCode, 0);
    const ProgramResult sizes = RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                            "packet=size", "-of", "default=nw=1:nk=1", file});
    ASSERT_EQ(sizes.exitCode, 0);
    size_t at = 0, frames_ = 0;
    std::set<std::string> seen;
    // Each output line is one packet's size, taken in file order. For example, sizes 9000 and 8800
    // cut bytes 0 to 8999, then bytes 9000 to 17799, of the copied output.
    for (size_t start = 0, end; (end = sizes.output.find('\n', start)) != std::string::npos; start = end + 1) {
        const size_t size = std::stoul(sizes.output.substr(start, end - start));
        const std::string frame = copied.output.substr(at, size);
        EXPECT_TRUE(sent.count(frame)) << "frame " << frames_ << " is not one the camera sent";
        seen.insert(frame);
        at += size;
        ++frames_;
    }
    // No bytes are left over past the last packet, so the sizes account for the whole copied
    // stream.
    EXPECT_EQ(at, copied.output.size());
    EXPECT_EQ(static_cast<long long>(frames_), count);
    // At least three of the five pictures must appear, so the frames are not one picture repeated.
    EXPECT_GE(seen.size(), 3u);  // the pictures went by, not one repeated

    control->InPlaceDeactivate();
    control->Release();
    SimCameraStop(camera);
}

}  // namespace
