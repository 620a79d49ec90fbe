// kv2cam: a simulated camera for the vistrel viewer, serving on this machine.
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "sim/sim_camera.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;

void OnSignal(int) { interrupted = 1; }

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    std::string error;
    int parsed = SimParseOptions(argc, argv, &options, &error);
    if (parsed == 1) {
        std::fputs(SimUsage().c_str(), stdout);
        return 0;
    }
    if (parsed < 0) {
        std::fprintf(stderr, "kv2cam: %s\n", error.c_str());
        return 2;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);

    SimCamera* camera = SimCameraStart(options, &error);
    if (!camera) {
        std::fprintf(stderr, "kv2cam: %s\n", error.c_str());
        return 1;
    }
    // The port line is the one thing a script or test waits for, even with --quiet.
    std::printf("kv2cam listening on %s port %u\n", options.bindAddress.c_str(),
                unsigned(SimCameraPort(camera)));
    std::fflush(stdout);

    auto start = std::chrono::steady_clock::now();
    while (!interrupted) {
        if (options.seconds > 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= options.seconds)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    uint32_t frames = SimCameraFramesSent(camera);
    SimCameraStop(camera);
    if (!options.quiet) std::fprintf(stderr, "kv2cam: stopped after %u frames\n", unsigned(frames));
    return 0;
}
