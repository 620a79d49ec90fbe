// Start and Stop of a control, and the process-wide count of started controls.
#pragma once
#include <cstdint>

#include "state/control_state.h"

// Number of started controls with video or audio on.
long StartedControlCount();

// Start and Stop of the scripting interface. Window thread. Both can't fail.
void ControlStart(ControlState* state);
void ControlStop(ControlState* state);

// Frees what Stop left to the last worker of this control (queues, decoder storage). Set as
// the lifetime's releaseDeferred; caller holds state->lifetime->lock.
void ControlReleaseDeferred(ControlState* state);

// How long Stop waits: up to 101 checks with a 100 ms sleep before each but the first.
// Tests may shorten the pause; the count of checks stays.
void SetStopCheckPauseForTesting(uint32_t milliseconds);
