// A frame as kv2bridge re-serves it: the camera's own JPEG bytes, kept whole (information
// block included), followed by the line end that closes its multipart part, so that every
// client writes the same bytes. Only the few bytes of a part's header (which carry the
// frame's age at the moment a client takes it) are formatted per client.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

// The multipart boundary of stream.mjpg.
inline constexpr char kMjpegBoundary[] = "kv2frame";

struct BridgeFrame {
    std::vector<uint8_t> body;  // the JPEG, then "\r\n"
    uint32_t jpegLength = 0;
    int width = 0, height = 0;
    uint64_t sequence = 0;      // 1 for the first frame of a feed
    uint32_t arrivedTick = 0;   // GetTickCount() when it was published
    uint8_t cameraModel = 0;    // from the information block, 0 without one
    bool alarm = false;         // the information block's motion alarm flag
    int closeNumber = -1;       // the camera's number of the stream it came on, -1 without a block
    const uint8_t* Jpeg() const { return body.data(); }
};

// A frame of these JPEG bytes (copied) with its part's line end. Null when memory cannot be
// had. Any thread.
std::shared_ptr<BridgeFrame> BridgeFrameFromJpeg(const uint8_t* jpeg, size_t length, int width, int height);

// The multipart header of a part of length bytes whose frame is ageMs old, into out (at
// least kPartHeadMax bytes). Returns its length. Can't fail.
inline constexpr size_t kPartHeadMax = 128;
size_t BridgePartHead(uint32_t length, int64_t ageMs, char* out);

// Builds the frame from a filled frame slot (40-byte header, then the payload). Returns null
// when the header is not a frame's (marker), the payload length exceeds a slot, the payload
// is empty or does not start with a JPEG start-of-image, or the size is outside 1..720 x
// 1..576. Any thread; the caller holds the slot.
std::shared_ptr<BridgeFrame> BridgeFrameFromSlot(const uint8_t* slot);
