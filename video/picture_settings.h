// The picture settings of a camera's settings table and the filter chain that applies them,
// in the decode thread's order. The bridge applies them the same way to a frame it serves.
#pragma once
#include <cstdint>

#include "state/control_state.h"
#include "video/filters.h"

// The picture settings as the decode thread applies them, with the neutral values for
// names missing from the table. awb is clamped to 0..100.
struct PictureSettings {
    int32_t brightness = 50, contrast = 50, saturation = 50;
    int32_t sharpness = 0, smooth = 0, awb = 0;
    int flips = 0;  // "rotate" entries with a non-zero value
};
PictureSettings PictureSettingsRead(ControlState* state);

// The filter chain on a picture, in the decode thread's order, for a camera model code.
void ApplyPictureSettings(FilterContext* filters, const PictureSettings& settings, uint16_t cameraModel,
                          uint8_t** rows, int width, int height);

