// Scripted dialog steps: what a person does to the next dialog that opens (move a scroll
// bar, tick a box, type, press a button, wait, read a control), queued by a container or a
// test before the call that opens the dialog. Each step acts through the back-end's own input
// path, so the dialog routine hears what a person's action would give, and a step a person
// could not take (a disabled or hidden button, unticking a radio button, a control the dialog
// does not have) does nothing and is reported. Steps start once the dialog's set-up has
// finished (WM_INITDIALOG returned and UiDialogSetupBusy cleared, or 30 s passed), one step
// per turn of the dialog's loop, so what a step posts is served before the next.
//
// Window thread only (asserted in debug builds).
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

struct UiDialogStep {
    enum class Kind : uint8_t {
        Scroll,  // WM_HSCROLL code 0, 1, 4 or 5 on scroll bar id; code 8 lets go of the bar
        Check,   // check box or radio button id set to check, as a click would
        Text,    // text typed into edit box id
        Press,   // button id clicked; id 2 is the Escape key
        Wait,    // the dialog runs for seconds
        Read,    // "id: text" of control id is reported
    };
    Kind kind = Kind::Read;
    int id = 0;
    uint16_t code = 0;  // Scroll
    int position = 0;   // Scroll with code 4 or 5
    bool check = false; // Check
    std::string text;   // Text
    double seconds = 0; // Wait
};

// Where step output goes: isError false for a Read line ("220: 70"), true for a step that did
// nothing and why. Called on the window thread.
using UiDialogReport = void (*)(bool isError, const std::string& line, void* context);

// Appends steps to the queue for the next dialog that opens (DialogBoxParamA takes the whole
// queue); report receives their output (null: reads to stdout, the rest to stderr). When its
// steps have run out, a headless dialog still open gets Escape and then ends with IDCANCEL; on
// a screen it waits for its user. Can't fail.
void UiQueueDialogSteps(const std::vector<UiDialogStep>& steps, UiDialogReport report, void* context);
// Drops the queued steps not yet taken by a dialog. Can't fail.
void UiClearDialogSteps();
// How many steps wait for the next dialog.
size_t UiQueuedDialogSteps();
// The option text of a step as a container writes it ("--dialog-scroll 220=5,70"), for messages;
// a text past 40 bytes is shown by its start.
std::string UiDialogStepText(const UiDialogStep& step);

// ---- The dialog loop's side (platform/ui_dialog.cpp). ----

struct UiDialogScriptRun {
    std::vector<UiDialogStep> steps;
    size_t next = 0;
    bool waiting = false;  // a Wait step is under way until waitEnd
    std::chrono::steady_clock::time_point waitEnd{};
    UiDialogReport report = nullptr;
    void* context = nullptr;
};
// Moves the queued steps into run; false when none were queued.
bool UiTakeDialogSteps(UiDialogScriptRun* run);
// One turn: takes the next step unless a Wait is under way. False once the steps have run out.
bool UiDialogScriptTurn(HWND dialog, UiDialogScriptRun* run);
