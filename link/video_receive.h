// The video receive thread: connects to the camera, requests the stream, cuts it into frames
// in the frame slots and queues each complete slot for the decode and display thread.
#pragma once
#include <cstdint>

#include "link/frame_cut.h"
#include "state/control_state.h"

// No data for longer than this drops the connection, and so does a frame not complete this
// long after its first byte (a camera trickling a byte at a time never resets it).
constexpr uint32_t kSilenceLimitMs = 16000;
// The pause after a failed connect, and the least pause after a stream refused before a frame.
constexpr uint32_t kConnectRetryPauseMs = 3000;
// A connection that ends within this time of its start died young: the next one waits, and
// the wait doubles (from the first to the longest) while connections keep dying young, so no
// camera can make the viewer hammer it. A connection that lives longer starts the count over.
constexpr uint32_t kYoungLinkMs = 5000;
constexpr uint32_t kFirstReconnectPauseMs = 1000;
constexpr uint32_t kLongestReconnectPauseMs = 10000;

// The silence limit and a frame's deadline (both kSilenceLimitMs unless a test shortens them).
void LinkSetSilenceLimitForTesting(uint32_t milliseconds);

// The worker routine, started by Start when video is on. Ends soon after the stopping flag is
// set; sends the close request for a stream it had requested. Returns 0.
unsigned VideoReceiveThread(void* state);

