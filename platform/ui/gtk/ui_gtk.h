// The GTK 3 back-end of the window layer: windows on a real screen. Only programs that open
// windows link it; they hand it to UiInit, so nothing else loads GTK.
#pragma once

struct UiBackend;

// Opens the display once per process and returns the back-end; null when no display can be
// opened (gtk_init_check fails). Call on the window thread.
UiBackend* UiGtkBackend();
