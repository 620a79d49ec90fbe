// What all of kv2cam's services share: the options, the request log, the pictures, the
// camera's settings that commands change, and the stop flag.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "sim/frames.h"
#include "sim/motion.h"
#include "sim/options.h"

// Writes every request as received, one per line, bytes escaped C-style (\r, \n, \\, \xNN),
// so that a test can compare what the control sent byte for byte. Thread-safe.
class SimRequestLog {
public:
    ~SimRequestLog();
    // Opens path ("-" = standard output, empty = no log). False with *error on failure.
    bool Open(const std::string& path, std::string* error);
    void Write(const std::string& raw);
    // The escaped form of raw. Can't fail.
    static std::string Escape(const std::string& raw);

private:
    std::mutex lock_;
    FILE* file_ = nullptr;
    bool ownsFile_ = false;
};

struct AudioServer;

// Faults armed while the camera runs (--fault-every). The next frame of any stream takes each
// flag once; the refusal holds until its time. Any thread.
struct SimArmedFaults {
    std::atomic<bool> badMarker{false}, drop{false}, oversize{false}, zeroLength{false};
    std::atomic<bool> refuseDrop{false};  // the refusal's drop, not a fault of its own
    std::atomic<uint32_t> silenceSeconds{0};
    std::atomic<int64_t> refuseUntilMs{0};  // milliseconds since the camera started
};

// Settings the camera keeps between commands.
struct SimCameraSettings {
    std::mutex lock;
    int targetY = 128;         // current target brightness level
    int defaultTargetY = 128;  // what "reset" restores
    std::string motionAreas;   // last "kv450-md" line's numbers
    std::string sensitivity;   // last "kv450-md-sensitivity" digits
    int motorSteps[6] = {};    // Motor-up, down, left, right, center, cruise counts
};

struct SimContext {
    SimOptions options;
    SimRequestLog log;
    std::unique_ptr<SimFrameSource> frames;
    SimCameraSettings settings;
    SimMotionState motion;  // areas defined by "kv450-md" lines
    std::atomic<uint8_t> stopping{0};
    std::atomic<uint32_t> framesSent{0};  // also the frame number of the last frame
    std::atomic<int> streamsOpen{0};
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    uint16_t port = 0;  // the TCP port actually bound
    std::atomic<uint16_t> audioPort{0};  // the UDP audio port actually bound
    SimArmedFaults armed;
    std::atomic<AudioServer*> audioServer{nullptr};  // while the audio service runs

    // Milliseconds since the camera started. Can't fail.
    int64_t ElapsedMs() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    }

    // "kv2cam: fault NAME at SECONDS" on standard output, when the fault takes effect. Any
    // thread.
    void Fault(const char* name) const;
    // A line on stderr unless --quiet.
    void Say(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};
