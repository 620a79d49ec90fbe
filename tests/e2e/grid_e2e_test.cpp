// kv2view with several cameras: each control in its own cell, counts per camera, and the
// container's stale mark on a camera whose stream has stopped, on that one only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "sim/sim_camera.h"
#include "support/run_bounded.h"

namespace {

TEST(Grid, StaleMarkOnlyOnTheCameraWhoseStreamStopped) {
    const char* dir = std::getenv("KV2_TEST_BIN_DIR");
    ASSERT_NE(dir, nullptr);
    std::vector<SimCamera*> cameras;
    std::vector<std::string> arguments{"--headless", "--seconds", "7"};
    for (int n = 1; n <= 4; ++n) {
        SimOptions o;
        o.port = 0;
        o.audioPort = 0;
        o.quiet = true;
        o.width = 160;
        o.height = 112;
        o.fps = 10;
        o.cameraNumber = n;
        if (n == 3) {  // goes quiet after its fifth frame, keeping the connection
            o.faults.silenceAt = 5;
            o.faults.silenceSeconds = 60;
        }
        std::string error;
        SimCamera* camera = SimCameraStart(o, &error);
        ASSERT_NE(camera, nullptr) << error;
        cameras.push_back(camera);
        arguments.push_back("http://127.0.0.1:" + std::to_string(SimCameraPort(camera)) + "/index.htm?Video=y&webcamID=g" +
                            std::to_string(n));
    }
    const BoundedRun run = RunProgramBounded(std::string(dir) + "/host/kv2view", arguments, 40);
    for (SimCamera* c : cameras) SimCameraStop(c);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        const std::string stale = "kv2view: camera " + std::to_string(n) + ": stale";
        EXPECT_EQ(run.output.find(stale) != std::string::npos, n == 3) << run.output;
        std::smatch m;
        const std::regex counts("kv2view: camera " + std::to_string(n) + ": ([0-9]+) arrived, ([0-9]+) painted");
        ASSERT_TRUE(std::regex_search(run.output, m, counts)) << run.output;
        const long arrived = std::stol(m[1]), painted = std::stol(m[2]);
        if (n == 3) EXPECT_LE(arrived, 6);
        else EXPECT_GT(arrived, 20);
        EXPECT_LE(painted, arrived);
        EXPECT_GE(painted + 2, arrived);  // every frame that arrives is painted (the last may be in flight)
    }
}

}  // namespace
