// Pointer steps: a person's mouse on a control's window, given as the platform's mouse
// messages through the same path the screen's input takes. Window thread.
#pragma once
#include "host/command_line.h"

struct ViewerPage;
struct ViewerCell;

// Clicks, drags or right-clicks on cell c's control window (its client coordinates); the
// window thread runs between the messages, as it would between a person's movements. A
// right click's popup menu takes the choices queued before it (UiInjectMenuChoice). Does
// nothing for a cell without a control window.
void PagePointer(ViewerPage* page, ViewerCell* c, const ViewerPointer& pointer);
