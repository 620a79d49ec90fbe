// Modal dialogs built from dialog templates (DIALOGEX resources): the dialog is a top-level
// window owned by another, its items are typed controls placed in pixels from dialog units
// through the dialog font's base units, and its dialog routine gets WM_INITDIALOG, then
// WM_COMMAND / WM_HSCROLL from the controls, until it calls EndDialog. DialogBoxParamA runs a
// nested loop meanwhile, so the owner keeps painting.
//
// Window thread only (asserted in debug builds).
#pragma once
#include <cstdint>

#include "platform/ui.h"

struct DialogTemplate;  // platform/ui_resource.h
using INT_PTR = intptr_t;
using DLGPROC = INT_PTR (*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

constexpr int IDOK = 1, IDCANCEL = 2;

// Shows the dialog resource templateId owned by owner and returns what the dialog routine gave
// EndDialog. -1 when there is no such resource or the window cannot be made. WM_INITDIALOG
// carries initParam in lParam and the first WS_TABSTOP control in wParam. Items without a
// typed control (group boxes, list boxes) are not made.
INT_PTR DialogBoxParamA(void* instance, int templateId, HWND owner, DLGPROC proc, LPARAM initParam);
// The same from a template already read.
INT_PTR DialogBoxIndirectParamA(void* instance, const DialogTemplate* dialog, HWND owner, DLGPROC proc,
                                LPARAM initParam);
// Ends a running dialog with result; DialogBoxParamA returns once the routine has returned.
// False when dialog is not a running dialog.
bool EndDialog(HWND dialog, INT_PTR result);
// A dialog routine says its set-up is still busy (true) or done (false): scripted steps wait
// for it. Window thread.
void UiDialogSetupBusy(HWND dialog, bool busy);
// Dialog units to pixels for this dialog's font (x by base width / 4, y by base height / 8).
// False when dialog is not a dialog.
bool MapDialogRect(HWND dialog, RECT* rect);

// For tests and containers: called on the window thread at each turn of every dialog's loop
// (on both back-ends) with the dialog, to act on it as a person would (UiClickControl...).
// Without a script a headless dialog is cancelled: it gets WM_COMMAND(IDCANCEL) as Escape
// would give, and ends with IDCANCEL if it still runs; a screen waits for its user.
void UiSetDialogScript(void (*script)(HWND dialog, void* context), void* context);
