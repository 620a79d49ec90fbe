// Recordings cut off by a crash, a kill or a power cut are made whole when the same camera's
// control next starts. Each file a recording opens is noted in the camera's journal
// ("c:\tmp\webcam\<camera ID>recording") and struck out once it is closed whole; at the next
// start a helper repairs what is still noted there, one line on stderr per file.
#pragma once
#include <string>

#include "state/control_state.h"

// The journal of this control's camera (a Linux path). Any thread.
std::string RecordJournalPath(ControlState* state);
// Notes a file being recorded (a Linux path). Recording thread. Can't fail in a way that
// matters: without the note the file can still be repaired with kv2view --repair.
void RecordJournalNote(ControlState* state, const std::string& path);
// Strikes out a file that is closed, unless it still needs a repair. Recording thread.
void RecordJournalClosed(ControlState* state, const std::string& path);

// Start step: starts the helper that repairs what the journal notes, when there is a journal
// and no helper of this control runs. Window thread. Can't fail (no thread: tried next start).
void RecordRepairUnfinished(ControlState* state);
// Waits (bounded) until no repair helper of this control runs. True when none runs. Tests.
bool RecordRepairWait(ControlState* state, uint32_t milliseconds);
