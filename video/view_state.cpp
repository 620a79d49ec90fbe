/*
 * Hands out the view embedded in each control's record, by address.
 */
#include "video/view_state.h"

#include "control/control_state.h"

VideoView* VideoViewOf(ControlState* state) { return &state->view; }
