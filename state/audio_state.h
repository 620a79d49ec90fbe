// Per-control state of the audio link: the UDP exchange with the camera, the hand-over of
// decoded blocks to playback and of the raw ADPCM to the recorder, and the output device.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/os/sync.h"

struct WaveOut;

constexpr int kAudioReplyBytes = 1032;       // 8-byte header, then four ADPCM blocks
constexpr int kAudioReplyHeaderBytes = 8;
constexpr int kAudioChunkBytes = 1024;       // the ADPCM part, as the recorder stores it
constexpr int kAudioBlockSamples = 2020;     // PCM samples decoded from one reply
constexpr int kAudioBlockPcmBytes = 4040;

#pragma pack(push, 1)
// The IMA ADPCM stream format as the recorder writes it into AVI files (20 bytes).
struct AudioFormatRecord {
    uint16_t formatTag;       // 17, IMA ADPCM
    uint16_t channels;        // 1
    uint32_t samplesPerSec;   // 11025
    uint32_t avgBytesPerSec;  // 5588
    uint16_t blockAlign;      // 256
    uint16_t bitsPerSample;   // 4
    uint16_t extraSize;       // 2
    uint16_t samplesPerBlock; // 505
};
#pragma pack(pop)
static_assert(sizeof(AudioFormatRecord) == 20);

// One reply's ADPCM for the recorder. The receive thread fills it only while flag is 0 and
// then raises the flag (release); the recorder reads it after seeing the flag (acquire) and
// lowers it when done.
struct AudioRecorderSlot {
    std::atomic<int32_t> flag{0};
    uint32_t length = 0;
    uint8_t data[kAudioChunkBytes] = {};
};

struct AudioLinkState {
    // --- UDP link: receive and keep-alive threads ---
    int socket = -1;                   // set before the keep-alive starts, closed by the receive thread only
    uint32_t cameraAddress = 0;        // network order; replies from elsewhere are ignored
    uint16_t firstPort = 0;            // the keep-alive's destination, with cameraAddress
    HANDLE replySignal = nullptr;      // semaphore (max 1): a reply arrived
    std::atomic<long> waiting{0};      // 1 while the receive thread waits for a reply
    std::atomic<int> blockIndex{0};    // 0..4, 4 wraps to 0 before the next use

    // --- Recorder hand-over ---
    AudioFormatRecord format = {};
    std::atomic<bool> formatReady{false};  // format holds its values (written once)
    AudioRecorderSlot recorderSlot;
    std::mutex recorderLock;               // guards recorderAudioReady against its owner closing it
    HANDLE recorderAudioReady = nullptr;   // the recorder's semaphore, only while it records

    // --- Playback ---
    WaveOut* output = nullptr;       // the playback thread's waveform output
    HANDLE doneEvent = nullptr;      // auto-reset; set by the completion callback
};

// The recorder's audio-ready semaphore: a recording thread attaches it while it runs and
// detaches it before closing it; the receive thread releases it after each chunk it hands
// over, and only while one is attached. Any thread. Both can't fail.
inline void AudioRecorderAttach(AudioLinkState* audio, HANDLE audioReady) {
    std::lock_guard lock(audio->recorderLock);
    audio->recorderAudioReady = audioReady;
}
inline void AudioRecorderDetach(AudioLinkState* audio) {
    std::lock_guard lock(audio->recorderLock);
    audio->recorderAudioReady = nullptr;
}
