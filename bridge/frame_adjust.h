// frame.jpg?adjust=1: the newest frame with the camera's image settings applied the way the
// viewer applies them (rotate, smoothing, white balance, sharpening, saturation, brightness
// and contrast), through our decoder and encoder. The settings come from the camera's
// settings file when there is one (read, never written) and are the viewer's defaults when
// there is none.
#pragma once
#include <cstdint>
#include <vector>

#include "bridge/bridge_frame.h"

struct CameraFeed;
struct FrameAdjustContext;

// Decodes frame, applies the settings and encodes the result into *jpeg. Returns false when
// the frame does not decode, memory cannot be had or the picture cannot be encoded. One
// adjustment per camera runs at a time (the white balance carries from one to the next, as
// it does from frame to frame in the viewer); the feed's context is made on first use. Any thread.
bool FrameAdjust(CameraFeed* feed, const BridgeFrame& frame, std::vector<uint8_t>* jpeg);
// Frees the context made by FrameAdjust; null does nothing.
void FrameAdjustContextFree(FrameAdjustContext* context);
