#include "video/picture_settings.h"

#include <cstring>

#include "state/settings_table.h"

// Collects the picture settings from a control's settings table. ApplyPictureSettings then runs
// the filter chain on decoded rows: smoothing, a fixed level stretch for model 5, white balance,
// and one combined pass for sharpening, saturation, brightness and contrast.
PictureSettings PictureSettingsRead(ControlState* s) {
    PictureSettings p;
    for (SettingsEntry& entry : s->settings) {
        const char* name = entry.name;
        int32_t value = SettingsValueGet(&entry);
        // strncmp makes "rotate", "awb", "brightness" and "saturation" match as prefixes. The
        // compare length reaches the terminator for "contrast", "sharpness" and "smooth", so those
        // must match exactly. A later entry overwrites an earlier one.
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

void ApplyPictureSettings(FilterContext* filters, const PictureSettings& p, uint16_t model, uint8_t** rows,
                          int width, int height) {
    if (p.smooth > 0) FilterSmooth(rows, width, height, p.smooth);
    int whiteBalance;
    // For model 5, awb 0..100 maps to a white-balance strength of 30..100 (awb 50 gives 65). Other
    // models use 0..50, where 50 is already the full correction.
    if (model == 5) {
        FilterLevelStretch(rows, width, height, 10, 2, 14);
        int scaled = p.awb * 70 / 100;
        whiteBalance = (scaled < 70 ? scaled : 70) + 30;
    } else {
        whiteBalance = p.awb / 2;
    }
    FilterWhiteBalance(&filters->whiteBalance, rows, width, height, whiteBalance);
    // Sharpening (when asked for), saturation, then brightness and contrast, in one pass.
    FilterSharpenSaturationBrightnessContrast(filters, rows, width, height, p.sharpness > 0 ? p.sharpness : 0,
                                              p.saturation, p.brightness, p.contrast);
}
