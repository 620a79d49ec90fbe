// The recorder's cost per frame: one 704x576 frame written through AviWriteVideoFrame as IYUV
// (conversion, muxing, a write and a flush to a file in a temporary folder), against
// libswscale's bgr24 -> yuv420p conversion of the same frame alone; DIB writes for the cost of
// the file path without conversion. Fixed iteration counts keep the files (and the run) small.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/media/avi.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kWidth = 704, kHeight = 576;
constexpr int kFrames = 300;  // 180 MB of IYUV, 360 MB of DIB per run

std::vector<uint8_t> Picture() {
    std::vector<uint8_t> dib(static_cast<size_t>(kWidth) * kHeight * 3);
    uint32_t seed = 42;
    for (size_t i = 0; i < dib.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // A smooth gradient with noise on top, like a camera picture.
        dib[i] = static_cast<uint8_t>((i / 3 % kWidth) / 4 + (seed >> 28));
    }
    return dib;
}

std::string TempFile(const char* name) {
    const auto dir = std::filesystem::temp_directory_path() / ("avi_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

void WriteFrames(benchmark::State& state, AviVideoFormat format, const char* name) {
    const std::vector<uint8_t> dib = Picture();
    const std::string path = TempFile(name);
    AviOpenParams params;
    params.path = path.c_str();
    params.width = kWidth;
    params.height = kHeight;
    params.framesPerSecond = 25;
    params.format = format;
    AviWriter* writer = nullptr;
    if (AviOpen(params, &writer) != S_OK) {
        state.SkipWithError("AviOpen failed");
        return;
    }
    for (auto _ : state)
        if (AviWriteVideoFrame(writer, dib.data()) != S_OK) {
            state.SkipWithError("write failed");
            break;
        }
    state.counters["MB"] = static_cast<double>(AviBytesWritten(writer)) / 1e6;
    AviClose(writer);
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

void BM_AviWriteFrame_Iyuv(benchmark::State& state) { WriteFrames(state, AviVideoFormat::Iyuv, "iyuv.avi"); }
void BM_AviWriteFrame_Dib(benchmark::State& state) { WriteFrames(state, AviVideoFormat::Dib, "dib.avi"); }

// The conversion alone, set up as the writer does it (bottom-up rows, negative stride).
void BM_SwscaleBgr24ToYuv420p(benchmark::State& state) {
    const std::vector<uint8_t> dib = Picture();
    std::vector<uint8_t> yuv(static_cast<size_t>(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, kWidth, kHeight, 1)));
    SwsContext* scale = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                       SWS_BILINEAR, nullptr, nullptr, nullptr);
    uint8_t* planes[4];
    int strides[4];
    av_image_fill_arrays(planes, strides, yuv.data(), AV_PIX_FMT_YUV420P, kWidth, kHeight, 1);
    const int row = kWidth * 3;
    const uint8_t* source[1] = {dib.data() + static_cast<size_t>(row) * (kHeight - 1)};
    const int sourceStride[1] = {-row};
    for (auto _ : state) {
        sws_scale(scale, source, sourceStride, 0, kHeight, planes, strides);
        benchmark::DoNotOptimize(yuv.data());
    }
    sws_freeContext(scale);
}

}  // namespace

BENCHMARK(BM_AviWriteFrame_Iyuv)->Iterations(kFrames)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_AviWriteFrame_Dib)->Iterations(kFrames)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SwscaleBgr24ToYuv420p)->Iterations(kFrames)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK_MAIN();
