// Pictures loaded from the bytes of a picture file (JPEG, PNG, BMP, GIF) with gdk-pixbuf, for
// the background picture. Works without a display and on any thread.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/ui/ui_types.h"

// Decodes the file image. Null when the bytes are not a picture gdk-pixbuf can read, when a
// JPEG lacks its end marker (a cut-off file), or when the picture is larger than 16384 pixels
// on a side or 64 million pixels.
Picture* PictureLoadFromMemory(const uint8_t* bytes, size_t length);
void PictureRelease(Picture* picture);
int PictureWidth(const Picture* picture);
int PictureHeight(const Picture* picture);
// Draws the whole picture upright, stretched onto (x, y, width, height) of the context.
// False for a null context or picture.
bool PictureRender(const Picture* picture, HDC dc, int x, int y, int width, int height);
