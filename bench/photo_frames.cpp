// Writes photo-like 4:2:2 JPEG frames into a folder, for kv2cam --frames: a camera showing a
// real scene costs a decoder more than kv2cam's flat test pattern, and the many-cameras
// figure (bench/compare_grid.py) is given for both.
// Usage: photo_frames FOLDER [COUNT [WIDTH HEIGHT [QUALITY]]]   (default 8 frames, 640x480, 80)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "jpeg_test_util.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: photo_frames FOLDER [COUNT [WIDTH HEIGHT [QUALITY]]]\n");
        return 2;
    }
    const std::string folder = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 8;
    const int width = argc > 4 ? std::atoi(argv[3]) : 640, height = argc > 4 ? std::atoi(argv[4]) : 480;
    const int quality = argc > 5 ? std::atoi(argv[5]) : 80;
    if (count < 1 || count > 1000 || width < 16 || width > 4096 || height < 16 || height > 4096 || quality < 1 ||
        quality > 100) {
        std::fprintf(stderr, "photo_frames: COUNT 1..1000, sizes 16..4096, QUALITY 1..100\n");
        return 2;
    }
    for (int i = 0; i < count; ++i) {
        const std::vector<uint8_t> jpeg = TurboCompress(MakePicture(width, height, Content::Photo, 100 + i), 422, quality);
        char name[32];
        std::snprintf(name, sizeof name, "/frame%03d.jpg", i);
        const std::string path = folder + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(jpeg.data(), 1, jpeg.size(), f) != jpeg.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "photo_frames: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
