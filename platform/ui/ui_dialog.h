// Modal dialogs built from dialog templates (DIALOGEX resources): the dialog is a top-level
// window owned by another, its items are typed controls placed in pixels from dialog units
// through the dialog font's base units, and its dialog routine gets WM_INITDIALOG, then
// WM_COMMAND / WM_HSCROLL from the controls, until it calls EndDialog. DialogBoxParamA runs a
// nested loop meanwhile, so the owner keeps painting.
//
// Window thread only (asserted in debug builds).
#pragma once
#include <cstdint>

#include "platform/ui/ui.h"

struct DialogTemplate;  // platform/ui_resource.h
using INT_PTR = intptr_t;
using DLGPROC = INT_PTR (*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;

// Dialog styles the platform acts on (Windows values): without WS_SYSMENU a dialog has no
// close box.
constexpr uint32_t WS_SYSMENU = 0x00080000, WS_CAPTION = 0x00C00000;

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
// Dialog units to pixels for this dialog's font (x by base width / 4, y by base height / 8).
// False when dialog is not a dialog.
bool MapDialogRect(HWND dialog, RECT* rect);

// Says that the dialog's set-up is still under way (busy) or finished, e.g. while a worker
// fetches the values the dialog shows after WM_INITDIALOG returned. Scripted steps
// (UiQueueDialogSteps) wait while it is busy, 30 s at most; the dialog's loop keeps serving
// paints and posts meanwhile. A dialog that never calls it is ready once WM_INITDIALOG
// returned. Does nothing for a window that is not a running dialog.
void UiDialogSetupBusy(HWND dialog, bool busy);
// Ends every running dialog and message box owned by owner's window tree (through dialogs
// owned by those dialogs too) with result, without sending WM_COMMAND; their DialogBoxParamA
// calls return result, the innermost first, as their nested loops unwind. A dialog the
// platform ended keeps that result even if its routine calls EndDialog afterwards, and a
// dialog opened with such a dialog as owner returns IDCANCEL at once. Returns how many were
// ended; 0 for a null or dead owner.
int UiEndDialogsOf(HWND owner, INT_PTR result);
// The same for every running dialog and message box.
int UiEndAllDialogs(INT_PTR result);
// How many dialogs and message boxes are running (nested loops on the stack).
int UiRunningDialogs();

// Message boxes (Windows values).
constexpr UINT MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4, MB_TYPEMASK = 0xF;
constexpr UINT MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30, MB_ICONINFORMATION = 0x40,
               MB_ICONMASK = 0xF0;
// Shows text under caption with the buttons of type and waits for an answer: IDOK, IDCANCEL,
// IDYES or IDNO. On a screen it is a modal message dialog over owner's top-level window;
// headless it prints "caption: text" to stderr and returns IDOK. Ended by UiEndDialogsOf or
// when the program closes: IDCANCEL. Window thread only (asserted): a worker cannot wait for a
// person.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

// For tests and containers: called on the window thread at each turn of every dialog's loop
// (on both back-ends) with the dialog, to act on it as a person would (UiClickControl...).
// Without a script a headless dialog is cancelled: it gets WM_COMMAND(IDCANCEL) as Escape
// would give, and ends with IDCANCEL if it still runs; a screen waits for its user. A dialog
// that took queued steps (platform/ui_dialog_script.h) runs those instead.
void UiSetDialogScript(void (*script)(HWND dialog, void* context), void* context);
