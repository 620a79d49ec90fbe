#include "bridge/frame_adjust.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "bridge/camera_feed.h"
#include "jpeg/jpeg_decoder.h"
#include "jpeg/jpeg_encoder.h"
#include "platform/files.h"
#include "state/camera_paths.h"
#include "state/settings_table.h"
#include "picture/filters.h"
#include "picture/picture_settings.h"

struct FrameAdjustContext {
    JpegDecoder* decoder = nullptr;
    FilterContext filters;
    std::vector<uint8_t> picture, flip;
    uint8_t* rows[kMaxPictureHeight] = {};
};

namespace {

constexpr size_t kFileReadLimit = 10143;  // as much of the file as the viewer reads

// The camera's settings into the feed's table: its file's values first, then the defaults
// for keys it lacks, as the viewer's load does; only the defaults without a file.
void ReadSettings(CameraFeed* feed) {
    ControlState* s = feed->state.get();
    char id[sizeof s->cameraId], fileId[sizeof s->cameraId];
    CameraIdGet(s, id, sizeof id);
    CameraIdForFileName(id, fileId, sizeof fileId);
    const std::string path = std::string("c:\\tmp\\webcam\\") + fileId + "index";
    static_assert(kFileReadLimit + sizeof kSettingsDefaultText <= 10240);
    std::vector<char> text(10240, '\0');
    if (FILE* f = FileOpen(path.c_str(), "rb")) {
        size_t n = std::fread(text.data(), 1, kFileReadLimit, f);
        text[n] = '\0';
        std::fclose(f);
    }
    std::strcat(text.data(), kSettingsDefaultText);
    SettingsParse(s, text.data());
}

// The viewer's filter chain, in its order, on a bottom-up picture.
void ApplySettings(CameraFeed* feed, FrameAdjustContext* c, int width, int height, uint8_t model) {
    const PictureSettings p = PictureSettingsRead(feed->state.get());
    const size_t row = static_cast<size_t>(width) * 3;
    // "rotate" turns the picture upside down by row order; every non-zero entry flips once.
    for (int i = 0; i < p.flips; ++i) {
        c->flip.resize(row * height);
        for (int r = 0; r < height; ++r) std::memcpy(c->flip.data() + (height - 1 - r) * row, c->rows[r], row);
        std::memcpy(c->picture.data(), c->flip.data(), row * height);
    }
    ApplyPictureSettings(&c->filters, p, model, c->rows, width, height);
}

}  // namespace

bool FrameAdjust(CameraFeed* feed, const BridgeFrame& frame, std::vector<uint8_t>* jpeg) {
    std::lock_guard lock(feed->adjustLock);
    if (!feed->adjust) {
        auto* c = new (std::nothrow) FrameAdjustContext;
        if (!c) return false;
        c->decoder = JpegDecoderCreate();
        if (!c->decoder) {
            delete c;
            return false;
        }
        FilterContextInit(&c->filters, kMaxPictureWidth * kMaxPictureHeight);  // without it: no sharpening
        c->picture.resize(kDisplayBufferSize);
        feed->adjust = c;
    }
    FrameAdjustContext* c = feed->adjust;
    const int width = frame.width, height = frame.height;  // within 720 x 576 (checked when built)
    for (int i = 0; i < height; ++i) c->rows[i] = c->picture.data() + static_cast<size_t>(i) * width * 3;
    if (JpegDecodeFrameWith(c->decoder, frame.Jpeg(), frame.jpegLength, c->rows, kDisplayBufferSize, 1, 0) != 0)
        return false;
    ReadSettings(feed);
    uint8_t model = frame.cameraModel;
    if (width >= 640 && height == 240) model = 8;  // half-height pictures, as the viewer takes them
    ApplySettings(feed, c, width, height, model);
    return EncodeBitmapToJpeg(c->picture.data(), width, height, *jpeg) == 1;
}

void FrameAdjustContextFree(FrameAdjustContext* c) {
    if (!c) return;
    JpegDecoderDestroy(c->decoder);
    FilterContextFree(&c->filters);
    delete c;
}
