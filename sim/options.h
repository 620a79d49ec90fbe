// kv2cam's settings: what the simulated camera serves and which faults it injects.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Faults on demand. Frame numbers count every frame the camera sends, across connections,
// from 1; each fault fires once.
struct SimFaults {
    uint32_t badMarkerAt = 0;      // frame N goes out with a wrong marker byte
    uint32_t silenceAt = 0;        // after frame N the stream goes quiet ...
    uint32_t silenceSeconds = 0;   // ... for this long, connection kept open
    uint32_t dropAt = 0;           // the connection is closed instead of sending frame N
    uint32_t oversizeAt = 0;       // frame N claims a payload longer than a frame slot
    uint32_t zeroLengthAt = 0;     // frame N is a header with payload length 0
    uint32_t trickle = 0;          // send in pieces of this many bytes (0 = whole writes)
    uint32_t refuseSeconds = 0;    // connections are refused for this long after start
    bool freeHeader = false;       // every header starts with the bytes "FREE"
    uint32_t burst = 1;            // frames per write (several short frames in one read)
    bool muteCommands = false;     // commands are read but never answered; the connection stays open
    uint32_t everySeconds = 0;     // a fault from the run-time list every this many seconds (0 = none)
    uint32_t seed = 0;             // of the run-time faults' random choice
    bool seedGiven = false;        // else one is drawn at start and printed
};

// What the UDP audio service plays and which faults it injects.
struct SimAudio {
    std::string source = "phrase";  // "tone", "phrase" or a WAV file's path
    double stopAfterSeconds = 0;    // answer "STOP" once this much audio went out (0: never)
    bool silent = false;            // receive requests, answer none
    uint32_t dropEvery = 0;         // leave every Nth request unanswered
    uint32_t shortEvery = 0;        // answer every Nth request with a truncated reply
};

struct SimOptions {
    std::string bindAddress = "127.0.0.1";
    uint16_t port = 8080;          // 0 = any free port
    uint16_t audioPort = 1500;
    int width = 640;
    int height = 480;
    int fps = 25;
    int quality = 80;
    int subsampling = 422;         // 422 or 420
    std::string frames;            // folder of JPEG files or an MJPEG file; empty = test pattern
    std::string logPath;           // every request, escaped, one line each; "-" = stdout
    double seconds = 0;            // run time; 0 = until interrupted
    // Credentials the stream and commands require; empty = not checked.
    std::string account, password, authorization, cookie;
    std::string cameraName = "kv2cam";
    int modelCode = 1;
    uint32_t alarmEvery = 0;       // motion alarm flag on every Nth frame; 0 = never
    std::vector<uint32_t> alarmFrames;  // and on these frames
    bool quiet = false;
    // Writes each frame's send time (microseconds of the machine's monotonic clock, 64 bits)
    // into the information block's two spare words, so that a benchmark can time the frame
    // to wherever it ends up.
    bool stampSendTime = false;
    int cameras = 1;               // independent cameras on consecutive ports (kv2cam --cameras)
    int cameraNumber = 0;          // 1..cameras when several are served: shown in the picture
    SimFaults faults;
    SimAudio audio;
};

// Parses the command line into options. Returns 0 to go on, 1 when --help was printed (exit
// with success), -1 on a bad option (the message is in *error).
int SimParseOptions(int argc, char** argv, SimOptions* options, std::string* error);
// The --help text.
std::string SimUsage();
// Checks values that do not depend on the command line (sizes, rates). Empty when fine.
std::string SimValidateOptions(const SimOptions& options);
