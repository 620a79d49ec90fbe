// kv2view's command line: options, the ordered steps and the page address.
#pragma once
#include <string>
#include <vector>

#include "platform/ui_dialog_script.h"

// A pointer step: what a person's mouse does on the control's window, in that window's
// coordinates.
struct ViewerPointer {
    enum class Kind { Click, Drag, RightClick, Menu } kind = Kind::Click;
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // Click and RightClick: (x1, y1); Drag: from 1 to 2
    bool ctrl = false, shift = false;    // Click: keys held
    int menuId = 0;                      // Menu: the command the next popup menu chooses
};

struct ViewerStep {
    enum class Kind { Call, Wait, Dialog, Pointer } kind;
    std::string member;  // Call
    bool hasValue = false;
    std::string value;   // Call with "=value"
    double seconds = 0;  // Wait
    UiDialogStep dialog; // Dialog: a step for the next dialog the control opens
    int target = 0;      // the control it acts on, counted from 1 in command-line order; 0: all
    ViewerPointer pointer;  // Pointer
};

struct ViewerOptions {
    bool headless = false;
    double seconds = -1;  // run until the window closes (or a signal) when negative
    std::string screenshot;
    std::vector<ViewerStep> steps;
    // The cameras, in order: page addresses from the command line, then those of --cameras
    // FILE. None: view the embedded simulated cameras (--demo N, one by default).
    std::vector<std::string> pageAddresses;
    std::string camerasFile;
    int demo = 0;
    // --add NAME=PAGE-ADDRESS and --remove NAME: edit the kept cameras file and exit.
    std::string addCamera, removeCamera;
    std::string progId = "vistrel.KV2";  // the control, found through the registry
    bool progIdGiven = false;            // --progid: no fallback to the module beside kv2view
    bool help = false;
    std::vector<std::string> repair;  // --repair FILE: make these recordings whole, then exit
};

// The most controls one kv2view shows.
constexpr int kMaxViewerControls = 64;

// Reads --cameras FILE: one "[NAME=]PAGE-ADDRESS" per line; blank lines and lines starting with
// '#' are skipped, surrounding blanks dropped. Appends the addresses (and, when names is not
// null, their names). False with a message when the file cannot be read, a line is damaged
// (the message names its line) or it holds more than kMaxViewerControls addresses in all.
bool ReadCamerasFile(const std::string& path, std::vector<std::string>* addresses, std::string* error,
                     std::vector<std::string>* names = nullptr);

// Parses argv. On error returns false with a one-line message in *error (the caller exits with
// code 2). Values are checked here: control ids 0..65535, scroll codes 0, 1, 4, 5, 8 (4 and 5
// with a position -32768..65535), check 0 or 1, texts up to 32767 bytes, seconds 0..1e7,
// --on 0..64, --demo 1..64, pointer coordinates -32768..32767, menu ids 0..65535. Whether --on names an existing control is checked once the
// cameras file has been read (ViewerTargetsValid).
bool ParseViewerOptions(int argc, char** argv, ViewerOptions* options, std::string* error);
extern const char* const kViewerUsage;

// True when every step's target is 0 or names one of count controls; else a message.
bool ViewerTargetsValid(const ViewerOptions& options, int count, std::string* error);
