// The video receive thread: connects to the camera, requests the stream, cuts it into frames
// in the frame slots and queues each complete slot for the decode and display thread.
#pragma once
#include <cstdint>

#include "link/frame_cut.h"
#include "state/control_state.h"

// No data for longer than this drops the connection.
constexpr uint32_t kSilenceLimitMs = 16000;
// The pause after a failed connect.
constexpr uint32_t kConnectRetryPauseMs = 3000;

// The worker routine, started by Start when video is on. Ends soon after the stopping flag is
// set; sends the close request for a stream it had requested. Returns 0.
unsigned VideoReceiveThread(void* state);

