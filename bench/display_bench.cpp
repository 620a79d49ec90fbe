// The display path of one frame against libjpeg-turbo's decode of the same frame, in one run:
// our decoder (no pacing pause), the default picture settings (brightness 45, contrast 60,
// saturation 65, sharpness 80) and the paint into a 640x480 headless window, with the text
// items a camera sends. Also each filter alone, and each piece of the path.
// Names are "<Group>/<Which>/<kind>"; compare_display.py prints the ratios.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "jpeg/jpeg_decoder.h"
#include "jpeg_test_util.h"
#include "platform/gdi.h"
#include "platform/ui.h"
#include "state/control_state.h"
#include "state/control_state.h"
#include "video/decode_thread.h"
#include "picture/filters.h"
#include "video/render.h"

namespace {

// Both the row table in Display, which holds one pointer per picture row, and the bitmap headers
// are sized from these, so kHeight must not exceed kRowTableEntries.
constexpr int kWidth = 640, kHeight = 480;

// This sleep hook returns at once, so the decoder's pacing pause adds nothing to the timings.
void NoSleep(int32_t) {}

// Each call builds its frame from the same arguments (seed 42, 4:2:2 subsampling, quality 80), so
// Display and DisplayTurbo decode frames made the same way.
std::vector<uint8_t> Frame() {
    return TurboCompress(MakePicture(kWidth, kHeight, Content::Photo, 42), 422, 80);
}

// A camera's four text items, as kv2cam sends them: a clock and the camera name on the
// first line, the link and motion words on the last.
void FillCameraInfo(uint8_t* info) {
    // Each item below is 34 bytes: a length byte, line, placement and colour, then the text with
    // no terminator of its own. The memset supplies the zeros after the text, so the 19-character
    // clock item fills 23 of its 34 bytes and the rest stay zero.
    std::memset(info, 0, kCameraInfoSize);
    const struct {
        const char* text;
        uint8_t line, placement, colour;
    } items[4] = {{"2026-12-12 15:49:25", 0, 0, 1}, {"kv2cam", 0, 1, 3}, {"LAN ok", 4, 0, 4}, {"MD on", 4, 1, 0}};
    for (int k = 0; k < 4; ++k) {
        uint8_t* item = info + 34 * k;
        item[0] = static_cast<uint8_t>(std::strlen(items[k].text));
        item[1] = items[k].line;
        item[2] = items[k].placement;
        item[3] = items[k].colour;
        std::memcpy(item + 4, items[k].text, item[0]);
    }
}

// A control record with a headless 640x480 window, the decoder's tables and a thread context,
// as the decode thread has them.
struct Display {
    // The add and release hooks are set to no-ops in the constructor, because the unique_ptr below
    // owns the state.
    ControlLifetime lifetime;
    std::unique_ptr<ControlState> state{new ControlState{}};
    HWND window = nullptr;
    HDC dc = nullptr;
    FilterContext filters;
    // These 64 zeroed bytes are handed to the state as its current frame slot.
    uint8_t slot[64]{};
    // Row i points into display buffer 0 at offset i * 640 * 3, so row 479 starts at byte 919680.
    // The decoder writes through this table and the filters work in place through it.
    uint8_t* rows[kRowTableEntries];
    // This member is initialised before the constructor body runs, so the Decode() call at the end
    // of the body already has the frame.
    std::vector<uint8_t> jpeg = Frame();

    Display() {
        lifetime.addReference = [](void*) {};
        lifetime.releaseReference = [](void*) {};
        ControlState* s = state.get();
        ControlStateConstruct(s, &lifetime);
        window = CreateWindowA("Static", nullptr, 0, 0, kWidth, kHeight, nullptr, nullptr);
        s->window = window;
        s->currentFrameSlot = slot;
        // Every text flag is switched on, so each paint also draws all the text items, and that
        // drawing is part of what is timed.
        for (auto& flag : s->showText) flag = 1;
        StatusTextSet(s, "fps=25");
        dc = GetDC(window);
        // The text colour, the transparent background and the COLORONCOLOR stretch mode are set
        // once here, so every Paint draws with the same DC state.
        SetTextColor(dc, 0x0000FF);
        SetBkMode(dc, TRANSPARENT);
        SetStretchBltMode(dc, COLORONCOLOR);
        GetClientRect(window, &s->statusRect);
        // The filter context is sized for the largest picture the filters accept, not just for
        // 640x480.
        FilterContextInit(&filters, kMaxPictureWidth * kMaxPictureHeight);
        // The decoder is acquired and given the no-pause hook here, and the destructor clears the
        // hook and then releases the decoder.
        JpegDecoderAcquire();
        JpegDecoderSetSleepHook(NoSleep);
        for (int b = 0; b < 2; ++b) {
            // Both bitmap slots get the same header: 24 bits per pixel and 640 * 480 * 3 = 921600
            // image bytes. Both also get the same frame record and the same four text items.
            BitmapInfoHeader& h = s->display->bitmap[b].info;
            h.size = 40;
            h.width = kWidth;
            h.height = kHeight;
            h.planes = 1;
            h.bitCount = 24;
            h.sizeImage = kWidth * kHeight * 3;
            s->display->frameRecord[b] = {uint32_t(jpeg.size()), 0, uint32_t(jpeg.size())};
            FillCameraInfo(s->display->cameraInfo[b]);
        }
        s->display->current = 0;
        for (int i = 0; i < kHeight; ++i) rows[i] = s->display->buffers[0] + size_t(i) * kWidth * 3;
        // One decode here leaves a picture in buffers[0]. PartPaint, PartChain and OneFilter rely
        // on it, because their loops never decode.
        Decode();
    }
    ~Display() {
        JpegDecoderSetSleepHook(nullptr);
        JpegDecoderRelease();
        FilterContextFree(&filters);
        ReleaseDC(window, dc);
        DestroyWindow(window);
    }
    void Decode() {
        JpegDecodeFrame(jpeg.data(), uint32_t(jpeg.size()), rows, kDisplayBufferSize, 1, 0);
    }
    // Only these four fields are set, and every other PictureSettings field keeps its default.
    static PictureSettings Defaults() {
        PictureSettings p;
        p.brightness = 45;
        p.contrast = 60;
        p.saturation = 65;
        p.sharpness = 80;
        return p;
    }
    // The filters change the rows in place, so repeated calls pile up on one picture unless the
    // buffer is decoded again or restored first.
    void Filter() { ApplyPictureSettings(&filters, Defaults(), 1, rows, kWidth, kHeight); }
    // The paint reads the picture through the control state, not through rows.
    void Paint() { RenderThreadPaint(state.get(), dc); }
};

// Every iteration runs decode, filter and paint in order. The decode rewrites the buffer, so the
// filter always starts from the unfiltered picture.
void DisplayOurs(benchmark::State& st) {
    Display d;
    for (auto _ : st) {
        d.Decode();
        d.Filter();
        d.Paint();
        benchmark::ClobberMemory();
    }
}

// The decoder handle is created and destroyed outside the loop. The output uses the same BGR
// bottom-up layout with a 1920-byte pitch that our path fills.
void DisplayTurbo(benchmark::State& st) {
    const std::vector<uint8_t> j = Frame();
    std::vector<uint8_t> out(kDisplayBufferSize);
    tjhandle h = tjInitDecompress();
    for (auto _ : st) {
        benchmark::DoNotOptimize(tjDecompress2(h, j.data(), j.size(), out.data(), kWidth, kWidth * 3, kHeight,
                                               TJPF_BGR, TJFLAG_BOTTOMUP));
        benchmark::ClobberMemory();
    }
    tjDestroy(h);
}

// The pieces of the display path, one at a time.
void PartDecode(benchmark::State& st) {
    Display d;
    for (auto _ : st) {
        d.Decode();
        benchmark::ClobberMemory();
    }
}
void PartPaint(benchmark::State& st) {
    Display d;
    // The picture is filtered once before timing, so each paint shows a filtered picture. Painting
    // leaves the buffer unchanged.
    d.Filter();
    for (auto _ : st) {
        d.Paint();
        benchmark::ClobberMemory();
    }
}
void PartChain(benchmark::State& st) {
    Display d;
    // A copy of the decoded picture is taken once. Each iteration copies it back with timing
    // paused, so only the filter chain is measured.
    const std::vector<uint8_t> decoded(d.state->display->buffers[0], d.state->display->buffers[0] + kWidth * kHeight * 3);
    for (auto _ : st) {
        st.PauseTiming();
        std::memcpy(d.state->display->buffers[0], decoded.data(), decoded.size());
        st.ResumeTiming();
        d.Filter();
        benchmark::ClobberMemory();
    }
}

// One filter on the decoded frame, restored before every run (outside the timing).
template <typename F>
void OneFilter(benchmark::State& st, F filter, FilterKernel kernel) {
    // The kernel is selected before Display is built, so an unsupported kernel skips the benchmark
    // without creating a window or acquiring the decoder.
    if (!FilterSelectKernel(kernel)) {
        st.SkipWithError("kernel not supported");
        return;
    }
    Display d;
    const std::vector<uint8_t> decoded(d.state->display->buffers[0], d.state->display->buffers[0] + kWidth * kHeight * 3);
    for (auto _ : st) {
        st.PauseTiming();
        std::memcpy(d.state->display->buffers[0], decoded.data(), decoded.size());
        st.ResumeTiming();
        filter(d);
        benchmark::ClobberMemory();
    }
    // The choice is put back to Auto so that later benchmarks in the same process start from the
    // default kernel.
    FilterSelectKernel(FilterKernel::Auto);
}

// The lambda runs during static initialisation, so every benchmark is registered before
// BENCHMARK_MAIN's main parses its arguments.
[[maybe_unused]] const bool kRegistered = [] {
    const std::string kind = "640x480_422";
    auto reg = [&](const std::string& name, auto fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMicrosecond);
    };
    reg("Display/Ours/" + kind, DisplayOurs);
    reg("Display/Turbo/" + kind, DisplayTurbo);
    reg("Part/Decode/" + kind, PartDecode);
    reg("Part/Chain/" + kind, PartChain);
    reg("Part/Paint/" + kind, PartPaint);

    using D = Display;
    const struct {
        const char* name;
        void (*run)(D&);
    } filters[] = {
        {"Sharpen80", [](D& d) { FilterSharpen(&d.filters, d.rows, kWidth, kHeight, 80); }},
        {"Saturation65", [](D& d) { FilterSaturation(d.rows, kWidth, kHeight, 65); }},
        {"BrightnessContrast45_60", [](D& d) { FilterBrightnessContrast(d.rows, kWidth, kHeight, 45, 60); }},
        {"WhiteBalance50", [](D& d) { FilterWhiteBalance(&d.filters.whiteBalance, d.rows, kWidth, kHeight, 50); }},
        {"LevelStretch", [](D& d) { FilterLevelStretch(d.rows, kWidth, kHeight, 10, 2, 14); }},
        {"Smooth20", [](D& d) { FilterSmooth(d.rows, kWidth, kHeight, 20); }},
        {"Smooth50", [](D& d) { FilterSmooth(d.rows, kWidth, kHeight, 50); }},
        {"Smooth80", [](D& d) { FilterSmooth(d.rows, kWidth, kHeight, 80); }},
    };
    for (const auto& f : filters) {
        // run is copied out of the loop variable so that each registered lambda keeps its own
        // function pointer.
        auto run = f.run;
        benchmark::RegisterBenchmark(("Filter/" + std::string(f.name) + "/" + kind).c_str(),
                                     [run](benchmark::State& st) { OneFilter(st, run, FilterKernel::Auto); })
            ->Unit(benchmark::kMicrosecond);
        // The portable row kernels, for the filters that have vector ones.
        if (std::string(f.name).rfind("Sharpen", 0) == 0 || std::string(f.name).rfind("Saturation", 0) == 0 ||
            std::string(f.name).rfind("Brightness", 0) == 0)
            benchmark::RegisterBenchmark(("FilterScalar/" + std::string(f.name) + "/" + kind).c_str(),
                                         [run](benchmark::State& st) { OneFilter(st, run, FilterKernel::Scalar); })
                ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
