/*
 * Turns a camera's JPEG, given directly or read out of a filled frame slot, into a shared
 * BridgeFrame whose body is the JPEG followed by the "\r\n" that closes its multipart part.
 * BridgeFrameFromSlot checks the slot's header and payload, copies the payload through
 * BridgeFrameFromJpeg, then reads the camera information block when the payload reaches past it.
 * BridgePartHead is called separately for each client, with the frame's length and age.
 */
#include "bridge/bridge_frame.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "state/control_state.h"

std::shared_ptr<BridgeFrame> BridgeFrameFromJpeg(const uint8_t* jpeg, size_t length, int width, int height) {
    // Both the nothrow new and the caught bad_alloc turn a memory failure into a null result
    // instead of an exception, so callers on any thread only test for null.
    std::shared_ptr<BridgeFrame> frame(new (std::nothrow) BridgeFrame);
    if (!frame) return nullptr;
    try {
        // Two bytes more than the JPEG hold the part's closing line end, so a client sends the
        // body as one piece.
        frame->body.resize(length + 2);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    std::memcpy(frame->body.data(), jpeg, length);
    std::memcpy(frame->body.data() + length, "\r\n", 2);
    frame->jpegLength = static_cast<uint32_t>(length);
    frame->width = width;
    frame->height = height;
    return frame;
}

std::shared_ptr<BridgeFrame> BridgeFrameFromSlot(const uint8_t* slot) {
    if (!slot || slot[kFrameMarkerOffset] != kFrameMarker) return nullptr;
    const uint32_t length = FrameU32(slot, kFrameLengthOffset);
    const int width = FrameU16(slot, kFrameWidthOffset), height = FrameU16(slot, kFrameHeightOffset);
    // A length of at least 4 also guarantees that the two start-of-image bytes tested below lie
    // inside the payload.
    if (length < 4 || length > kMaxFramePayload) return nullptr;
    if (width < 1 || width > kMaxPictureWidth || height < 1 || height > kMaxPictureHeight) return nullptr;
    const uint8_t* jpeg = slot + kFrameHeaderSize;
    if (jpeg[0] != 0xFF || jpeg[1] != 0xD8) return nullptr;

    std::shared_ptr<BridgeFrame> frame = BridgeFrameFromJpeg(jpeg, length, width, height);
    if (!frame) return nullptr;
    // The payload offset at which the camera information block ends; the block's fields are read
    // only when the payload covers all of it, so a shorter JPEG keeps the defaults (model 0, no
    // alarm, closeNumber -1).
    const uint32_t infoEnd = kFrameCameraInfoOffset - kFrameHeaderSize + kCameraInfoSize;
    if (length >= infoEnd && FrameU16(slot, kFrameInfoTagOffset) == kFrameInfoTag)
        frame->cameraModel = slot[kFrameCameraInfoOffset + kInfoModelOffset];
    // The viewer reads the alarm flag whether or not the block's tag is there; so does the bridge.
    if (length >= infoEnd) {
        frame->alarm = slot[kFrameCameraInfoOffset + kInfoMotionAlarmOffset] == 1;
        frame->closeNumber = FrameU16(slot, kFrameCameraInfoOffset + kInfoCloseNumberOffset);
    }
    return frame;
}

size_t BridgePartHead(uint32_t length, int64_t ageMs, char* out) {
    // A negative age is written as 0, so the header never shows a negative number.
    if (ageMs < 0) ageMs = 0;
    const int n = std::snprintf(out, kPartHeadMax,
                                "--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %u\r\nX-Frame-Age-Ms: %lld\r\n\r\n",
                                kMjpegBoundary, length, static_cast<long long>(ageMs));
    // On truncation snprintf has written kPartHeadMax - 1 characters and a terminator, so the
    // returned length never exceeds what lies in out.
    return n > 0 && static_cast<size_t>(n) < kPartHeadMax ? static_cast<size_t>(n) : kPartHeadMax - 1;
}
