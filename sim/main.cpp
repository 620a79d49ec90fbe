// kv2cam: a simulated camera for the vistrel viewer, serving on this machine.
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_camera.h"

namespace {

// Set only by the signal handler and polled by the main loop; volatile sig_atomic_t is the type a
// handler may write.
volatile std::sig_atomic_t interrupted = 0;

void OnSignal(int) { interrupted = 1; }

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    std::string error;
    // 1 means --help, a negative value means a bad option with error filled, 0 means go on; a bad
    // option exits with status 2, a camera that fails to start with 1.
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
    // With SIGPIPE ignored, a write to a peer that has closed fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    // Several cameras: each on the next ports, with its own number in its picture and name.
    std::vector<SimCamera*> cameras;
    for (int n = 1; n <= options.cameras; ++n) {
        // Each camera gets its own copy of the options; with one camera the copy keeps the given
        // name, ports and camera number 0.
        SimOptions one = options;
        if (options.cameras > 1) {
            one.cameraNumber = n;
            one.cameraName = options.cameraName + std::to_string(n);
            // Consecutive ports: --port 9000 --cameras 3 gives 9000, 9001 and 9002; port 0 stays 0
            // so each camera binds its own free port.
            if (options.port != 0) one.port = static_cast<uint16_t>(options.port + n - 1);
            if (options.audioPort != 0) one.audioPort = static_cast<uint16_t>(options.audioPort + n - 1);
            // The check uses the uncast sums, so --port 65535 with two cameras gives 65536 here
            // and stops the loop; the count check below then reports error.
            if ((options.port != 0 && options.port + n - 1 > 65535) ||
                (options.audioPort != 0 && options.audioPort + n - 1 > 65535)) {
                error = "ports past 65535";
                break;
            }
        }
        SimCamera* camera = SimCameraStart(one, &error);
        if (!camera) break;
        cameras.push_back(camera);
        // The port line is the one thing a script or test waits for, even with --quiet.
        if (options.cameras > 1)
            std::printf("kv2cam listening on %s port %u audio port %u (camera %d, %s)\n", options.bindAddress.c_str(),
                        unsigned(SimCameraPort(camera)), unsigned(SimCameraAudioPort(camera)), n,
                        one.cameraName.c_str());
        else
            std::printf("kv2cam listening on %s port %u\n", options.bindAddress.c_str(), unsigned(SimCameraPort(camera)));
    }
    // Flushes so the port lines reach a pipe before the program starts waiting.
    std::fflush(stdout);
    // Any shortfall stops the cameras already started before exiting with status 1.
    if (cameras.size() != size_t(options.cameras)) {
        std::fprintf(stderr, "kv2cam: %s\n", error.c_str());
        for (SimCamera* c : cameras) SimCameraStop(c);
        return 1;
    }

    auto start = std::chrono::steady_clock::now();
    // Polls the signal flag and the --seconds limit every 50 ms, so a fractional limit such as 2.5
    // ends within one poll of its time.
    while (!interrupted) {
        if (options.seconds > 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= options.seconds)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    uint64_t frames = 0;
    for (SimCamera* c : cameras) {
        frames += SimCameraFramesSent(c);
        SimCameraStop(c);
    }
    if (!options.quiet) std::fprintf(stderr, "kv2cam: stopped after %llu frames\n", static_cast<unsigned long long>(frames));
    return 0;
}
