// The spoken phrase kv2cam serves as audio with the phrase source.
#pragma once
#include <cstdint>
#include <vector>

// The phrase as 11025 Hz mono samples, a short pause included. Can't fail.
std::vector<int16_t> AudioPhraseSamples();
