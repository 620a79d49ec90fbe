// Decoder and encoder against libjpeg-turbo on the same frames in the same run.
// Names are "<Which>/<kind>" with Which = Ours, OursScalar, Turbo or TurboFast (fast chroma
// upsampling); compare_jpeg.py prints the ratios.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <string>
#include <vector>

#include "jpeg/jpeg_decoder.h"
#include "jpeg/jpeg_encoder.h"
#include "jpeg/jpeg_encoder_kernels.h"
#include "jpeg_test_util.h"

namespace {

// sub is the subsampling value passed to TurboCompress, either 422 or 420.
struct Kind {
    const char* name;
    int w, h, sub, quality;
};
// Each of the eight kinds is registered four times below, which makes 32 decode benchmarks next to
// the 3 encode ones.
const Kind kKinds[] = {
    {"640x480_422_q75", 640, 480, 422, 75}, {"640x480_422_q90", 640, 480, 422, 90},
    {"640x480_422_q95", 640, 480, 422, 95}, {"704x576_420_q75", 704, 576, 420, 75},
    {"704x576_420_q90", 704, 576, 420, 90}, {"704x576_420_q95", 704, 576, 420, 95},
    {"320x240_422_q75", 320, 240, 422, 75}, {"320x240_422_q95", 320, 240, 422, 95},
};

void NoSleep(int32_t) {}

void DecodeOurs(benchmark::State& st, const Kind k, JpegKernel kernel) {
    const std::vector<uint8_t> j = TurboCompress(MakePicture(k.w, k.h, Content::Photo, 42), k.sub, k.quality);
    // The buffer is sized for the largest kind, whose 704 * 576 * 3 = 1216512 bytes fit in it. The
    // decoder is given a one-entry row table that points at the start of the buffer.
    std::vector<uint8_t> out(1244160);
    uint8_t* rows[1] = {out.data()};
    JpegDecoderAcquire();
    JpegDecoderSetSleepHook(NoSleep);
    // After SkipWithError the benchmark loop does not run, but the kernel reset and the decoder
    // release below still happen.
    if (!JpegDecoderSelectKernel(kernel)) st.SkipWithError("kernel not supported");
    for (auto _ : st) {
        benchmark::DoNotOptimize(JpegDecodeFrame(j.data(), uint32_t(j.size()), rows, uint32_t(out.size()), 1, 0));
        benchmark::ClobberMemory();
    }
    // The kernel is put back to Auto so that the next decode benchmark starts from the default
    // selection.
    JpegDecoderSelectKernel(JpegKernel::Auto);
    JpegDecoderRelease();
}

// flags: 0 (libjpeg-turbo's default, smooth chroma upsampling) or TJFLAG_FASTUPSAMPLE (chroma
// replicated, as ours does).
void DecodeTurbo(benchmark::State& st, const Kind k, int flags) {
    const std::vector<uint8_t> j = TurboCompress(MakePicture(k.w, k.h, Content::Photo, 42), k.sub, k.quality);
    std::vector<uint8_t> out(1244160);
    tjhandle h = tjInitDecompress();
    for (auto _ : st) {
        benchmark::DoNotOptimize(tjDecompress2(h, j.data(), j.size(), out.data(), k.w, k.w * 3, k.h,
                                               TJPF_BGR, TJFLAG_BOTTOMUP | flags));
        benchmark::ClobberMemory();
    }
    tjDestroy(h);
}

void EncodeOurs(benchmark::State& st) {
    const Picture p = MakePicture(640, 480, Content::Photo, 42);
    std::vector<uint8_t> file;
    for (auto _ : st) {
        // The file vector is reused across iterations, so each iteration after the first writes
        // into storage that is already allocated.
        benchmark::DoNotOptimize(EncodeBitmapToJpeg(p.bgr.data(), 640, 480, file));
    }
}

// The portable pixel stage, as on processors without AVX2.
void EncodeOursPortable(benchmark::State& st) {
    const Picture p = MakePicture(640, 480, Content::Photo, 42);
    std::vector<uint8_t> entropy, file;
    for (auto _ : st) {
        // The encode runs in two steps: the entropy-coded data and its length n from the first
        // call are passed to JpegAssembleFile, which builds the file.
        const int32_t n = JpegEncodeImageWith(JpegEncodeKernel::Portable, p.bgr.data(), 640, 480, entropy);
        benchmark::DoNotOptimize(JpegAssembleFile(entropy.data(), 640, 480, n, file));
    }
}

void EncodeTurbo(benchmark::State& st) {
    const Picture p = MakePicture(640, 480, Content::Photo, 42);
    tjhandle h = tjInitCompress();
    // The buffer is allocated once at the worst-case size for this picture. TJFLAG_NOREALLOC makes
    // tjCompress2 write into it instead of reallocating.
    unsigned char* buf = tjAlloc(int(tjBufSize(640, 480, TJSAMP_422)));
    for (auto _ : st) {
        // size is reset before every call because tjCompress2 replaces it with the compressed
        // length.
        unsigned long size = tjBufSize(640, 480, TJSAMP_422);
        benchmark::DoNotOptimize(tjCompress2(h, p.bgr.data(), 640, 640 * 3, 480, TJPF_BGR, &buf, &size,
                                             TJSAMP_422, 95, TJFLAG_NOREALLOC | TJFLAG_BOTTOMUP));
    }
    tjFree(buf);
    tjDestroy(h);
}

// All 35 benchmarks are registered during static initialisation, before main runs.
[[maybe_unused]] const bool kRegistered = [] {
    for (const Kind& k : kKinds) {
        benchmark::RegisterBenchmark((std::string("Decode/Ours/") + k.name).c_str(), DecodeOurs, k, JpegKernel::Auto)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("Decode/OursScalar/") + k.name).c_str(), DecodeOurs, k, JpegKernel::Scalar)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("Decode/Turbo/") + k.name).c_str(), DecodeTurbo, k, 0)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("Decode/TurboFast/") + k.name).c_str(), DecodeTurbo, k,
                                     TJFLAG_FASTUPSAMPLE)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("Encode/Ours/640x480_422", EncodeOurs)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Encode/OursScalar/640x480_422", EncodeOursPortable)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Encode/Turbo/640x480_422", EncodeTurbo)->Unit(benchmark::kMicrosecond);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
