// What the recording thread tells the recording dialog: log lines and the request to set the
// controls to idle travel through a small queue in the RecorderState and a posted wake, so
// the thread never touches a window. The dialog drains them on the window thread.
#pragma once
#include "platform/ui/ui.h"
#include "state/control_state.h"

// Posted to the dialog when the queue or the thread's state has changed; carries nothing.
constexpr UINT kRecordWakeMessage = WM_APP + 7;

// Queues text for the dialog's log box and wakes the dialog. With no dialog open the text is
// dropped; past kRecordLogQueueLimit lines the oldest waiting line goes. Any thread. Can't fail.
void RecordLog(ControlState* state, const char* text);
// Asks the dialog to set its controls to idle (as STOP does). Dropped with no dialog. Any
// thread. Can't fail.
void RecordRequestIdle(ControlState* state);
// Wakes the dialog without news, so it can look at RecorderState::running. Any thread.
void RecordWakeDialog(ControlState* state);

// The dialog that receives these from now on (null: none). Clearing it drops what is still
// queued. Window thread.
void RecordSetLogTarget(ControlState* state, HWND dialog);
// Takes what is queued: the lines in order and whether idle was asked for. Window thread.
void RecordTakeLog(ControlState* state, std::vector<std::string>* lines, bool* idle);
