// The window before the first frame: the status text centred in white on black while video
// is on, the background picture stretched over the window while it is off.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/ui/ui_types.h"

struct ControlState;

// Loads the picture file at path (a Windows-style path is mapped) into *picture, releasing
// the one there first. 1 on success; 0 when the file cannot be read or is no picture (the
// field is then null). Files above 64 MB are refused.
int LoadBackgroundPicture(const char* path, Picture** picture);
// Loads a picture from the bytes of a picture file into *picture (released first). 1 on
// success, 0 when the bytes are no picture (the field is then null).
int LoadPictureFromMemory(const uint8_t* bytes, size_t length, Picture** picture);
// Draws the picture stretched over rect; false for a null context or picture.
bool RenderBackgroundPicture(HDC dc, const RECT& rect, const Picture* picture);
// Releases the picture and nulls the field.
void ReleaseBackgroundPicture(Picture** picture);
// WM_PAINT while no frame has been taken.
void IdlePaint(ControlState* state);
