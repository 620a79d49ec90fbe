// Modal dialogs: a top-level window with typed controls made from a dialog template, its
// dialog routine, and the nested loop that runs until EndDialog.
#include <algorithm>

#include "platform/ui_backend.h"
#include "platform/ui_resource.h"

struct DialogRun {
    bool ended = false;
    INT_PTR result = IDCANCEL;
};

namespace {

void (*dialogScript)(HWND, void*) = nullptr;  // window thread only
void* dialogScriptContext = nullptr;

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

bool EndDialog(HWND dialog, INT_PTR result) {
    UiAssertWindowThread("EndDialog");
    if (!dialog || !IsWindow(dialog) || !dialog->dialogRun) return false;
    dialog->dialogRun->ended = true;
    dialog->dialogRun->result = result;
    return true;
}

bool MapDialogRect(HWND dialog, RECT* rect) {
    if (!dialog || !rect || !IsWindow(dialog) || dialog->baseUnitX <= 0) return false;
    *rect = {MulDiv(rect->left, dialog->baseUnitX, 4), MulDiv(rect->top, dialog->baseUnitY, 8),
             MulDiv(rect->right, dialog->baseUnitX, 4), MulDiv(rect->bottom, dialog->baseUnitY, 8)};
    return true;
}

INT_PTR DialogBoxIndirectParamA(void*, const DialogTemplate* t, HWND owner, DLGPROC proc, LPARAM initParam) {
    UiAssertWindowThread("DialogBoxParamA");
    if (!t) return -1;
    int baseX = 0, baseY = 0;
    BaseUnits(*t, &baseX, &baseY);
    RECT r = ToPixels(t->rect, baseX, baseY);
    HWND dialog = CreateWindowA("#32770", nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, DialogWindowProc,
                                nullptr);
    if (!dialog) return -1;
    DialogRun run;
    dialog->dialogRun = &run;
    dialog->dialogProc = proc;
    dialog->baseUnitX = baseX;
    dialog->baseUnitY = baseY;
    Window* ownerTop = owner && IsWindow(owner) ? owner : nullptr;
    while (ownerTop && ownerTop->parent) ownerTop = ownerTop->parent;
    dialog->owner = ownerTop;
    SetWindowTextA(dialog, t->caption.c_str());
    HWND focus = nullptr;
    for (const DialogItemTemplate& item : t->items) {
        if (item.kind == UiControlKind::None) continue;
        RECT c = ToPixels(item.rect, baseX, baseY);
        HWND control = UiCreateControl(dialog, item.kind, item.text.c_str(), c.left, c.top, c.right - c.left,
                                       c.bottom - c.top, static_cast<uint32_t>(item.id), item.style);
        if (control && !focus && (item.style & WS_TABSTOP) && !(item.style & WS_DISABLED)) focus = control;
    }
    SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), initParam);
    if (!run.ended && IsWindow(dialog)) ShowWindow(dialog, SW_SHOW);
    bool cancelled = false;
    while (!run.ended && IsWindow(dialog)) {
        if (!UiCurrentBackend()->ModalTurn(dialog)) {
            EndDialog(dialog, IDCANCEL);  // the program is closing
            break;
        }
        if (run.ended || !IsWindow(dialog)) break;
        if (dialogScript) {
            dialogScript(dialog, dialogScriptContext);
        } else if (!UiIsScreen()) {
            // Nobody can answer a headless dialog: Escape, then cancelled outright.
            if (!cancelled) Cancel(dialog);
            else EndDialog(dialog, IDCANCEL);
            cancelled = true;
        }
    }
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

void UiDialogSetupBusy(HWND, bool) {}
