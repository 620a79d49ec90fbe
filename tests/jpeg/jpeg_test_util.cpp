/*
 * Generates synthetic BGR test pictures, round-trips them through libjpeg-turbo, scores the result
 * by PSNR and finds where a JPEG's entropy-coded data begins. A picture from MakePicture goes to
 * TurboCompress, its bytes go to TurboDecompress, and Psnr compares the two bgr buffers. Each
 * turbo call makes and destroys its own handle, so no state is shared between calls.
 */
#include "jpeg_test_util.h"

#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <random>


Picture MakePicture(int width, int height, Content content, uint32_t seed) {
    // Pixels are stored row-major at three bytes each, so pixel (x, y) starts at (y * width + x) *
    // 3.
    Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> byte(0, 255), small(-6, 6);
    // The seed also varies the shading frequencies: seed 10 gives f1 = 0.01 + 3 * 0.004 = 0.022
    // and f2 = 0.02 + 0 * 0.003 = 0.02.
    const double f1 = 0.01 + (seed % 7) * 0.004, f2 = 0.02 + (seed % 5) * 0.003;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int grain = small(rng);  // sensor noise is mostly in brightness
            uint8_t* px = &p.bgr[(static_cast<size_t>(y) * width + x) * 3];
            for (int c = 0; c < 3; ++c) {
                int v = 0;
                switch (content) {
                    case Content::Noise: v = byte(rng); break;
                    case Content::Flat: v = 128; break;
                    case Content::Saturated:
                        v = ((x / 13 + y / 11 + c) % 3 == 0) ? 255 : ((x * 7 + y * 3 + c * 50) & 255);
                        break;
                    case Content::Photo: {
                        // Smooth shading, a few soft-edged shapes and a little sensor noise.
                        double s = 128 + 45 * std::sin(x * f1 + c) * std::cos(y * f2 - c * 0.7) +
                                   20 * std::sin((x + y) * 0.05 + c * 2);
                        const double dx = x - width * 0.6, dy = y - height * 0.4;
                        // A disc of radius width / 4, centred at (0.6 width, 0.4 height), lifts
                        // channels 0, 1 and 2 by 25, 13 and 1.
                        if (dx * dx + dy * dy < (width * width) / 16.0) s += 25 - 12 * c;
                        if ((x / 40 + y / 30) % 5 == 0) s -= 20;
                        v = static_cast<int>(s) + grain;
                        break;
                    }
                }
                // Every content is clamped to 0..255 before it is stored, because Photo shading
                // plus grain can leave that range.
                px[c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    }
    return p;
}

std::vector<uint8_t> TurboCompress(const Picture& p, int sub, int quality) {
    tjhandle h = tjInitCompress();
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    const int r = tjCompress2(h, p.bgr.data(), p.width, p.width * 3, p.height, TJPF_BGR, &buf,
                              &size, sub == 420 ? TJSAMP_420 : TJSAMP_422, quality, 0);
    std::vector<uint8_t> out;
    // A nonzero status yields an empty vector; any sub other than 420 compresses as 4:2:2.
    if (r == 0) out.assign(buf, buf + size);
    tjFree(buf);
    tjDestroy(h);
    return out;
}

bool TurboDecompress(const std::vector<uint8_t>& jpeg, Picture& out, bool fastUpsample) {
    tjhandle h = tjInitDecompress();
    int w = 0, hh = 0, sub = 0, cs = 0;
    bool ok = tjDecompressHeader3(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w,
                                  &hh, &sub, &cs) == 0;
    if (ok) {
        out.width = w;
        out.height = hh;
        out.bgr.assign(static_cast<size_t>(w) * hh * 3, 0);
        ok = tjDecompress2(h, jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                           out.bgr.data(), w, w * 3, hh, TJPF_BGR,
                           fastUpsample ? TJFLAG_FASTUPSAMPLE : 0) == 0;
    }
    tjDestroy(h);
    return ok;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    // Identical buffers return a fixed 99 instead of dividing by zero; a mean squared error of 1
    // gives 10 * log10(65025), about 48.1.
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (se / a.size()));
}

size_t EntropyStart(const std::vector<uint8_t>& j) {
    // Starts past the two-byte start marker and hops from segment to segment using each segment's
    // big-endian length, which counts its own two bytes. A byte other than 0xFF where a marker
    // should be, or running out of data, gives 0. An SOS segment at offset 100 with length 12
    // yields 114.
    for (size_t i = 2; i + 3 < j.size();) {
        if (j[i] != 0xFF) return 0;
        const size_t len = (size_t{j[i + 2]} << 8) | j[i + 3];
        if (j[i + 1] == 0xDA) return i + 2 + len;
        i += 2 + len;
    }
    return 0;
}
