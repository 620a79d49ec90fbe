// The video receive thread: connects to the camera, requests the stream, cuts it into frames
// in the frame slots and queues each complete slot for the decode and display thread.
#pragma once
#include <cstdint>

#include "control/control_state.h"

// Frame header fields (little-endian offsets from the start of a frame).
constexpr int kFrameMarkerOffset = 20;
constexpr uint8_t kFrameMarker = '*';
constexpr int kFrameLengthOffset = 22;
constexpr int kFrameWidthOffset = 26;
constexpr int kFrameHeightOffset = 28;
constexpr int kFrameValueOffset = 30;
// The largest payload a slot can hold.
constexpr uint32_t kMaxFramePayload = kFrameSlotSize - kFrameHeaderSize;  // 133,080
// The first read of a frame asks for at most this many bytes.
constexpr int kFirstReadSize = 1024;
// No data for longer than this drops the connection.
constexpr uint32_t kSilenceLimitMs = 16000;
// The pause after a failed connect.
constexpr uint32_t kConnectRetryPauseMs = 3000;

// The worker routine, started by Start when video is on. Ends soon after the stopping flag is
// set; sends the close request for a stream it had requested. Returns 0.
unsigned VideoReceiveThread(void* state);

// Gives a slot taken from the video queue back to the receive thread: writes "FREE" into its
// first bytes and marks it free. slot must be one of state's frame slots.
void FrameSlotRelease(ControlState* state, uint8_t* slot);
