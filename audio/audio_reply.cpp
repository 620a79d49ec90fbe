/*
 * Sorts a camera datagram by its first bytes and length, and decodes a sound reply's four ADPCM
 * blocks in order into consecutive 1,010-byte runs of the block.
 */
#include "audio/audio_reply.h"

#include <cstring>

#include "audio/ima_adpcm.h"
#include "state/audio_state.h"

AudioReplyKind AudioReplyClassify(const uint8_t* reply, long length) {
    if (length >= 4 && std::memcmp(reply, "STOP", 4) == 0 && (length == 4 || reply[4] == 0))
        return AudioReplyKind::Stop;
    return length == kAudioReplyBytes ? AudioReplyKind::Audio : AudioReplyKind::Dropped;
}

void AudioReplyDecode(const uint8_t* reply, uint8_t* block) {
    int16_t samples[kAdpcmBlockSamples];
    for (int k = 0; k < 4; ++k) {
        ImaAdpcmDecodeBlock(reply + kAudioReplyHeaderBytes + k * kAdpcmBlockBytes, samples);
        uint8_t* out = block + k * kAdpcmBlockSamples * 2;
        for (int i = 0; i < kAdpcmBlockSamples; ++i) {
            // The cast keeps the two's-complement bits, so a sample of -2 is written as 0xFE then
            // 0xFF.
            auto v = static_cast<uint16_t>(samples[i]);
            out[2 * i] = static_cast<uint8_t>(v & 0xFF);
            out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
}
