// Helpers of the codec tests: synthetic pictures, libjpeg-turbo as the oracle, and a
// bit-serial reference decoder written straight from the decoder's described arithmetic.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "jpeg_reference_decoder.h"

// A top-down BGR picture.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> bgr;
};

enum class Content { Photo, Noise, Flat, Saturated };
Picture MakePicture(int width, int height, Content content, uint32_t seed);

// libjpeg-turbo: compress a top-down BGR picture (sub: 422 or 420).
std::vector<uint8_t> TurboCompress(const Picture& p, int sub, int quality);
// libjpeg-turbo: decompress to top-down BGR; false when it refuses.
bool TurboDecompress(const std::vector<uint8_t>& jpeg, Picture& out, bool fastUpsample);

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// Finds the offset just after the SOS segment (the entropy data), or 0.
size_t EntropyStart(const std::vector<uint8_t>& jpeg);
