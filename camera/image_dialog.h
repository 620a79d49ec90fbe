// The image settings dialog "Image Ctrl": six scroll bars and a check box edit the picture
// settings in the settings table at once; the EV row edits the camera's own target level.
// Requests to the camera run on workers of the control, so the window thread keeps painting
// while a camera is slow or silent.
#pragma once
#include "platform/ui/ui.h"
#include "state/control_state.h"

// Shows the dialog owned by owner and returns when it closes. Does nothing while the control
// is stopping. Window thread.
void ImageDialogOpen(ControlState* state, HWND owner);

// The level mapping with the default level D (0..255). All results stay in range whatever D:
// the step index is clamped to 0..18 before any table use, levels to 0..255, and a default
// of 255 (no room above it) maps every level at or above it to the middle position 50.
int LevelPosition(int level, int defaultLevel);     // scroll position P, 0..100
int LevelStep(int level, int defaultLevel);         // step index S, 0..18
int StepLevel(int step, int defaultLevel);          // level L of a step, 0..255
int StepValue(int step);                            // the step's EV value, -9..9
int ThumbLevel(int position, int defaultLevel);     // the level a thumb position asks for
