// What every libFuzzer target of ours shares: a check that aborts with the failed condition
// (libFuzzer keeps the input as a finding), and seeds made at run time. A target defines
// FuzzSeeds(); scripts/fuzz.sh sets KV2_FUZZ_SEEDS to the corpus folder, and the target
// writes its seeds there before fuzzing starts, so the repository holds no binary seeds.
// Include from one file per target only.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define FUZZ_CHECK(condition)                                                              \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

// The target's seed inputs. Defined by each target.
std::vector<std::string> FuzzSeeds();

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* folder = std::getenv("KV2_FUZZ_SEEDS");
    if (!folder || !*folder) return 0;
    const std::vector<std::string> seeds = FuzzSeeds();
    for (size_t i = 0; i < seeds.size(); ++i) {
        const std::string path = std::string(folder) + "/seed" + std::to_string(i);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) continue;  // a folder that cannot take them leaves the target to start empty
        std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
        std::fclose(f);
    }
    return 0;
}
