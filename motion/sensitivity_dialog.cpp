#include "motion/sensitivity_dialog.h"

#include <cstdio>

#include "camera/command_sender.h"
#include "platform/ui/ui_controls.h"
#include "platform/ui/ui_dialog.h"
#include "resources/resource_ids.h"
#include "state/settings_table.h"

namespace {

constexpr int kFieldTextSize = 257;  // at most 256 characters are read

// The typed value, read like atoi but saturating, then limited to 0..99.
uint8_t ReadSensitivity(HWND field) {
    char text[kFieldTextSize] = {};
    GetWindowTextA(field, text, sizeof text);
    const int32_t value = SettingsParseDecimal(text);
    return static_cast<uint8_t>(value < 0 ? 0 : value >= 100 ? 99 : value);
}

void Accept(HWND dialog, ControlState* s) {
    const uint8_t md1 = ReadSensitivity(s->mdFields[0]);
    const uint8_t md2 = ReadSensitivity(s->mdFields[1]);
    // The renderer reads them on the decode thread when it defines a motion area.
    s->md1Sensitivity.store(md1);
    s->md2Sensitivity.store(md2);
    EndDialog(dialog, IDOK);

    char words[kCommandSlotSize];
    char line[kCommandSlotSize];
    if (SensitivityWordsBuild(md1, md2, words, sizeof words) < 0) return;
    if (CommandLineCompose(s, words, line, sizeof line) < 0) return;
    // Every free slot gets the line, so it goes out as often as slots were free: the camera
    // drops some of these connections, and one that arrives is enough.
    for (int slot = 0; slot < kCommandSlotCount; ++slot) PostCommandLineInSlot(s, slot, line);
}

INT_PTR SensitivityDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    ControlState* s = DialogControlState(dialog, message, lParam);
    if (!s) return 0;
    if (message == WM_INITDIALOG) {
        s->mdFields[0] = GetDlgItem(dialog, IDC_MD1);
        s->mdFields[1] = GetDlgItem(dialog, IDC_MD2);
        char text[8];
        std::snprintf(text, sizeof text, "%d", static_cast<int>(s->md1Sensitivity.load()));
        SetWindowTextA(s->mdFields[0], text);
        std::snprintf(text, sizeof text, "%d", static_cast<int>(s->md2Sensitivity.load()));
        SetWindowTextA(s->mdFields[1], text);
        return 1;
    }
    if (message != WM_COMMAND || HIWORD(wParam) != 0) return 0;
    switch (LOWORD(wParam)) {
    case IDOK: Accept(dialog, s); return 1;
    case IDCANCEL: EndDialog(dialog, IDCANCEL); return 1;
    default: return 0;
    }
}

}  // namespace

int SensitivityWordsBuild(int md1, int md2, char* out, size_t size) {
    int n = std::snprintf(out, size, "kv450-md-sensitivity%02d%02d ", md1, md2);
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}

void SensitivityDialogOpen(ControlState* state, HWND owner) {
    if (!state || state->stopping.load()) return;
    DialogBoxParamA(nullptr, IDD_MOTION_DET_SET, owner, SensitivityDialogProc, reinterpret_cast<LPARAM>(state));
    state->mdFields[0] = state->mdFields[1] = nullptr;
}
