// kv2view's command line: options, the ordered steps and the page address.
#pragma once
#include <string>
#include <vector>

struct ViewerStep {
    enum class Kind { Call, Wait } kind;
    std::string member;  // Call
    bool hasValue = false;
    std::string value;   // Call with "=value"
    double seconds = 0;  // Wait
};

struct ViewerOptions {
    bool headless = false;
    double seconds = -1;  // run until the window closes (or a signal) when negative
    std::string screenshot;
    std::vector<ViewerStep> steps;
    std::string pageAddress;  // empty: view the embedded simulated camera
    std::string progId = "vistrel.KV2";  // the control, found through the registry
    bool progIdGiven = false;            // --progid: no fallback to the module beside kv2view
    bool help = false;
};

// Parses argv. On error returns false with a one-line message in *error.
bool ParseViewerOptions(int argc, char** argv, ViewerOptions* options, std::string* error);
extern const char* const kViewerUsage;
