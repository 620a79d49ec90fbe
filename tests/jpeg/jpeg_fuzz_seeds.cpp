// Writes the seed frames of the decoder's fuzz target, made by our encoder, and a few
// PPM pictures that scripts/fuzz.sh turns into 4:2:0 and restart-marker frames with
// cjpeg. Keeps the repository free of binary seeds.
// usage: jpeg_fuzz_seeds SEED-DIR PPM-DIR
#include <cstdio>
#include <string>
#include <vector>

#include "jpeg/jpeg_encoder.h"

namespace {

// Smooth shading with some edges and noise; bottom-up rows, as the encoder takes them.
std::vector<uint8_t> Picture(int w, int h, unsigned seed) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
    unsigned s = seed * 2654435761u + 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                s = s * 1103515245u + 12345u;
                int v = (x * (4 + c) + y * (6 - c)) % 256 + static_cast<int>((s >> 16) % 9) - 4;
                if ((x / 7 + y / 5) % 4 == 0) v = 255 - v;
                px[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return px;
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SEED-DIR PPM-DIR\n", argv[0]);
        return 2;
    }
    const std::string seeds = argv[1], ppms = argv[2];
    const int sizes[][2] = {{16, 8}, {48, 32}, {33, 17}, {1, 1}, {64, 24}, {7, 40}};
    unsigned n = 0;
    for (const auto& sz : sizes) {
        const int w = sz[0], h = sz[1];
        const std::vector<uint8_t> px = Picture(w, h, ++n);
        std::vector<uint8_t> file;
        if (EncodeBitmapToJpeg(px.data(), w, h, file) != 1) return 1;
        const std::string name = std::to_string(w) + "x" + std::to_string(h);
        if (!Write(seeds + "/enc_" + name + ".jpg", file)) return 1;
        // PPM rows are top-down.
        std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        std::vector<uint8_t> ppm(head.begin(), head.end());
        for (int y = h - 1; y >= 0; --y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
                ppm.insert(ppm.end(), {p[2], p[1], p[0]});
            }
        if (!Write(ppms + "/" + name + ".ppm", ppm)) return 1;
    }
    return 0;
}
