#include "bridge/bridge_frame.h"

#include <cstdio>
#include <cstring>

#include "state/control_state.h"

std::shared_ptr<BridgeFrame> BridgeFrameFromSlot(const uint8_t* slot) {
    if (!slot || slot[kFrameMarkerOffset] != kFrameMarker) return nullptr;
    const uint32_t length = FrameU32(slot, kFrameLengthOffset);
    const int width = FrameU16(slot, kFrameWidthOffset), height = FrameU16(slot, kFrameHeightOffset);
    if (length < 4 || length > kMaxFramePayload) return nullptr;
    if (width < 1 || width > kMaxPictureWidth || height < 1 || height > kMaxPictureHeight) return nullptr;
    const uint8_t* jpeg = slot + kFrameHeaderSize;
    if (jpeg[0] != 0xFF || jpeg[1] != 0xD8) return nullptr;

    auto frame = std::make_shared<BridgeFrame>();
    char head[128];
    int headLength = std::snprintf(head, sizeof head, "--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %u\r\n\r\n",
                                   kMjpegBoundary, length);
    frame->part.resize(static_cast<size_t>(headLength) + length + 2);
    std::memcpy(frame->part.data(), head, static_cast<size_t>(headLength));
    std::memcpy(frame->part.data() + headLength, jpeg, length);
    std::memcpy(frame->part.data() + headLength + length, "\r\n", 2);
    frame->jpegOffset = static_cast<uint32_t>(headLength);
    frame->jpegLength = length;
    frame->width = width;
    frame->height = height;
    if (length >= kFrameCameraInfoOffset - kFrameHeaderSize + kCameraInfoSize &&
        FrameU16(slot, kFrameInfoTagOffset) == kFrameInfoTag)
        frame->cameraModel = slot[kFrameCameraInfoOffset + kInfoModelOffset];
    return frame;
}
