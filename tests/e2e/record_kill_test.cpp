// A recording killed with SIGKILL in a real kv2view process, then kv2view --repair on a copy
// of it, and a start of the same camera's control in a new kv2view process: the file is
// repaired (index, length, counts) and every frame that was on disk at the kill plays.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_camera.h"
#include "support/wait_for.h"
#include "tests/platform/media/avi_probe.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// Starts kv2view with its output into a file; the process id.
pid_t StartViewer(const std::vector<std::string>& arguments, const fs::path& root, const fs::path& output) {
    const char* bin = std::getenv("KV2_TEST_BIN_DIR");
    const std::string program = std::string(bin ? bin : ".") + "/host/kv2view";
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setenv("KV2_ROOT", root.c_str(), 1);
    ::setenv("KV2_REGISTRY_DIR", (root / "registry").c_str(), 1);  // unregistered: the module beside it
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

int WaitExit(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(100ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -2;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whole video chunks in the movi list: the frames on disk.
int FramesOnDisk(const std::string& b) {
    const size_t movi = b.find("movi");
    if (movi == std::string::npos) return -1;
    int frames = 0;
    for (size_t at = movi + 4; at + 8 <= b.size();) {
        const uint32_t size = static_cast<uint8_t>(b[at + 4]) | static_cast<uint8_t>(b[at + 5]) << 8 |
                              static_cast<uint8_t>(b[at + 6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 7])) << 24;
        if (at + 8 + size > b.size()) break;
        if (b.compare(at, 4, "00dc") == 0) ++frames;
        at += 8 + size + (size & 1);
    }
    return frames;
}

TEST(RecordKill, AKilledRecordingIsRepairedWhenTheCamerasControlNextStarts) {
    const fs::path root = fs::path(::testing::TempDir()) / ("kv2_record_kill_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "c/tmp/webcam");
    SimOptions options;
    options.port = 0;
    options.audioPort = 0;
    options.quiet = true;
    options.width = 320;
    options.height = 240;
    options.fps = 15;
    std::string error;
    SimCamera* camera = SimCameraStart(options, &error);
    ASSERT_NE(camera, nullptr) << error;
    const std::string address = "http://127.0.0.1:" + std::to_string(SimCameraPort(camera)) +
                                "/index.htm?Video=y&Audio=y&AudioPort=" + std::to_string(SimCameraAudioPort(camera)) +
                                "&webcamID=kill1";
    const fs::path file = root / "c/tmp/webcam/k.avi";

    const pid_t recorder = StartViewer({"--headless", "--seconds", "60", "--call", "Start", "--wait", "1",
                                        "--dialog-check", "215=1", "--dialog-text", "211=c:\\tmp\\webcam\\k.avi",
                                        "--dialog-press", "202", "--dialog-wait", "55", "--call", "Record_html", address},
                                       root, root / "first.txt");
    ASSERT_GT(recorder, 0);
    // About two seconds of frames on disk, then the kill.
    const bool recorded = testwait::WaitFor([&] { return FramesOnDisk(ReadAll(file)) >= 20; }, 30000ms);
    ::kill(recorder, SIGKILL);
    int status = 0;
    ::waitpid(recorder, &status, 0);
    ASSERT_TRUE(recorded) << ReadAll(root / "first.txt");
    const std::string killed = ReadAll(file);
    const int flushed = FramesOnDisk(killed);
    const Probe before = ProbeFile(file.string());
    ASSERT_TRUE(before.ok);
    EXPECT_EQ(Field(before.streams.at(0), "nb_frames"), "N/A");  // what the kill left

    // kv2view --repair on a copy: made whole once, then nothing to do; a missing file fails.
    const fs::path copy = root / "copy.avi";
    fs::copy_file(file, copy);
    const pid_t repair = StartViewer({"--repair", copy.string(), "--repair", copy.string()}, root, root / "repair.txt");
    EXPECT_EQ(WaitExit(repair), 0);
    const std::string repaired = ReadAll(root / "repair.txt");
    EXPECT_NE(repaired.find("repaired " + copy.string() + ": " + std::to_string(flushed) + " frames"), std::string::npos)
        << repaired;
    EXPECT_NE(repaired.find(copy.string() + ": nothing to repair"), std::string::npos) << repaired;
    EXPECT_EQ(FieldNumber(ProbeFile(copy.string()).streams.at(0), "nb_frames"), flushed);
    const pid_t missing = StartViewer({"--repair", (root / "missing.avi").string()}, root, root / "missing.txt");
    EXPECT_EQ(WaitExit(missing), 1);

    // The same camera's control starts: the journal names the file, and it is made whole.
    const pid_t viewer = StartViewer({"--headless", "--seconds", "3", address}, root, root / "second.txt");
    ASSERT_GT(viewer, 0);
    EXPECT_EQ(WaitExit(viewer), 0);
    const std::string said = ReadAll(root / "second.txt");
    EXPECT_NE(said.find("vistrel: repaired " + file.string() + ": " + std::to_string(flushed) + " frames"), std::string::npos)
        << said;

    const Probe after = ProbeFile(file.string());
    ASSERT_TRUE(after.ok);
    EXPECT_EQ(FieldNumber(after.streams.at(0), "nb_frames"), flushed);
    EXPECT_EQ(FieldNumber(after.streams.at(0), "nb_read_frames"), flushed);  // all of them
    EXPECT_NEAR(std::atof(Field(after.format, "duration").c_str()), flushed / 10.0, 0.2);
    EXPECT_EQ(DecodeErrors(file.string()), "");
    // Nothing left to do: a further start says nothing about it.
    EXPECT_EQ(ReadAll(root / "c/tmp/webcam/kill1recording"), "");
    const pid_t again = StartViewer({"--headless", "--seconds", "1", address}, root, root / "third.txt");
    EXPECT_EQ(WaitExit(again), 0);
    EXPECT_EQ(ReadAll(root / "third.txt").find("repaired"), std::string::npos);

    SimCameraStop(camera);
    fs::remove_all(root);
}

}  // namespace
