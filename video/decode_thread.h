// The decode and display thread of a control: takes each frame from the video queue,
// decodes it into the back display buffer, applies the picture settings, swaps it to the
// front, offers it to the recorder, measures the frame rate, paints it and gives the frame
// slot back. It also paces the decoder with a pause that grows while the queue is short
// and shrinks while frames pile up.
#pragma once
#include <cstdint>

#include "picture/filters.h"
#include "picture/picture_settings.h"

struct ControlState;
struct DecodePacing;

// The worker routine (started with StartWorker): runs until the stopping flag is set and
// returns 0.
unsigned DecodeDisplayThread(void* state);

// Benchmarks that weigh the 1 ms nap before the filters in a frame's delay: kept (the
// default) or left out, from the next frame on (the pacing pause has the decoder's sleep
// hook). Any thread.
void DecodeSetNapBeforeFiltersForTesting(bool nap);

// Frame-rate windows in milliseconds: short ones first so a rate shows soon after Start,
// then a long one (16 s) and 5 s windows from the eighth measurement on.
constexpr uint32_t kFrameRateWindows[10] = {500, 600, 800, 1000, 16000, 3200, 4000, 5000, 5000, 5000};

// One pacing step before a decode: moves the pause by one step towards the ceiling while
// the queue holds fewer frames than the target depth, and towards 0 while it holds more.
// windowLength is the running frame-rate window. Can't fail.
void DecodePacingStep(DecodePacing* pacing, uint32_t windowLength, uint32_t queued);
// The queue depth the pacing aims for: 5, or half the frames counted per second in the
// running window when that is over 10, at most 10. Can't fail.
int32_t DecodePacingTarget(const DecodePacing* pacing, uint32_t windowLength);

// Counts a shown frame at tick now; when the running window is over, writes "fps=%d" into
// the status text and starts the next window. windowIndex is the thread's own (0 at start).
void FrameRateStep(ControlState* state, uint32_t now, int* windowIndex);

// Turns a picture upside down by row order, through the flip area of the ControlState; the
// bytes within each row keep their order. Can't fail for sizes within the display buffer.
void FlipRows(ControlState* state, uint8_t* picture, int width, int height);

// Offers the front picture to the recorder's ring when a recording wants one (half a frame
// interval of the recording since the last offer, or frames owed) and the next slot is empty; when the ring takes JPEG, the camera's JPEG of
// frameSlot (the frame slot on screen) instead, without its information segment. Does
// nothing unless the recorder idle flag is 0 and the recorder state is 1.
void RecordOffer(ControlState* state, uint32_t now, const uint8_t* frameSlot = nullptr);
