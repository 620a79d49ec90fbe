// The IMA ADPCM decoder against sox, which nobody here wrote: sox encodes test sounds into
// 256-byte blocks and decodes them again; ours must give the same samples, one for one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/ima_adpcm.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The data chunk of a WAV file.
std::vector<uint8_t> WavData(const std::vector<uint8_t>& wav) {
    size_t pos = 12;
    while (pos + 8 <= wav.size()) {
        uint32_t size = wav[pos + 4] | wav[pos + 5] << 8 | wav[pos + 6] << 16 | uint32_t(wav[pos + 7]) << 24;
        if (std::memcmp(&wav[pos], "data", 4) == 0)
            return {wav.begin() + pos + 8, wav.begin() + std::min(wav.size(), pos + 8 + size)};
        pos += 8 + size + (size & 1);
    }
    return {};
}

bool HaveSox() { return std::system("sox --version > /dev/null 2>&1") == 0; }

struct SoxCase {
    const char* name;
    const char* synth;  // sox synth arguments (after the duration)
};

// A sweep (steps up and down), full-scale noise (clamping, step index at the top of its
// range), a square wave (big jumps), near-silence (index at the bottom).
const SoxCase kSoxCases[] = {
    {"sweep", "sine 100-5000"},
    {"noise", "whitenoise"},
    {"square", "square 300"},
    {"quiet", "sine 440 vol 0.0005"},
};

class AdpcmSox : public ::testing::TestWithParam<SoxCase> {};

TEST_P(AdpcmSox, DecodesLikeSox) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    const SoxCase& c = GetParam();
    fs::path dir = fs::temp_directory_path() / ("kv2_adpcm_" + std::to_string(::getpid()) + c.name);
    fs::create_directories(dir);
    std::string in = (dir / "in.wav").string(), ima = (dir / "ima.wav").string(),
                raw = (dir / "out.raw").string();
    // -D: no dither, so the same command gives the same data.
    std::string make = "sox -D -n -r 11025 -c 1 -b 16 '" + in + "' synth 3 " + c.synth + " 2>/dev/null && " +
                       "sox -D '" + in + "' -e ima-adpcm '" + ima + "' && " +
                       "sox -D '" + ima + "' -t raw -e signed-integer -b 16 -L '" + raw + "'";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;

    std::vector<uint8_t> wav = ReadFile(ima);
    ASSERT_GE(wav.size(), 40u);
    EXPECT_EQ(wav[32] | wav[33] << 8, kAdpcmBlockBytes) << "block align";
    EXPECT_EQ(wav[38] | wav[39] << 8, kAdpcmBlockSamples) << "samples per block";
    std::vector<uint8_t> data = WavData(wav);
    std::vector<uint8_t> soxBytes = ReadFile(raw);
    size_t blocks = data.size() / kAdpcmBlockBytes;
    ASSERT_GE(blocks, 60u);
    ASSERT_GE(soxBytes.size() / 2, blocks * kAdpcmBlockSamples);

    int16_t ours[kAdpcmBlockSamples];
    size_t mismatches = 0;
    for (size_t b = 0; b < blocks; ++b) {
        ImaAdpcmDecodeBlock(&data[b * kAdpcmBlockBytes], ours);
        for (int i = 0; i < kAdpcmBlockSamples; ++i) {
            size_t at = (b * kAdpcmBlockSamples + i) * 2;
            auto theirs = static_cast<int16_t>(soxBytes[at] | soxBytes[at + 1] << 8);
            if (ours[i] != theirs && mismatches++ < 5)
                ADD_FAILURE() << "block " << b << " sample " << i << ": ours " << ours[i] << ", sox " << theirs;
        }
    }
    EXPECT_EQ(mismatches, 0u);
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Sounds, AdpcmSox, ::testing::ValuesIn(kSoxCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<uint8_t> Block(int16_t initial, uint16_t index, uint8_t fill) {
    std::vector<uint8_t> b(kAdpcmBlockBytes, fill);
    b[0] = static_cast<uint8_t>(initial & 0xFF);
    b[1] = static_cast<uint8_t>((initial >> 8) & 0xFF);
    b[2] = static_cast<uint8_t>(index & 0xFF);
    b[3] = static_cast<uint8_t>(index >> 8);
    return b;
}

TEST(Adpcm, HeaderAndCodeOrder) {
    int16_t out[kAdpcmBlockSamples];
    // Low nibble first: code 0 leaves 0 (step 7 / 8 truncates to 0), then code 7 adds
    // 7/8 + 7/4 + 7/2 + 7 = 0 + 1 + 3 + 7.
    auto b = Block(0, 0, 0);
    b[4] = 0x70;
    ImaAdpcmDecodeBlock(b.data(), out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 11);

    // The initial sample is signed little-endian and comes out first.
    b = Block(-1234, 10, 0x88);
    ImaAdpcmDecodeBlock(b.data(), out);
    EXPECT_EQ(out[0], -1234);
}

TEST(Adpcm, StepIndexAbove88IsUsedAs88) {
    int16_t expected[kAdpcmBlockSamples], got[kAdpcmBlockSamples];
    ImaAdpcmDecodeBlock(Block(100, 88, 0x3C).data(), expected);
    for (uint16_t index : {89, 200, 0x0100, 0xFFFF}) {
        ImaAdpcmDecodeBlock(Block(100, index, 0x3C).data(), got);
        EXPECT_EQ(std::memcmp(expected, got, sizeof got), 0) << "index " << index;
    }
}

TEST(Adpcm, SamplesClampAtTheEnds) {
    int16_t out[kAdpcmBlockSamples];
    ImaAdpcmDecodeBlock(Block(32000, 88, 0x77).data(), out);  // largest steps up
    for (int i = 1; i < kAdpcmBlockSamples; ++i) ASSERT_EQ(out[i], 32767) << i;
    ImaAdpcmDecodeBlock(Block(-32000, 88, 0xFF).data(), out);  // largest steps down
    for (int i = 1; i < kAdpcmBlockSamples; ++i) ASSERT_EQ(out[i], -32768) << i;
}

// kv2cam's encoder: what it sends must decode close to the sound it was given, and the step
// index it hands on keeps consecutive blocks continuous.
TEST(Adpcm, EncoderTracksTheSound) {
    const double kPi = 3.14159265358979323846;
    std::vector<int16_t> sound(20 * kAdpcmBlockSamples);
    for (size_t i = 0; i < sound.size(); ++i)
        sound[i] = static_cast<int16_t>(9000 * std::sin(2 * kPi * 440 * i / 11025.0) +
                                        3000 * std::sin(2 * kPi * 2900 * i / 11025.0));
    int index = 0;
    double signal = 0, noise = 0;
    uint8_t block[kAdpcmBlockBytes];
    int16_t out[kAdpcmBlockSamples];
    for (size_t b = 0; b < 20; ++b) {
        ImaAdpcmEncodeBlock(&sound[b * kAdpcmBlockSamples], &index, block);
        EXPECT_LE(block[2], 88);
        ImaAdpcmDecodeBlock(block, out);
        for (int i = 0; i < kAdpcmBlockSamples; ++i) {
            double s = sound[b * kAdpcmBlockSamples + i];
            signal += s * s;
            noise += (s - out[i]) * (s - out[i]);
        }
    }
    EXPECT_GT(10 * std::log10(signal / noise), 20.0) << "signal to noise, dB";
}

}  // namespace
