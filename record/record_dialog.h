// The recording dialog "avictrl": frame rate, record path, START, STOP, CANCEL and a log box.
// START starts the recording thread (record/recording_thread.h); everything here runs on the
// window thread, and the thread's news arrives through record/record_log.h.
#pragma once
#include "platform/ui/ui.h"
#include "state/control_state.h"

// Shows the dialog owned by owner and returns when it closes; a recording still running then
// (the platform ended the dialog: quit, Stop) is stopped and its file closed first, waiting at
// most 10 s. Does nothing while the control is stopping. Window thread.
void RecordDialogOpen(ControlState* state, HWND owner);

// Appends text to the log box: the box's text is read into 4096 bytes, cut to its last 1024
// characters when longer than 3072, and set again with text after it. Null arguments do
// nothing. Window thread.
void AppendLogText(HWND logBox, const char* text);
