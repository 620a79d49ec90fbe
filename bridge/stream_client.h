// One client of stream.mjpg or audio.wav: what it has been sent, and the next bytes for it.
// Every client takes the newest frame when it is ready for one, so a slow client skips
// frames and never holds the camera or another client back.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bridge/camera_feed.h"

struct FrameChannel;

struct BridgeEvents;

enum class StreamKind { Mjpeg, Wav, Events };

// The 44-byte header of a WAV stream of 16-bit PCM whose length is unknown: the RIFF and data
// sizes are 0xFFFFFFFF, which readers take as "until the end". Can't fail.
constexpr int kWavHeaderSize = 44;
void WavStreamHeader(uint32_t sampleRate, uint16_t channels, uint8_t* out);

struct StreamClient {
    StreamKind kind = StreamKind::Mjpeg;
    CameraFeed* feed = nullptr;       // null for Events
    BridgeEvents* events = nullptr;   // Events only
    FrameChannel* channel = nullptr;  // Mjpeg: the adjusted frames instead of the camera's own
    StreamWaiter waiter;
    uint64_t sequence = 0;  // of the last frame (chunk) taken
    // MJPEG: the part being sent: its header (with the frame's age when taken), then the frame.
    std::shared_ptr<const BridgeFrame> frame;
    char head[kPartHeadMax];
    size_t headLength = 0, headOffset = 0;
    size_t offset = 0;
    // WAV: the header, then one chunk at a time.
    uint8_t pending[kFeedAudioChunkBytes];
    size_t pendingLength = 0, pendingOffset = 0;
    bool headerSent = false;
    // Events: the text taken and not yet sent.
    std::string eventText;
    size_t eventOffset = 0;
    uint64_t sent = 0, skipped = 0;  // frames (chunks) sent and skipped
};

// Copies the client's next bytes into buffer (at most size): returns their count; 0 when there
// is nothing new, after queueing the client's waiter and calling suspend under the feed's
// lock; -1 once the feed is closed. Only the thread that serves this client calls it.
long StreamClientFill(StreamClient* client, uint8_t* buffer, size_t size, void (*suspend)(StreamWaiter*));
// Takes the client's waiter out of the list it sleeps in: true when it was there (the caller
// then owns the wake-up the feed will no longer give), false when it was not sleeping or
// has been woken already. Any thread.
bool StreamClientCancelWait(StreamClient* client);
