// kv2cam as a library: the container embeds a simulated camera on a free loopback port when it
// is given no camera address, and tests start one in-process.
#pragma once
#include <cstdint>
#include <string>

#include "sim/options.h"

struct SimCamera;

// Starts every service of the simulated camera with these options (port 0 = any free port).
// Returns null with *error set when a service cannot start (port taken, unreadable frames).
SimCamera* SimCameraStart(const SimOptions& options, std::string* error);
// The TCP port the camera listens on. Can't fail.
uint16_t SimCameraPort(const SimCamera* camera);
// The UDP port the audio service listens on.
uint16_t SimCameraAudioPort(const SimCamera* camera);
// Frames sent so far (the number of the last frame).
uint32_t SimCameraFramesSent(const SimCamera* camera);
// Stops the services (within about a second) and frees the camera. Null does nothing.
void SimCameraStop(SimCamera* camera);
