// A started control records what kv2cam sends through the recording dialog, headless: the
// decode thread's hand-over feeds the file, and the control's Stop, called while recording,
// ends the recording within its usual bound with a closed, playable file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "control/ckv2.h"
#include "platform/os/files.h"
#include "resources/resource_ids.h"
#include "sim/sim_camera.h"
#include "support/dialog_script.h"
#include "support/files_root.h"
#include "tests/platform/media/avi_probe.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const auto* const kFilesRoot = ::testing::AddGlobalTestEnvironment(new FilesRootEnvironment("kv2_e2e_record"));

TEST(RecordE2e, StopWhileRecordingClosesThePlayableFile) {
    SimOptions options;
    options.port = 0;
    options.quiet = true;
    options.width = 320;
    options.height = 240;
    options.fps = 15;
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
    control->Start();
    ControlState& s = control->State();
    std::filesystem::create_directories(MapPath("c:\\tmp\\webcam\\"));
    const std::string path = "c:\\tmp\\webcam\\stop.avi";

    long stopMs = -1;
    bool runningAfterStop = true;
    DialogScript script;
    script.deadline += 20s;
    script.Do([&](HWND) { return s.handover.shown.width.load() == 320; });  // pictures arrive
    script.Click(IDC_RECORD_RATE10).Type(IDC_RECORD_PATH, path).Click(IDC_RECORD_START);
    script.Do([&](HWND) { return s.recorder.lastFrameIndex >= 10; });
    script.Do([&](HWND) {
        const auto start = Clock::now();
        control->Stop();
        stopMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        runningAfterStop = s.recorder.running.load() || s.recordThread.load() != nullptr;
        return true;
    });
    // Stop ends the control's open dialog as Cancel would: no step after it runs.
    bool stepAfterStop = false;
    script.Do([&](HWND) { return stepAfterStop = true; });
    control->Record_html();
    EXPECT_FALSE(stepAfterStop);
    EXPECT_FALSE(runningAfterStop);
    EXPECT_GE(stopMs, 0);
    EXPECT_LT(stopMs, 10000);  // Stop's bound, not a speed figure

    const Probe p = ProbeFile(MapPath(path.c_str()));
    ASSERT_TRUE(p.ok);
    ASSERT_FALSE(p.streams.empty());
    EXPECT_EQ(FieldNumber(p.streams[0], "width"), 320);
    EXPECT_GE(FieldNumber(p.streams[0], "nb_read_frames"), 11);
    EXPECT_EQ(FieldNumber(p.streams[0], "nb_frames"), FieldNumber(p.streams[0], "nb_read_frames"));
    EXPECT_EQ(DecodeErrors(MapPath(path.c_str())), "");

    control->InPlaceDeactivate();
    control->Release();
    SimCameraStop(camera);
}

}  // namespace
