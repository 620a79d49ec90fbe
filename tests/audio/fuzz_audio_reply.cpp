// libFuzzer target: any datagram as the camera's audio reply. The sorting must match the
// link's rules (read the simple way, below); a whole reply must decode to exactly the samples
// of the reference IMA ADPCM decoder written here, and nothing may be written past the
// block's 4,040 sample bytes, neither in its 4,048 nor outside them (the block is a heap
// allocation of exactly that size, so ASan sees the end).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_reply.h"
#include "audio/ima_adpcm.h"
#include "state/audio_state.h"
#include "state/control_state.h"
#include "support/fuzz_support.h"

namespace {

// IMA ADPCM as the Interactive Multimedia Association's recommended practice writes it:
// the difference is the step's halvings summed bit by bit, plus an eighth.
const int kSteps[89] = {
    7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60, 66,
    73, 80, 88, 97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408,
    449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878,
    2066, 2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428, 4871, 5358, 5894, 6484, 7132, 7845,
    8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086,
    29794, 32767};

void ReferenceDecode(const uint8_t* block, std::vector<int16_t>* out) {
    int predicted = static_cast<int16_t>(block[0] | block[1] << 8);
    int index = block[2] | block[3] << 8;
    if (index > 88) index = 88;
    out->push_back(static_cast<int16_t>(predicted));
    for (int n = 0; n < 2 * (kAdpcmBlockBytes - 4); ++n) {
        const uint8_t byte = block[4 + n / 2];
        const int code = n % 2 == 0 ? byte & 0x0F : byte >> 4;
        int step = kSteps[index];
        int diff = 0;
        for (int bit = 4; bit > 0; bit >>= 1) {
            if (code & bit) diff += step;
            step >>= 1;
        }
        diff += step;
        predicted += (code & 8) ? -diff : diff;
        if (predicted > 32767) predicted = 32767;
        if (predicted < -32768) predicted = -32768;
        index += (code & 7) < 4 ? -1 : 2 * ((code & 7) - 3);
        if (index < 0) index = 0;
        if (index > 88) index = 88;
        out->push_back(static_cast<int16_t>(predicted));
    }
}

}  // namespace

// A whole reply of varied sound, "STOP" both ways, a reply one byte short and one too long.
std::vector<std::string> FuzzSeeds() {
    std::string reply(kAudioReplyBytes, '\0');
    for (size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<char>(i * 37 + (i >> 5));
    reply[8 + 2] = 40;  // a step index in range, and one past it in the next block
    reply[8 + 256 + 2] = 100;
    return {reply, std::string("STOP", 5), "STOP", reply.substr(1), reply + "x"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The link receives into kAudioReplyBytes + 1: a longer datagram arrives cut there.
    const long length = static_cast<long>(size < kAudioReplyBytes + 1 ? size : kAudioReplyBytes + 1);
    const AudioReplyKind kind = AudioReplyClassify(data, length);
    const bool stop = length >= 4 && data[0] == 'S' && data[1] == 'T' && data[2] == 'O' && data[3] == 'P' &&
                      (length == 4 || data[4] == 0);
    FUZZ_CHECK(stop == (kind == AudioReplyKind::Stop));
    FUZZ_CHECK((!stop && length == kAudioReplyBytes) == (kind == AudioReplyKind::Audio));
    if (kind != AudioReplyKind::Audio) return 0;

    auto block = std::make_unique<uint8_t[]>(kAudioBlockSize);
    std::memset(block.get(), 0xA5, kAudioBlockSize);
    AudioReplyDecode(data, block.get());
    for (int i = kAudioBlockPcmBytes; i < kAudioBlockSize; ++i) FUZZ_CHECK(block[i] == 0xA5);
    std::vector<int16_t> expected;
    for (int k = 0; k < 4; ++k) ReferenceDecode(data + kAudioReplyHeaderBytes + k * kAdpcmBlockBytes, &expected);
    FUZZ_CHECK(expected.size() * 2 == static_cast<size_t>(kAudioBlockPcmBytes));
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto got = static_cast<int16_t>(block[2 * i] | block[2 * i + 1] << 8);
        FUZZ_CHECK(got == expected[i]);
    }
    return 0;
}
