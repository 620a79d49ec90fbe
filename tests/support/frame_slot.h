// Frame slots and stream frames as a camera and the receive thread make them: the 40-byte
// header (marker, payload length, picture size) and a payload. The one builder of the tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "state/control_state.h"

// The 40-byte frame header for a payload of length bytes.
inline std::vector<uint8_t> FrameHeaderBytes(uint32_t length, int width = 0, int height = 0,
                                             uint8_t marker = kFrameMarker) {
    std::vector<uint8_t> h(kFrameHeaderSize, 0);
    h[kFrameMarkerOffset] = marker;
    for (int i = 0; i < 4; ++i) {
        h[kFrameFileLengthOffset + i] = static_cast<uint8_t>(length >> (8 * i));
        h[kFrameLengthOffset + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    h[kFrameWidthOffset] = static_cast<uint8_t>(width & 0xFF), h[kFrameWidthOffset + 1] = static_cast<uint8_t>(width >> 8);
    h[kFrameHeightOffset] = static_cast<uint8_t>(height & 0xFF), h[kFrameHeightOffset + 1] = static_cast<uint8_t>(height >> 8);
    return h;
}

// Writes header and payload into slot (kFrameSlotSize bytes; the payload is cut to fit).
// length is what the header claims, the payload's size unless given.
inline void FrameSlotFill(uint8_t* slot, const std::vector<uint8_t>& payload, int width, int height,
                          uint8_t marker = kFrameMarker, int64_t length = -1) {
    const uint32_t claimed = length < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(length);
    const std::vector<uint8_t> h = FrameHeaderBytes(claimed, width, height, marker);
    std::memcpy(slot, h.data(), h.size());
    const size_t room = kFrameSlotSize - kFrameHeaderSize;
    if (!payload.empty())
        std::memcpy(slot + kFrameHeaderSize, payload.data(), payload.size() < room ? payload.size() : room);
}
