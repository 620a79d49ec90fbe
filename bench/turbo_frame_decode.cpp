// CPU time of libjpeg-turbo's decode (tjDecompress2, fast upsampling, BGR bottom-up) of kv2cam's
// own frames, per frame: the yardstick of the many-cameras figure (bench/compare_grid.py).
// Usage: turbo_frame_decode [WIDTH HEIGHT [FRAMES]]   prints "turbo_decode_ms_per_frame X"
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "sim/frames.h"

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
    return 0;
}
