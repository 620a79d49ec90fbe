// The decoder's storage for one control: its row table and its own decoder context, so that
// controls decode at the same time without waiting for each other.
#pragma once

struct ControlState;

// The Start/Stop step routine: with the stopping flag clear it makes the control's decoder
// context and its 576-entry row table (the decoder working block); with the flag set it frees
// them, unless a worker still runs (then the last worker out calls DecoderStorageRelease).
// Without the storage the decode thread shows no pictures. Window thread, with no worker of
// this control running at Start.
void JpegDecoderSetup(ControlState* state);

// Frees the row table and the decoder context. Caller holds state->lifetime->lock.
void DecoderStorageRelease(ControlState* state);
