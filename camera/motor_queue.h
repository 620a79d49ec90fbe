// The camera's motors, moved without making the caller wait: each request joins a short queue
// that a helper of the control sends in order, one connection each, with the usual bounded
// waits. Works with video off and before Start, as the motor methods always have.
#pragma once
#include "state/control_state.h"

// Queues a motor command (kMotorUp .. kMotorCruise) and returns at once. Returns false when
// the command is dropped: an unknown direction, kMotorQueueSize requests already waiting
// (a line on stderr says so), or no thread could be had. Any thread.
bool MotorRequestPost(ControlState* state, int direction);

// Drops the requests still waiting; the one being sent finishes within its bounds and the
// helper ends. For a control its container has let go of. Any thread; can't fail.
void MotorRequestsDrop(ControlState* state);
