// Modal dialogs: a top-level window with typed controls made from a dialog template, its
// dialog routine, and the nested loop that runs until EndDialog.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/ui/ui_backend.h"
#include "platform/ui/ui_dialog_script.h"
#include "platform/ui/ui_resource.h"

namespace {

void (*dialogScript)(HWND, void*) = nullptr;  // window thread only
void* dialogScriptContext = nullptr;
std::vector<DialogRun*> running;  // the running dialogs and message boxes, innermost last; window thread only

// How long scripted steps wait for a dialog that says its set-up is busy.
constexpr std::chrono::seconds kSetupBound{30};

Window* TopOf(Window* w) {
    while (w && w->parent) w = w->parent;
    return w;
}

// True when the run's owner chain (through the dialogs that own it) reaches top.
bool OwnedBy(const DialogRun* run, Window* top) {
    for (Window* owner = run->owner; owner;) {
        if (owner == top) return true;
        auto it = std::find_if(running.begin(), running.end(), [&](DialogRun* r) { return r->dialog == owner; });
        if (it == running.end()) return false;
        owner = (*it)->owner;
    }
    return false;
}

// An owner that is a dialog the platform is ending takes no new dialogs.
bool OwnerIsEnding(Window* owner) {
    for (DialogRun* r : running)
        if (r->dialog == owner && r->forced) return true;
    return false;
}

int MulDiv(int value, int numerator, int denominator) {
    const long long v = static_cast<long long>(value) * numerator;
    return static_cast<int>(v >= 0 ? (v + denominator / 2) / denominator : (v - denominator / 2) / denominator);
}

// The dialog font's base units: the average width of the letters and the cell height, as
// Windows measures them. Without a usable font, those of the usual 8-point dialog font.
void BaseUnits(const DialogTemplate& t, int* baseX, int* baseY) {
    *baseX = 6;
    *baseY = 13;
    if (!GdiFontAvailable()) return;
    const int points = t.fontPointSize > 0 ? t.fontPointSize : 8;
    HDC dc = CreateMemoryDC(1, 1, 0);
    if (!dc) return;
    HFONT font = CreateFontA(-MulDiv(points, 96, 72), 0, 0, 0, t.fontWeight, t.fontItalic, 0, 0, 0, 0, 0, 0, 0,
                             t.fontName.c_str());
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    POINT size{};
    TEXTMETRICA metrics{};
    if (font && GetTextExtentPoint32A(dc, kLetters, 52, &size) && GetTextMetricsA(dc, &metrics) && size.x > 0 &&
        metrics.tmHeight > 0) {
        *baseX = (size.x / 26 + 1) / 2;
        *baseY = metrics.tmHeight;
    }
    if (old) SelectObject(dc, old);
    if (font) DeleteObject(font);
    DeleteDC(dc);
}

LRESULT DialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return window->dialogProc ? window->dialogProc(window, message, wParam, lParam) : 0;
}

// Corners are mapped each on its own, as MapDialogRect does.
RECT ToPixels(const DialogUnits& u, int baseX, int baseY) {
    return {MulDiv(u.x, baseX, 4), MulDiv(u.y, baseY, 8), MulDiv(u.x + u.width, baseX, 4),
            MulDiv(u.y + u.height, baseY, 8)};
}

// What Escape does in a dialog: the Cancel command, from the Cancel button if there is one.
void Cancel(HWND dialog) {
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
}

}  // namespace

void UiSetDialogScript(void (*script)(HWND, void*), void* context) {
    UiAssertWindowThread("UiSetDialogScript");
    dialogScript = script;
    dialogScriptContext = context;
}

// Escape or the close box of a dialog on a screen.
void UiCancelDialog(Window* dialog) {
    if (dialog && dialog->dialogRun && !dialog->dialogRun->ended) Cancel(dialog);
}

void UiDialogReturnKey(Window* dialog) {
    if (!dialog || !dialog->dialogRun || dialog->dialogRun->ended) return;
    for (Window* c : dialog->children) {
        if (c->kind != UiControlKind::PushButton || (c->style & BS_TYPEMASK) != BS_DEFPUSHBUTTON) continue;
        if (c->enabled && !c->hidden) UiClickControl(c);
        return;  // a disabled default button takes no Return
    }
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

bool EndDialog(HWND dialog, INT_PTR result) {
    UiAssertWindowThread("EndDialog");
    if (!dialog || !IsWindow(dialog) || !dialog->dialogRun) return false;
    if (dialog->dialogRun->forced) return true;  // the platform's result stands
    dialog->dialogRun->ended = true;
    dialog->dialogRun->result = result;
    return true;
}

void UiDialogSetupBusy(HWND dialog, bool busy) {
    UiAssertWindowThread("UiDialogSetupBusy");
    if (!dialog || !IsWindow(dialog) || !dialog->dialogRun) return;
    DialogRun* run = dialog->dialogRun;
    if (busy && !run->setupBusy) {
        run->busySince = std::chrono::steady_clock::now();
        run->busyReported = false;
    }
    run->setupBusy = busy;
}

int UiEndDialogsOf(HWND owner, INT_PTR result) {
    UiAssertWindowThread("UiEndDialogsOf");
    Window* top = owner && IsWindow(owner) ? TopOf(owner) : nullptr;
    if (!top) return 0;
    int count = 0;
    for (DialogRun* run : running) {
        if (run->ended || !OwnedBy(run, top)) continue;
        run->ended = run->forced = true;
        run->result = result;
        ++count;
    }
    if (count) UiCurrentBackend()->DialogsEnded();
    return count;
}

int UiEndAllDialogs(INT_PTR result) {
    UiAssertWindowThread("UiEndAllDialogs");
    int count = 0;
    for (DialogRun* run : running) {
        if (run->ended) continue;
        run->ended = run->forced = true;
        run->result = result;
        ++count;
    }
    if (count) UiCurrentBackend()->DialogsEnded();
    return count;
}

int UiRunningDialogs() { return static_cast<int>(running.size()); }

void UiDialogRunStarted(DialogRun* run) { running.push_back(run); }
void UiDialogRunFinished(DialogRun* run) { running.erase(std::remove(running.begin(), running.end(), run), running.end()); }

bool MapDialogRect(HWND dialog, RECT* rect) {
    if (!dialog || !rect || !IsWindow(dialog) || dialog->baseUnitX <= 0) return false;
    *rect = {MulDiv(rect->left, dialog->baseUnitX, 4), MulDiv(rect->top, dialog->baseUnitY, 8),
             MulDiv(rect->right, dialog->baseUnitX, 4), MulDiv(rect->bottom, dialog->baseUnitY, 8)};
    return true;
}

namespace {

// Scripted steps wait while the dialog says its set-up is busy, for kSetupBound at most.
bool SetupHolds(DialogRun& run, const UiDialogScriptRun& script) {
    if (!run.setupBusy) return false;
    if (std::chrono::steady_clock::now() - run.busySince < kSetupBound) return true;
    if (!run.busyReported) {
        run.busyReported = true;
        const std::string line = "dialog set-up still busy after 30 s; the steps go on";
        if (script.report) script.report(true, line, script.context);
        else std::fprintf(stderr, "%s\n", line.c_str());
    }
    return false;
}

// One turn of a running dialog after input was served: scripted steps, the test script, or
// the end of a headless dialog nobody can answer (Escape, then cancelled outright).
void DriveDialog(HWND dialog, DialogRun& run, UiDialogScriptRun& script, bool hasSteps) {
    if (hasSteps && !run.stepsDone) {
        if (SetupHolds(run, script)) return;
        if (UiDialogScriptTurn(dialog, &script)) return;
        run.stepsDone = true;
    }
    if (!hasSteps && dialogScript) {
        dialogScript(dialog, dialogScriptContext);
        return;
    }
    if (UiIsScreen()) return;  // the person at the screen answers it
    if (!run.cancelSent) {
        run.cancelSent = true;
        Cancel(dialog);
    } else {
        EndDialog(dialog, IDCANCEL);
    }
}

}  // namespace

INT_PTR DialogBoxIndirectParamA(void*, const DialogTemplate* t, HWND owner, DLGPROC proc, LPARAM initParam) {
    UiAssertWindowThread("DialogBoxParamA");
    if (!t) return -1;
    Window* ownerTop = owner && IsWindow(owner) ? TopOf(owner) : nullptr;
    if (ownerTop && OwnerIsEnding(ownerTop)) return IDCANCEL;
    int baseX = 0, baseY = 0;
    BaseUnits(*t, &baseX, &baseY);
    RECT r = ToPixels(t->rect, baseX, baseY);
    HWND dialog = CreateWindowA("#32770", nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, DialogWindowProc,
                                nullptr);
    if (!dialog) return -1;
    DialogRun run;
    run.dialog = dialog;
    run.owner = ownerTop;
    dialog->dialogRun = &run;
    dialog->dialogProc = proc;
    dialog->baseUnitX = baseX;
    dialog->baseUnitY = baseY;
    dialog->style = t->style;
    dialog->owner = ownerTop;
    UiDialogRunStarted(&run);
    SetWindowTextA(dialog, t->caption.c_str());
    HWND focus = nullptr;
    for (const DialogItemTemplate& item : t->items) {
        if (item.kind == UiControlKind::None) continue;
        RECT c = ToPixels(item.rect, baseX, baseY);
        HWND control = UiCreateControl(dialog, item.kind, item.text.c_str(), c.left, c.top, c.right - c.left,
                                       c.bottom - c.top, static_cast<uint32_t>(item.id), item.style);
        if (!control) continue;
        if (!(item.style & WS_VISIBLE)) ShowWindow(control, SW_HIDE);
        else if (!focus && (item.style & WS_TABSTOP) && !(item.style & WS_DISABLED)) focus = control;
    }
    // The owner takes no input while its dialog runs, as on Windows.
    const bool disabledOwner = ownerTop && IsWindowEnabled(ownerTop);
    if (disabledOwner) EnableWindow(ownerTop, false);
    UiDialogScriptRun script;
    const bool hasSteps = UiTakeDialogSteps(&script);
    SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), initParam);
    if (!run.ended && IsWindow(dialog)) ShowWindow(dialog, SW_SHOW);
    while (!run.ended && IsWindow(dialog)) {
        if (!UiCurrentBackend()->ModalTurn(dialog)) {
            // The program is closing: ended without WM_COMMAND, which some dialogs ignore.
            run.ended = run.forced = true;
            run.result = IDCANCEL;
            break;
        }
        if (run.ended || !IsWindow(dialog)) break;
        DriveDialog(dialog, run, script, hasSteps);
    }
    UiDialogRunFinished(&run);
    if (disabledOwner && IsWindow(ownerTop)) EnableWindow(ownerTop, true);
    if (IsWindow(dialog)) {
        dialog->dialogRun = nullptr;
        DestroyWindow(dialog);
    }
    return run.result;
}

INT_PTR DialogBoxParamA(void* instance, int templateId, HWND owner, DLGPROC proc, LPARAM initParam) {
    DialogTemplate t;
    if (!UiLoadDialogResource(templateId, &t)) return -1;
    return DialogBoxIndirectParamA(instance, &t, owner, proc, initParam);
}
