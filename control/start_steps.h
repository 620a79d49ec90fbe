// The Start/Stop step routines of a control, in their two orders. Each takes the state; the
// stopping flag says which way it runs: clear, it builds what it owns; set, it tears down
// what this control's Start built (as recorded in the lifetime).
#pragma once
#include <span>

struct ControlState;

using StartStep = void (*)(ControlState*);

// The steps in Start order and in Stop order. Window thread, no worker running at Start.
std::span<const StartStep> StartOrder();
std::span<const StartStep> StopOrder();

// Frees the three queues. Caller holds state->lifetime->lock.
void QueuesRelease(ControlState* state);
