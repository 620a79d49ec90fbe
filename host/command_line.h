// kv2view's command line: options, the ordered steps and the page address.
#pragma once
#include <string>
#include <vector>

#include "platform/ui_dialog_script.h"

struct ViewerStep {
    enum class Kind { Call, Wait, Dialog } kind;
    std::string member;  // Call
    bool hasValue = false;
    std::string value;   // Call with "=value"
    double seconds = 0;  // Wait
    UiDialogStep dialog; // Dialog: a step for the next dialog the control opens
};

struct ViewerOptions {
    bool headless = false;
    double seconds = -1;  // run until the window closes (or a signal) when negative
    std::string screenshot;
    std::vector<ViewerStep> steps;
    std::string pageAddress;  // empty: view the embedded simulated camera
    bool help = false;
};

// Parses argv. On error returns false with a one-line message in *error (the caller exits with
// code 2). Values are checked here: control ids 0..65535, scroll codes 0, 1, 4, 5, 8 (4 and 5
// with a position -32768..65535), check 0 or 1, texts up to 32767 bytes, seconds 0..1e7.
bool ParseViewerOptions(int argc, char** argv, ViewerOptions* options, std::string* error);
extern const char* const kViewerUsage;
