// The whole control against kv2cam on loopback: the motor methods on the wire, a silent camera,
// and a started control that saves alarm pictures and sends a motion area the camera then
// reports back in its frames.
#include <gtest/gtest.h>

#include "support/files_root.h"

#include "support/test_control.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "camera/command_request.h"
#include "camera/command_test_util.h"
#include "control/ckv2.h"
#include "link/stream_link.h"
#include "state/settings_table.h"
#include "state/view_state.h"

long ControlObjectCount();

namespace fs = std::filesystem;

namespace {

using namespace commandtest;

// Every control of this program keeps its files in a folder of its own, never in the user's.
const auto* const kFilesRoot = ::testing::AddGlobalTestEnvironment(new FilesRootEnvironment("kv2_e2e_md"));

struct Control : TestControl {
    void Text(HRESULT (CKV2::*put)(BSTR), const char* value) {
        BSTR b = BstrFromUtf8(value);
        (control->*put)(b);
        SysFreeString(b);
    }
    void PointAt(uint16_t port) {
        Text(&CKV2::put_IP, "127.0.0.1");
        control->put_Port(port);
    }
};

TEST(MotionCommandE2e, MotorMethodsOnTheWire) {
    SimOptions options;
    options.authorization = "bW90b3I6cnVu";
    Camera camera(options);
    Control c;
    c.PointAt(camera.Port());
    c.Text(&CKV2::put_Authorization, "bW90b3I6cnVu");
    HRESULT (CKV2::*methods[])() = {&CKV2::Motor_up,    &CKV2::Motor_down,   &CKV2::Motor_left,
                                    &CKV2::Motor_right, &CKV2::Motor_center, &CKV2::Motor_cruise};
    for (auto method : methods) EXPECT_EQ((c.control->*method)(), S_OK);
    const char* words[] = {"up", "down", "left", "right", "center", "cruise"};
    // The camera logs a request once it has read it, which may come just after the reply.
    EXPECT_TRUE(WaitFor([&] { return camera.Lines().size() >= 6; }, 2000ms));
    auto lines = camera.Lines();
    ASSERT_EQ(lines.size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(lines[i], Escaped(std::string("GET /cgi-bin/Motor-") + words[i] +
                                    " Authorization: Basic bW90b3I6cnVu \r\n\r\n"));
}

// The window (or the script) that moves a camera which never answers gets control back.
TEST(MotionCommandE2e, SilentCameraReleasesTheCaller) {
    SimOptions options;
    options.faults.muteCommands = true;
    Camera camera(options);
    Control c;
    c.PointAt(camera.Port());
    SetCommandWaitsForTesting(5000, 400);
    auto t0 = Clock::now();
    EXPECT_EQ(c.control->Motor_cruise(), S_OK);
    EXPECT_LT(MsSince(t0), 3000);
    // The request leaves from the control's helper, just after the call returned.
    EXPECT_TRUE(WaitFor([&] { return camera.Lines().size() == 1u; }, 2000ms));
    EXPECT_TRUE(WaitFor([&] { return c.control->State().motor.thread.load() == nullptr; }, 3000ms));
    SetCommandWaitsForTesting(5000, 5000);
    EXPECT_EQ(camera.Lines().size(), 1u);
}

// Clicks on the motor buttons against a camera that never answers: every call returns at
// once, the requests go out one after another in order, at most 8 wait (more are dropped),
// Stop does not wait for them, and a control its container lets go of drops what still waits.
TEST(MotionCommandE2e, MotorRequestsQueueBehindASilentCamera) {
    SimOptions options;
    options.faults.muteCommands = true;
    Camera camera(options);
    SetCommandWaitsForTesting(2000, 300);
    long objects = ControlObjectCount();
    {
        Control c;
        c.PointAt(camera.Port());
        auto t0 = Clock::now();
        // The six buttons in turn.
        auto press = [&](int k) {
            switch (k % 6) {
            case 0: return c.control->Motor_up();
            case 1: return c.control->Motor_down();
            case 2: return c.control->Motor_left();
            case 3: return c.control->Motor_right();
            case 4: return c.control->Motor_center();
            default: return c.control->Motor_cruise();
            }
        };
        for (int i = 0; i < 12; ++i) EXPECT_EQ(press(i), S_OK);
        EXPECT_LT(MsSince(t0), 500);  // nobody waited on the camera
        c.control->Stop();
        EXPECT_LT(MsSince(t0), 1000);  // nor does Stop
        // 8 waiting (9 when the helper took the first before the burst filled the queue): the
        // rest of the 12 are dropped; those kept go out in order.
        EXPECT_TRUE(WaitFor([&] { return camera.Lines().size() >= 8u; }, 8000ms));
        std::this_thread::sleep_for(700ms);
        auto lines = camera.Lines();
        ASSERT_GE(lines.size(), 8u);
        ASSERT_LE(lines.size(), 9u);
        // In call order: the lines are the calls' requests with the dropped ones left out.
        const char* words[] = {"up", "down", "left", "right", "center", "cruise"};
        size_t call = 0;
        for (const std::string& line : lines) {
            while (call < 12 && line != Escaped(std::string("GET /cgi-bin/Motor-") + words[call % 6] + "\r\n\r\n"))
                ++call;
            EXPECT_LT(call, 12u) << line;
            ++call;
        }
        EXPECT_EQ(lines[0], Escaped("GET /cgi-bin/Motor-up\r\n\r\n"));

        // Let go while requests wait: they are dropped and the control goes soon after.
        for (int i = 0; i < 6; ++i) press(i);
    }
    EXPECT_TRUE(WaitFor([&] { return ControlObjectCount() == objects; }, 3000ms));
    EXPECT_LE(camera.Lines().size(), 9u + 2u);  // the one in flight, at most one more started
    SetCommandWaitsForTesting(5000, 5000);
}

// The first region record of the next frame the camera sends: shown, colour, l, t, r, b.
std::vector<int> FirstRegionOfNextFrame(uint16_t port) {
    ControlRecord s;
    s->httpPort = port;
    NetSocketHolder socket;
    if (LinkConnect(s.get(), socket.Address()) != kLinkConnected) return {};
    char request[kRequestLineSize];
    int length = StreamOpenRequestBuild(s.get(), request, sizeof request);
    if (LinkSendAll(request, size_t(length), socket.Get()) != kLinkSent) return {};
    std::vector<uint8_t> bytes;
    auto until = Clock::now() + 5s;
    size_t need = 40;
    while (bytes.size() < need && Clock::now() < until) {
        if (NetWaitReadable(socket.Get(), 100000) != 1) continue;
        uint8_t buffer[8192];
        long n = NetRecv(socket.Get(), buffer, sizeof buffer);
        if (n <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() >= 40) need = 40 + 20 + 136 + 10;
    }
    if (bytes.size() < need) return {};
    const uint8_t* r = bytes.data() + 40 + 20 + 136;
    auto u16 = [&](int at) { return r[at] | r[at + 1] << 8; };
    return {r[0], r[1], u16(2), u16(4), u16(6), u16(8)};
}

class StartedControl : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(::getenv("KV2_ROOT"));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(StartedControl, AlarmPicturesAndAreaDefinition) {
    SimOptions options;
    options.width = 320;
    options.height = 240;
    options.fps = 20;
    options.alarmFrames = {4, 5};
    Camera camera(options);
    Control c;
    ControlState& s = c.S();
    c.PointAt(camera.Port());
    c.Text(&CKV2::put_webcamID, "cam9");
    c.control->put_mdpc(1);
    c.control->put_video_on(1);
    c.control->Start();

    // Two alarm frames: two pictures, numbered from the stored count (0 on a first run).
    fs::path folder = root_ / "c" / "tmp" / "webmd";
    EXPECT_TRUE(WaitFor([&] { return fs::exists(folder / "1cam9md.jpg"); }, 10000ms));
    EXPECT_TRUE(fs::exists(folder / "0cam9md.jpg"));
    // The count moves on just after the picture is written.
    EXPECT_TRUE(WaitFor([&] { return SettingsValueGet(SettingsFind(&s, "countmd", 7)) == 2; }, 2000ms))
        << SettingsValueGet(SettingsFind(&s, "countmd", 7));

    // A finished selection for area 1: the next paint sends it through the sender thread.
    {
        VideoView* view = VideoViewOf(&s);
        std::lock_guard lock(view->lock);
        view->selection = {20, 30, 120, 130};
        s.viewMode = 1002;
    }
    const std::string line = Escaped("kv450-md 0000 0015 0020 0030 0120 0130 \r\n\r\n");
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const auto& l : camera.Lines())
                if (l == line) return true;
            return false;
        },
        5000ms));
    EXPECT_EQ(s.viewMode.load(), 0);
    // The camera now reports the area as the first motion region of its frames (a frame it had
    // made before the line came may still go out first).
    const std::vector<int> area{1, 1, 20, 30, 120, 130};
    std::vector<int> reported;
    EXPECT_TRUE(WaitFor([&] { return (reported = FirstRegionOfNextFrame(camera.Port())) == area; }, 3000ms))
        << reported.size();

    auto t0 = Clock::now();
    c.control->Stop();
    EXPECT_EQ(s.command.senderThread.load(), nullptr);
    EXPECT_LT(MsSince(t0), 3000);
}

}  // namespace
