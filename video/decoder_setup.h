// The decoder's storage for one control (its row table and a use of the decoder's
// process-wide tables), and the lock that serialises decoding, whose working state is
// process-wide.
#pragma once
#include "platform/sync.h"

struct ControlState;

// The process-wide decode lock, alive for the whole process. Can't fail.
CRITICAL_SECTION* DecodeLock();

// The Start/Stop step routine: with the stopping flag clear it acquires the decoder and
// allocates the control's 576-entry row table (the decoder working block); with the flag
// set it frees them, unless a worker still runs (then the last worker out calls
// DecoderStorageRelease). Without the storage the decode thread shows no pictures. Window
// thread, with no worker of this control running at Start.
void JpegDecoderSetup(ControlState* state);

// Frees the row table and releases the decoder. Caller holds state->lifetime->lock.
void DecoderStorageRelease(ControlState* state);
