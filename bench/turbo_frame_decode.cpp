// CPU time of libjpeg-turbo's decode (tjDecompress2, fast upsampling, BGR bottom-up) of kv2cam's
// own frames, per frame: the yardstick of the many-cameras figure (bench/compare_grid.py).
// Beside it, on the same frames and thread, our decode and our decode followed by the
// picture filters at a control's default settings, which show how much of the viewer's
// cost per frame is the per-pixel work alone.
// Usage: turbo_frame_decode [WIDTH HEIGHT [FRAMES [PICTURES]]]   (PICTURES as kv2cam --frames)
//   prints "turbo_decode_ms_per_frame X", "ours_decode_ms_per_frame X" and
//   "ours_decode_filters_ms_per_frame X"
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "jpeg/jpeg_decoder.h"
#include "sim/frames.h"
#include "state/settings_table.h"
#include "picture/filters.h"
#include "picture/picture_settings.h"

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions o;
    o.width = argc > 2 ? std::atoi(argv[1]) : 640;
    o.height = argc > 2 ? std::atoi(argv[2]) : 480;
    const int frames = argc > 3 ? std::atoi(argv[3]) : 1000;
    if (argc > 4) o.frames = argv[4];  // kv2cam's --frames: a folder of JPEG files or an MJPEG file
    std::string error;
    auto source = SimFrameSource::Open(o, &error);
    if (!source) {
        std::fprintf(stderr, "turbo_frame_decode: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::shared_ptr<const SimPicture>> pictures;
    for (size_t i = 0; i < source->Count(); ++i) pictures.push_back(source->Get(i));
    tjhandle tj = tjInitDecompress();
    std::vector<unsigned char> out(size_t(o.width) * o.height * 3);
    const double start = CpuSeconds();
    for (int i = 0; i < frames; ++i) {
        const SimPicture& p = *pictures[size_t(i) % pictures.size()];
        if (tjDecompress2(tj, p.payload.data(), p.payload.size(), out.data(), o.width, 0, o.height, TJPF_BGR,
                          TJFLAG_FASTUPSAMPLE | TJFLAG_BOTTOMUP) != 0) {
            std::fprintf(stderr, "turbo_frame_decode: %s\n", tjGetErrorStr2(tj));
            return 1;
        }
    }
    const double seconds = CpuSeconds() - start;
    tjDestroy(tj);
    std::printf("turbo_decode_ms_per_frame %.4f\n", seconds * 1000 / frames);

    // The settings a new control starts with, read the way the decode thread reads them.
    PictureSettings settings;
    for (const char* key : {"brightness=", "contrast=", "saturation=", "sharpness="}) {
        const char* at = std::strstr(kSettingsDefaultText, key);
        const int value = at ? std::atoi(at + std::strlen(key)) : 50;
        if (key[0] == 'b') settings.brightness = value;
        else if (key[1] == 'o') settings.contrast = value;
        else if (key[1] == 'a') settings.saturation = value;
        else settings.sharpness = value;
    }
    JpegDecoder* decoder = JpegDecoderCreate();
    FilterContext filters{};
    if (!decoder || !FilterContextInit(&filters, uint32_t(o.width) * uint32_t(o.height))) {
        std::fprintf(stderr, "turbo_frame_decode: out of memory\n");
        return 1;
    }
    std::vector<uint8_t*> rows(size_t(o.height));
    for (int r = 0; r < o.height; ++r) rows[size_t(r)] = out.data() + size_t(r) * size_t(o.width) * 3;
    for (const bool filtered : {false, true}) {
        const double from = CpuSeconds();
        for (int i = 0; i < frames; ++i) {
            const SimPicture& p = *pictures[size_t(i) % pictures.size()];
            // As the decode thread does: the filters follow the decode band by band.
            FilterBandPass pass;
            const JpegRowsSink sink = PictureSettingsRowsSink(&pass);
            if (filtered) PictureSettingsBeginRows(&pass, &filters, settings, rows.data(), o.width, o.height);
            if (JpegDecodeFrameWith(decoder, p.payload.data(), uint32_t(p.payload.size()), rows.data(),
                                    uint32_t(out.size()), 1, 0, filtered ? &sink : nullptr) != 0) {
                std::fprintf(stderr, "turbo_frame_decode: our decoder refused a frame\n");
                return 1;
            }
            if (filtered) FilterBandFinish(&pass);
        }
        std::printf("%s_ms_per_frame %.4f\n", filtered ? "ours_decode_filters" : "ours_decode",
                    (CpuSeconds() - from) * 1000 / frames);
    }
    FilterContextFree(&filters);
    JpegDecoderDestroy(decoder);
    return 0;
}
