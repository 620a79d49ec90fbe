// Reading the control's parameters from the address of the page that hosts it.
#pragma once
#include "platform/com/com.h"

struct ControlState;

// Reads host, ports, stream flags, cookie, camera ID, mdpc and credentials from the page
// address (a wide string, narrowed by taking the low byte of each character, at most 256).
// Every value is bounded by its field. Can't fail.
void ReadPageAddress(ControlState* state, const OLECHAR* address);
