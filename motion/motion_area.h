// Motion areas: the definition of one of the camera's four motion areas, made from the
// user's selection over the picture and sent to the camera as a queued command line.
#pragma once
#include <cstddef>

#include "state/control_state.h"

// The command words of an area definition, "kv450-md AAAA SSSS LLLL TTTT RRRR BBBB " (six
// numbers of at least four digits and a blank after each): area number area - 1, the
// sensitivity (MD1 for area 1, MD2 for area 2, 0 for areas 3 and 4) and the selection, halved
// for camera model code 8 showing a picture wider than 320 pixels. pictureWidth is the front
// picture's width. Returns the length, or -1 for an area outside 1..4 or a buffer too small.
int MotionAreaWordsBuild(ControlState* state, int area, int left, int top, int right, int bottom, int pictureWidth,
                         char* out, size_t size);

// Sends the definition of area 1..4 for the selection (client coordinates, already corrected
// by the renderer) through the command slots, with the authorization part when there is one.
// The renderer calls it inside a paint for pictures wider than 160 pixels and sets the view
// mode to 0 afterwards. Returns 1 when queued, 0 when the line was dropped (no free slot, the
// queue full, an area outside 1..4).
int MotionAreaDefine(ControlState* state, int area, int left, int top, int right, int bottom);
