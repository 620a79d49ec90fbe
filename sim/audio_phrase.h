// The spoken phrase kv2cam serves as audio with the phrase source.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The phrase as 11025 Hz mono samples with a short pause after it, spoken by espeak-ng.
// Empty, with *error set, when the phrase cannot be made.
std::vector<int16_t> AudioPhraseSamples(std::string* error);
