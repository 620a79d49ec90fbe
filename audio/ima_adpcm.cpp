#include "audio/ima_adpcm.h"

#include <algorithm>

namespace {

constexpr int16_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr int8_t kIndexChange[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// One decoding step: the difference is built from shifted steps, so each term truncates the
// way every IMA decoder in the field does; encoders rely on it to track the decoder exactly.
inline int Expand(int code, int* sample, int* index) {
    int step = kStepTable[*index];
    int diff = step >> 3;
    if (code & 1) diff += step >> 2;
    if (code & 2) diff += step >> 1;
    if (code & 4) diff += step;
    int value = (code & 8) ? *sample - diff : *sample + diff;
    *sample = std::clamp(value, -32768, 32767);
    *index = std::clamp(*index + kIndexChange[code], 0, 88);
    return *sample;
}

}  // namespace

void ImaAdpcmDecodeBlock(const uint8_t* block, int16_t* samples) {
    int sample = static_cast<int16_t>(block[0] | block[1] << 8);
    int index = std::min(block[2] | block[3] << 8, 88);
    samples[0] = static_cast<int16_t>(sample);
    int out = 1;
    for (int i = 4; i < kAdpcmBlockBytes; ++i) {
        samples[out++] = static_cast<int16_t>(Expand(block[i] & 0x0F, &sample, &index));
        samples[out++] = static_cast<int16_t>(Expand(block[i] >> 4, &sample, &index));
    }
}

void ImaAdpcmEncodeBlock(const int16_t* samples, int* stepIndex, uint8_t* block) {
    int sample = samples[0];
    int index = std::clamp(*stepIndex, 0, 88);
    block[0] = static_cast<uint8_t>(sample & 0xFF);
    block[1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
    block[2] = static_cast<uint8_t>(index);
    block[3] = 0;
    for (int i = 1; i < kAdpcmBlockSamples; ++i) {
        // Choose the code greedily from the difference, then let the decoder's own step move
        // the predictor, so encoder and decoder never drift apart.
        int step = kStepTable[index];
        int delta = samples[i] - sample;
        int code = 0;
        if (delta < 0) {
            code = 8;
            delta = -delta;
        }
        if (delta >= step) {
            code |= 4;
            delta -= step;
        }
        if (delta >= step >> 1) {
            code |= 2;
            delta -= step >> 1;
        }
        if (delta >= step >> 2) code |= 1;
        Expand(code, &sample, &index);
        uint8_t& byte = block[4 + (i - 1) / 2];
        if ((i - 1) % 2 == 0)
            byte = static_cast<uint8_t>(code);
        else
            byte = static_cast<uint8_t>(byte | code << 4);
    }
    *stepIndex = index;
}
