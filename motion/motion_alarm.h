// The control's reaction to the camera's motion alarm: the renderer shows the frame as a
// negative and this part saves it as an alarm picture.
#pragma once
#include <cstdint>
#include <string>

#include "state/control_state.h"

// The alarm picture's path "c:\tmp\webmd\<number><camera ID>md.jpg", the camera ID mapped for
// file names. Can't fail.
std::string MotionAlarmPath(int64_t number, const char* cameraId);

// Saves the front picture (snapshot size rules) under the "countmd" number, or the first
// number after it whose file does not exist yet (at most 1000 further), and sets "countmd" to
// the number after the one used, also when the file cannot be written (no folder, disk
// full): that is not reported. Called by the renderer inside a paint while the motion alarm word is 1; the
// renderer clears the word.
void MotionAlarmSnapshot(ControlState* state);

// The free space below which no alarm picture is written (64 MiB). Tests raise it.
void MotionAlarmSetFreeFloorForTesting(uint64_t bytes);
