/*
 * Turns a camera's settings table into PictureSettings and runs the filter chain on a decoded
 * picture. The chain can run either over the whole picture at once or, when PictureSettingsByRows
 * allows it, as a band pass fed row by row by a decoder sink. WhiteBalanceStrength is shared by
 * both paths, so they agree on when white balance runs.
 */
#include "picture/picture_settings.h"

#include <cstring>

#include "state/settings_table.h"

PictureSettings PictureSettingsRead(ControlState* s) {
    PictureSettings p;
    for (SettingsEntry& entry : s->settings) {
        const char* name = entry.name;
        int32_t value = SettingsValueGet(&entry);
        // Most names are matched as prefixes, but for "smooth", "contrast" and "sharpness" the
        // count reaches the terminator, so those names must match exactly.
        if (std::strncmp(name, "rotate", 6) == 0) {
            if (value != 0) ++p.flips;
        } else if (std::strncmp(name, "brightness", 10) == 0) {
            p.brightness = value;
        } else if (std::strncmp(name, "saturation", 10) == 0) {
            p.saturation = value;
        } else if (std::strncmp(name, "contrast", 10) == 0) {
            p.contrast = value;
        } else if (std::strncmp(name, "sharpness", 10) == 0) {
            p.sharpness = value;
        } else if (std::strncmp(name, "smooth", 10) == 0) {
            p.smooth = value < 1 ? 0 : value;
        } else if (std::strncmp(name, "awb", 3) == 0) {
            // A negative value would wrap the filter's unsigned strength.
            p.awb = value < 0 ? 0 : (value > 100 ? 100 : value);
        }
    }
    return p;
}

namespace {

int WhiteBalanceStrength(const PictureSettings& p, uint16_t model) {
    // For model 5, 30 plus 70% of awb, e.g. awb 50 gives 35 + 30 = 65. For other models awb 0 or 1
    // gives 0.
    if (model != 5) return p.awb / 2;
    const int scaled = p.awb * 70 / 100;
    return (scaled < 70 ? scaled : 70) + 30;
}

}  // namespace

void ApplyPictureSettings(FilterContext* filters, const PictureSettings& p, uint16_t model, uint8_t** rows,
                          int width, int height) {
    if (p.smooth > 0) FilterSmooth(rows, width, height, p.smooth);
    if (model == 5) FilterLevelStretch(rows, width, height, 10, 2, 14);
    FilterWhiteBalance(&filters->whiteBalance, rows, width, height, WhiteBalanceStrength(p, model));
    // Sharpening (when asked for), saturation, then brightness and contrast, in one pass.
    FilterSharpenSaturationBrightnessContrast(filters, rows, width, height, p.sharpness > 0 ? p.sharpness : 0,
                                              p.saturation, p.brightness, p.contrast);
}

bool PictureSettingsByRows(const PictureSettings& p, uint16_t model) {
    // Model 5 always needs the whole-picture level stretch and a white balance strength of at
    // least 30.
    return p.smooth <= 0 && model != 5 && WhiteBalanceStrength(p, model) == 0;
}

void PictureSettingsBeginRows(FilterBandPass* pass, FilterContext* filters, const PictureSettings& p,
                              uint8_t** rows, int width, int height) {
    FilterWhiteBalance(&filters->whiteBalance, rows, width, height, 0);  // resets; leaves the picture
    FilterBandBegin(pass, filters, rows, width, height, p.sharpness > 0 ? p.sharpness : 0, p.saturation,
                    p.brightness, p.contrast);
}

JpegRowsSink PictureSettingsRowsSink(FilterBandPass* pass) {
    return {[](void* context, int width, int height, int rowsFromTop) {
                auto* band = static_cast<FilterBandPass*>(context);
                // Size checks keep rows from a picture of another size out of the pass. With
                // height 480 and rowsFromTop 400, 80 is passed.
                if (width == band->width && height == band->height) FilterBandRowsFinal(band, height - rowsFromTop);
            },
            pass};
}
