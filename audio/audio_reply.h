// One reply datagram of the camera's audio link: what it is, and the sound it carries.
#pragma once
#include <cstdint>

// What a datagram from the camera is to the link.
enum class AudioReplyKind { Audio, Stop, Dropped };

// Sorts one datagram of length bytes from the camera: "STOP" with its NUL (or the four
// letters alone) ends the link; exactly kAudioReplyBytes is a reply with sound; anything
// else is dropped, as decoding it would play stale bytes. Can't fail; any thread.
AudioReplyKind AudioReplyClassify(const uint8_t* reply, long length);

// Decodes the four ADPCM blocks of a whole reply (kAudioReplyBytes) into block: 2,020
// samples, 16-bit little-endian, kAudioBlockPcmBytes of the block's kAudioBlockSize. Can't
// fail; any thread.
void AudioReplyDecode(const uint8_t* reply, uint8_t* block);
