// The picture settings of a camera's settings table and the filter chain that applies them,
// in the decode thread's order. The bridge applies them the same way to a frame it serves.
#pragma once
#include <cstdint>

#include "jpeg/jpeg_decoder.h"
#include "state/control_state.h"
#include "picture/filters.h"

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

// True when, for these settings and camera model, the chain is the per-row pass alone (no
// smoothing, level stretch or white balance, which need the whole picture first), so that it
// can follow a decode band by band.
bool PictureSettingsByRows(const PictureSettings& settings, uint16_t cameraModel);
// Starts that pass on a picture (and resets the white balance as the chain does); the caller
// announces final rows to it and finishes it (see FilterBandPass).
void PictureSettingsBeginRows(FilterBandPass* pass, FilterContext* filters, const PictureSettings& settings,
                              uint8_t** rows, int width, int height);
// A decoder sink that hands the rows of a bottom-up decode to the pass as they are finished.
// Rows of a picture whose headers give another size than the pass's are left to the finish.
JpegRowsSink PictureSettingsRowsSink(FilterBandPass* pass);
