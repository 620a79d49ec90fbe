// The motion-detection settings dialog "Motion Det Set": the two sensitivities, stored at OK
// and sent to the camera as one queued command line per free command slot.
#pragma once
#include <cstddef>

#include "platform/ui/ui.h"
#include "state/control_state.h"

// Shows the dialog owned by owner and returns when it closes. Does nothing while the control
// is stopping. Window thread.
void SensitivityDialogOpen(ControlState* state, HWND owner);

// The sensitivity command words "kv450-md-sensitivity<MD1><MD2> ", each at least two digits.
// Returns the length, or -1 when out is too small. Can't fail otherwise.
int SensitivityWordsBuild(int md1, int md2, char* out, size_t size);
