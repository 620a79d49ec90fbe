// Shared by the codec's fuzz targets: decodes one input with every pixel stage and with
// the reference decoder, and stops the run on the first difference. The output buffer is
// exactly `capacity` bytes on the heap, so the address sanitizer sees any write past it;
// bytes past the picture keep their guard value in the reference, so a write there
// shows up as a difference.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "jpeg/jpeg_decoder.h"
#include "jpeg_reference_decoder.h"

namespace fuzz {

// Big enough for 320 x 240 and anything of the same area; larger pictures are rejected
// by the size check, which is exercised too.
constexpr uint32_t kCapacity = 320 * 240 * 3;
constexpr uint8_t kGuard = 0xA5;

inline void NoSleep(int32_t) {}

// A frame with both quantisation tables and no picture data: decoded before every run
// so that tables left by an earlier input (they persist by design) cannot make a
// finding depend on the order of inputs.
inline std::vector<uint8_t> ResetFrame() {
    std::vector<uint8_t> f = {0xFF, 0xD8, 0xFF, 0xDB, 0, 132, 0};
    for (int k = 0; k < 64; ++k) f.push_back(static_cast<uint8_t>(1 + k % 13));
    f.push_back(1);
    for (int k = 0; k < 64; ++k) f.push_back(static_cast<uint8_t>(2 + k % 7));
    const uint8_t tail[] = {0xFF, 0xC0, 0, 17, 8, 0, 8, 0, 16, 3, 1, 0x21, 0, 2, 0x11, 1, 3, 0x11, 1,
                            0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0, 0xFF, 0xD9};
    f.insert(f.end(), tail, tail + sizeof tail);
    return f;
}

[[noreturn]] inline void Fail(const char* what, int kernel, int32_t got, int32_t want) {
    std::fprintf(stderr, "jpeg fuzz: %s (kernel %d, result %d, reference %d)\n", what, kernel, got, want);
    std::abort();
}

// Decodes `data` bottom-up or top-down on every kernel and compares with the reference.
inline void CheckDecode(const uint8_t* data, size_t size, bool bottomUp) {
    static const bool ready = [] {
        if (!JpegDecoderAcquire()) std::abort();
        JpegDecoderSetSleepHook(NoSleep);
        return true;
    }();
    (void)ready;
    static const std::vector<uint8_t> reset = ResetFrame();
    static uint8_t* const got = new uint8_t[kCapacity];
    static std::vector<uint8_t> want(kCapacity);
    if (size > UINT32_MAX) return;
    const uint32_t length = static_cast<uint32_t>(size);

    ReferenceDecoder ref;
    std::vector<uint8_t> scratch(16 * 8 * 3);
    ref.Decode(reset.data(), static_cast<uint32_t>(reset.size()), scratch.data(), static_cast<uint32_t>(scratch.size()), true);
    std::memset(want.data(), kGuard, kCapacity);
    const int32_t wantRc = ref.Decode(data, length, want.data(), kCapacity, bottomUp);

    const JpegKernel kernels[] = {JpegKernel::Scalar, JpegKernel::Avx2};
    for (JpegKernel k : kernels) {
        if (!JpegDecoderSelectKernel(k)) continue;
        uint8_t* rows[1] = {scratch.data()};
        if (JpegDecodeFrame(reset.data(), static_cast<uint32_t>(reset.size()), rows,
                            static_cast<uint32_t>(scratch.size()), 1, 0) != 0)
            Fail("the reset frame was refused", static_cast<int>(k), -1, 0);
        std::memset(got, kGuard, kCapacity);
        rows[0] = got;
        const int32_t rc = JpegDecodeFrame(data, length, rows, kCapacity, bottomUp ? 1 : 0, 0);
        if (rc != wantRc) Fail("result differs from the reference", static_cast<int>(k), rc, wantRc);
        if (std::memcmp(got, want.data(), kCapacity) != 0)
            Fail("pixels differ from the reference", static_cast<int>(k), rc, wantRc);
    }
}

}  // namespace fuzz
