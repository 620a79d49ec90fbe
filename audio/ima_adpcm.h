// IMA ADPCM: the camera's 4-bit audio, mono blocks of 256 bytes that decode to 505 samples.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kAdpcmBlockBytes = 256;
constexpr int kAdpcmBlockSamples = 505;  // the initial sample and one per 4-bit code

// Decodes one mono block (kAdpcmBlockBytes bytes: initial sample s16le, step index u16le,
// then 504 codes, low nibble first) into kAdpcmBlockSamples samples. A step index above 88
// is used as 88. Can't fail.
void ImaAdpcmDecodeBlock(const uint8_t* block, int16_t* samples);

// Encodes kAdpcmBlockSamples samples into one block, starting from *stepIndex (0..88) and
// leaving there the index the next block should start from. The block's initial sample is
// samples[0], as every encoder of this block layout writes it. Can't fail.
void ImaAdpcmEncodeBlock(const int16_t* samples, int* stepIndex, uint8_t* block);
