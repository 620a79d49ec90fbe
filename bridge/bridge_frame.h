// A frame as kv2bridge re-serves it: the camera's own JPEG bytes, kept whole (information
// block included), inside the multipart part that stream.mjpg sends, so that every client
// writes the same bytes and nothing is formatted per client.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

// The multipart boundary of stream.mjpg.
inline constexpr char kMjpegBoundary[] = "kv2frame";

struct BridgeFrame {
    std::vector<uint8_t> part;  // "--kv2frame" headers, the JPEG, "\r\n"
    uint32_t jpegOffset = 0, jpegLength = 0;
    int width = 0, height = 0;
    uint64_t sequence = 0;      // 1 for the first frame of a feed
    uint32_t arrivedTick = 0;   // GetTickCount() when it was published
    uint8_t cameraModel = 0;    // from the information block, 0 without one
    const uint8_t* Jpeg() const { return part.data() + jpegOffset; }
};

// Builds the frame from a filled frame slot (40-byte header, then the payload). Returns null
// when the header is not a frame's (marker), the payload length exceeds a slot, the payload
// is empty or does not start with a JPEG start-of-image, or the size is outside 1..720 x
// 1..576. Any thread; the caller holds the slot.
std::shared_ptr<BridgeFrame> BridgeFrameFromSlot(const uint8_t* slot);
