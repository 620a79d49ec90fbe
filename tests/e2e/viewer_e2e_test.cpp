// kv2view as a program against in-process cameras on loopback: what it prints, how the
// controls behave through its steps, and the cameras a person keeps.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sim_camera.h"
#include "support/run_viewer.h"

namespace {

// A camera on a free loopback port; stopped with the test.
struct Camera {
    SimCamera* camera = nullptr;
    explicit Camera(SimOptions o) {
        o.port = 0;
        o.audioPort = 0;
        o.quiet = true;
        std::string error;
        camera = SimCameraStart(o, &error);
        EXPECT_NE(camera, nullptr) << error;
    }
    ~Camera() {
        if (camera) SimCameraStop(camera);
    }
    std::string Address(const std::string& query) const {
        return "http://127.0.0.1:" + std::to_string(SimCameraPort(camera)) + "/index.htm?" + query;
    }
};

SimOptions SmallCamera() {
    SimOptions o;
    o.width = 320;
    o.height = 240;
    o.fps = 10;
    return o;
}

// A new folder of its own for the run's kept cameras and files.
std::string TestFolder(const std::string& name) {
    std::string pattern = ::testing::TempDir() + "kv2view_" + name + "_XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    return pattern;
}

std::vector<std::string> Environment(const std::string& dir) {
    return {"XDG_CONFIG_HOME=" + dir + "/config", "KV2_ROOT=" + dir + "/root"};
}

TEST(Viewer, NoCredentialIsPrintedOnAnyOutput) {
    Camera camera(SmallCamera());
    ASSERT_NE(camera.camera, nullptr);
    const std::string dir = TestFolder("redact");
    const std::string address =
        camera.Address("Video=y&Acc=admin&Pwd=hunter2&Cookie=Qz7cookieVal&Auth=Basic%20SECRETAUTH&token=TOKSECRET&webcamID=r1");
    // Every kind of output: the page line and properties, status lines, the gets of the
    // credential members, a failed call and the end counts.
    const ViewerRun run = RunViewer({"--headless", "--seconds", "1", "--call", "cookies", "--call", "password",
                                     "--call", "Authorization", "--call", "account", "--call", "Start", "--wait", "2",
                                     "--call", "NoSuchMember", address},
                                    Environment(dir), 40);
    EXPECT_EQ(run.exitCode, 1) << run.output;  // the unknown member fails the run
    for (const char* secret : {"hunter2", "Qz7cookieVal", "SECRETAUTH", "TOKSECRET"})
        EXPECT_EQ(run.output.find(secret), std::string::npos) << secret << " shown in:\n" << run.output;
    for (const char* shown : {"Pwd=***", "Cookie=***", "Auth=***", "token=***", "cookies = ***", "Acc=admin"})
        EXPECT_NE(run.output.find(shown), std::string::npos) << shown << " missing in:\n" << run.output;
    EXPECT_NE(run.output.find("status: fps="), std::string::npos) << run.output;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Start after Stop gets the control a new window, so the camera gets a second stream request
// and pictures come again; while stopped the camera is said to be stopped, never stale.
TEST(Viewer, StartAfterStopStreamsAgain) {
    const std::string dir = TestFolder("restart");
    SimOptions o = SmallCamera();
    o.logPath = dir + "/camera.log";
    Camera camera(o);
    ASSERT_NE(camera.camera, nullptr);
    const ViewerRun run = RunViewer({"--headless", "--seconds", "0", "--call", "Start", "--wait", "2", "--call", "Stop",
                                     "--wait", "3", "--call", "Start", "--wait", "2", camera.Address("Video=y&webcamID=s1")},
                                    Environment(dir), 40);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Count(ReadFile(o.logPath), "GET /cgi-bin/Stream?Video"), 2u) << ReadFile(o.logPath);
    const size_t stopped = run.output.find("kv2view: camera 1: stopped");
    ASSERT_NE(stopped, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("stale"), std::string::npos) << run.output;
    const size_t secondStart = run.output.find("Start: done", stopped);
    ASSERT_NE(secondStart, std::string::npos) << run.output;
    EXPECT_NE(run.output.find("status: fps=", secondStart), std::string::npos) << run.output;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.output, m, std::regex("camera 1: ([0-9]+) arrived"))) << run.output;
    EXPECT_GT(std::stol(m[1]), 25);  // about 2 s at 10 fps before the Stop and 2 s after the new Start
}

// At exit each camera's line tells, besides its frame counts, how long its painted frames
// took from their last byte to the screen: the decode's pacing pause (about 17 ms at the
// start) and the 1 ms before the filters bound it from below; a frame waits behind at most
// a few others.
TEST(Viewer, ExitLineTellsEachCamerasDelayToTheScreen) {
    const std::string dir = TestFolder("delay");
    Camera first(SmallCamera()), second(SmallCamera());
    ASSERT_NE(first.camera, nullptr);
    ASSERT_NE(second.camera, nullptr);
    const ViewerRun run = RunViewer({"--headless", "--seconds", "3", first.Address("Video=y&webcamID=d1"),
                                     second.Address("Video=y&webcamID=d2")},
                                    Environment(dir), 40);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (int n : {1, 2}) {
        std::smatch m;
        const std::regex line("kv2view: camera " + std::to_string(n) +
                              ": ([0-9]+) arrived, ([0-9]+) painted, delay p50 ([0-9]+\\.[0-9]) ms, "
                              "p99 ([0-9]+\\.[0-9]) ms, max ([0-9]+\\.[0-9]) ms\n");
        ASSERT_TRUE(std::regex_search(run.output, m, line)) << run.output;
        const long painted = std::stol(m[2]);
        const double p50 = std::stod(m[3]), p99 = std::stod(m[4]), max = std::stod(m[5]);
        EXPECT_GT(painted, 10) << m[0];
        EXPECT_GE(p50, 1.0) << m[0];
        EXPECT_LE(p50, p99) << m[0];
        EXPECT_LE(p99, max) << m[0];
        EXPECT_LT(max, 2000.0) << m[0];  // two shared cores, but never seconds behind
    }
}

// The colour at (x, y) of a PNG file as 0xRRGGBB; -1 when it cannot be read.
long PixelOf(const std::string& path, int x, int y) {
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (!picture) return -1;
    long colour = -1;
    if (x < gdk_pixbuf_get_width(picture) && y < gdk_pixbuf_get_height(picture)) {
        const guchar* p = gdk_pixbuf_get_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture) +
                          x * gdk_pixbuf_get_n_channels(picture);
        colour = (long(p[0]) << 16) | (long(p[1]) << 8) | p[2];
    }
    g_object_unref(picture);
    return colour;
}

// Near enough to a colour bar's value (the JPEG round trip moves it a little).
bool Near(long colour, long want) {
    for (int shift : {16, 8, 0})
        if (std::abs(int((colour >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 40) return false;
    return true;
}

// The zoom item chosen from the popup menu, then a drag: the window shows the selected area
// of the test card (bars white 0-80, yellow 80-160, cyan 160-240, green 240-320 of 640) over
// the whole 640 x 480 window.
TEST(PointerSteps, MenuZoomThenDragShowsTheSelection) {
    const std::string dir = TestFolder("zoom");
    SimOptions o;
    o.fps = 10;
    Camera camera(o);
    ASSERT_NE(camera.camera, nullptr);
    const std::string shot = dir + "/zoom.png";
    const ViewerRun run = RunViewer({"--headless", "--seconds", "0", "--call", "Start", "--wait", "1.5", "--menu", "212",
                                     "--right-click", "320,240", "--drag", "100,100,300,250", "--wait", "1",
                                     "--screenshot", shot, camera.Address("Video=y&webcamID=z1")},
                                    Environment(dir), 40);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Near(PixelOf(shot, 60, 240), 0xFFFF00)) << std::hex << PixelOf(shot, 60, 240);   // yellow
    EXPECT_TRUE(Near(PixelOf(shot, 320, 240), 0x00FFFF)) << std::hex << PixelOf(shot, 320, 240); // cyan
    EXPECT_TRUE(Near(PixelOf(shot, 560, 240), 0x00FF00)) << std::hex << PixelOf(shot, 560, 240); // green
}

// Ctrl+click asks for a snapshot; the next paint saves the picture as COUNT + camera ID +
// ".jpg" over the 160 x 120 placeholder that Start put there.
TEST(PointerSteps, CtrlClickSavesASnapshot) {
    Camera camera(SmallCamera());
    ASSERT_NE(camera.camera, nullptr);
    for (bool ctrl : {false, true}) {
        SCOPED_TRACE(ctrl);
        const std::string dir = TestFolder(ctrl ? "snap_ctrl" : "snap_plain");
        const ViewerRun run = RunViewer({"--headless", "--seconds", "0", "--call", "Start", "--wait", "1.5", "--click",
                                         ctrl ? "50,50,ctrl" : "50,50", "--wait", "1", camera.Address("Video=y&webcamID=p1")},
                                        Environment(dir), 40);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        GdkPixbuf* first = gdk_pixbuf_new_from_file((dir + "/root/c/tmp/webcam/0p1.jpg").c_str(), nullptr);
        ASSERT_NE(first, nullptr) << run.output;
        EXPECT_EQ(gdk_pixbuf_get_width(first), ctrl ? 320 : 160);
        g_object_unref(first);
        // The person is told, on the label and on stdout.
        EXPECT_EQ(run.output.find("kv2view: camera 1: snapshot saved: " + dir + "/root/c/tmp/webcam/0p1.jpg") !=
                      std::string::npos,
                  ctrl)
            << run.output;
    }
}

// The label says the link's phase, told apart as a person needs: a wrong password, a camera
// that does not answer, and one that streams.
TEST(Viewer, LinkPhaseOfEachCamera) {
    SimOptions locked = SmallCamera();
    locked.account = "admin";
    locked.password = "right";
    Camera refusing(locked), live(SmallCamera());
    ASSERT_NE(refusing.camera, nullptr);
    ASSERT_NE(live.camera, nullptr);
    std::string silent;
    {
        Camera gone(SmallCamera());  // its port, free again once it is stopped
        ASSERT_NE(gone.camera, nullptr);
        silent = gone.Address("Video=y&webcamID=p2");
    }
    const std::string dir = TestFolder("phase");
    const ViewerRun run = RunViewer({"--headless", "--seconds", "3", refusing.Address("Video=y&Acc=admin&Pwd=wrong&webcamID=p1"),
                                     silent, live.Address("Video=y&webcamID=p3")},
                                    Environment(dir), 40);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const char* expected[] = {"refused (check user and password)", "cannot connect", "live"};
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_NE(run.output.find("kv2view: camera " + std::to_string(n) + ": link: " + expected[n - 1]), std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("kv2view: camera " + std::to_string(n) + ": link: connecting"), std::string::npos);
    }
    // The control's own status text stays what it was.
    EXPECT_NE(run.output.find("status 1: Server Connected Failed "), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("camera 3: link: refused"), std::string::npos) << run.output;
}

// A motion alarm's picture is announced as the snapshot is.
TEST(Viewer, AlarmPictureIsAnnounced) {
    SimOptions o = SmallCamera();
    o.alarmFrames = {8};
    Camera camera(o);
    ASSERT_NE(camera.camera, nullptr);
    const std::string dir = TestFolder("alarm");
    const ViewerRun run = RunViewer({"--headless", "--seconds", "2", camera.Address("Video=y&MDPC=y&webcamID=a1")},
                                    Environment(dir), 40);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("kv2view: camera 1: alarm picture saved: " + dir + "/root/c/tmp/webmd/"), std::string::npos)
        << run.output;
}

// --seconds counts after the steps, and with --seconds 0 a dialog's steps still all run even
// though the dialog first fetches its values from the camera; steps no dialog took are said.
TEST(Viewer, SecondsZeroKeepsTheDialogStepsAndUnusedStepsAreSaid) {
    Camera camera(SmallCamera());
    ASSERT_NE(camera.camera, nullptr);
    const std::string dir = TestFolder("seconds");
    ViewerRun run = RunViewer({"--headless", "--seconds", "0", "--call", "Start", "--wait", "1", "--dialog-wait", "3",
                               "--dialog-read", "220", "--dialog-press", "1", "--call", "Image_html",
                               camera.Address("Video=y&webcamID=t1")},
                              Environment(dir), 40);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("\n220: "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Image_html: done"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;

    run = RunViewer({"--headless", "--seconds", "0", "--dialog-read", "220", "--call", "Start", "--wait", "0.5",
                     camera.Address("Video=y&webcamID=t1")},
                    Environment(dir), 40);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("kv2view: warning: 1 dialog steps were never used"), std::string::npos) << run.output;
}

// With no address, kv2view opens the kept cameras (a damaged line said with its number and
// skipped); with none kept, the simulated camera and one line saying how to add one.
TEST(KeptCamerasRun, NoAddressOpensTheKeptCameras) {
    Camera camera(SmallCamera());
    ASSERT_NE(camera.camera, nullptr);
    const std::string dir = TestFolder("kept");
    const std::vector<std::string> environment = Environment(dir);
    ViewerRun run = RunViewer({"--headless", "--seconds", "1"}, environment, 40);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("kv2view: no kept cameras; add yours with: kv2view --add NAME="), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("viewing the simulated camera"), std::string::npos) << run.output;

    run = RunViewer({"--add", "porch=" + camera.Address("Video=y&Acc=admin&Pwd=hunter2&webcamID=k1")}, environment, 20);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string kept = dir + "/config/vistrel/cameras";
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    {
        std::ofstream out(kept, std::ios::app);
        out << "not a camera\n";
    }
    run = RunViewer({"--headless", "--seconds", "1.5"}, environment, 40);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("simulated camera"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(kept + " line 3: not a page address"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("page: " + camera.Address("Video=y&Acc=admin&Pwd=***&webcamID=k1")), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("status: fps="), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("hunter2"), std::string::npos) << run.output;

    run = RunViewer({"--remove", "porch"}, environment, 20);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    run = RunViewer({"--remove", "porch"}, environment, 20);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("no camera called porch"), std::string::npos) << run.output;
}

}  // namespace
