/*
 * Runs the Image Ctrl dialog. SetUp binds each named settings entry to its scroll bar or check box
 * by name prefix, and scroll and click messages write new values straight into the settings table.
 * The EV row appears only for camera models 1 and 4. It maps the camera's target level to 19 steps
 * around its default level. LevelReaderThread fetches both levels and posts them back tagged with
 * the opening's generation. QueueLevel hands each finished gesture to LevelSenderThread, which
 * keeps only the latest pending level. The control handles live in ImageDialogState and are
 * cleared when the dialog closes.
 */
#include "camera/image_dialog.h"

#include <cstdio>
#include <cstring>

#include "camera/command_request.h"
#include "link/stream_link.h"
#include "platform/ui/ui_controls.h"
#include "platform/ui/ui_dialog.h"
#include "resources/resource_ids.h"
#include "state/settings_table.h"
#include "state/worker.h"

namespace {

constexpr int kStepTable[19] = {-9, -8, -7, -6, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr char kResetText[] = "&brightness=45&contrast=60&saturation=65&sharpness=80&smooth=0&rotate=0&awb=0&";
// Posted by the level reader: wParam the opening it read for, lParam the two levels.
constexpr UINT kLevelsReadMessage = WM_APP + 2;
// Outside 0..255, so a posted half equal to it can only mean a failed read, never a real level.
constexpr int kLevelFailed = 0xFFFF;

struct ScrollRow {
    const char* key;
    int bar, text;
};
// Matched against the start of each settings name in this order, and the first matching row wins.
constexpr ScrollRow kRows[] = {
    {"awb", IDC_AWB_BAR, IDC_AWB_VALUE},
    {"brightness", IDC_BRIGHTNESS_BAR, IDC_BRIGHTNESS_VALUE},
    {"contrast", IDC_CONTRAST_BAR, IDC_CONTRAST_VALUE},
    {"saturation", IDC_SATURATION_BAR, IDC_SATURATION_VALUE},
    {"sharpness", IDC_SHARPNESS_BAR, IDC_SHARPNESS_VALUE},
    {"smooth", IDC_SMOOTH_BAR, IDC_SMOOTH_VALUE},
};

int Clamp(int v, int low, int high) { return v < low ? low : v > high ? high : v; }

bool HasLevelRow(ControlState* s) {
    const uint16_t model = s->cameraModel.load(std::memory_order_relaxed);
    return model == 1 || model == 4;
}

void SetNumberText(HWND window, int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    SetWindowTextA(window, text);
}

// ---- Workers that talk to the camera ----

unsigned LevelReaderThread(void* argument) {
    auto* s = static_cast<ControlState*>(argument);
    ImageDialogState& d = s->imageDialog;
    // Both are read before the slow requests, so the reply goes to the opening that started this
    // reader; LevelsRead drops it when the generation has moved on.
    const HWND replyTo = d.readerReplyTo.load();
    const uint32_t generation = d.readerGeneration.load();
    uint8_t defaultLevel = 0, currentLevel = 0;
    int low = kLevelFailed, high = kLevelFailed;
    // The current level is asked for only after the default came back, because either failure
    // leaves the row untouched.
    if (GetTargetLevel(s, &defaultLevel, 1) != kLinkFailed) {
        low = defaultLevel;
        if (GetTargetLevel(s, &currentLevel, 0) != kLinkFailed) high = currentLevel;
    }
    // Dropped when the dialog has closed meanwhile.
    PostMessageA(replyTo, kLevelsReadMessage, generation, static_cast<LPARAM>(low | (high << 16)));
    return 0;
}

unsigned LevelSenderThread(void* argument) {
    auto* s = static_cast<ControlState*>(argument);
    ImageDialogState& d = s->imageDialog;
    for (;;) {
        // Taking and clearing in one step means a level queued during a send is caught by the next
        // pass, and levels replaced meanwhile are never sent: only the latest goes out.
        const int level = d.pendingLevel.exchange(-1);
        if (level < 0) {
            d.senderRunning = false;
            // A level queued just before the flag fell would otherwise wait for the next one.
            bool idle = false;
            if (d.pendingLevel.load() >= 0 && d.senderRunning.compare_exchange_strong(idle, true)) continue;
            return 0;
        }
        if (level == kLevelReset) ResetTargetLevel(s);
        else SetTargetLevel(s, static_cast<uint8_t>(level));
    }
}

// Hands a level (or kLevelReset) to the sender; a newer one replaces one not yet sent.
void QueueLevel(ControlState* s, int level) {
    ImageDialogState& d = s->imageDialog;
    // Stored before the flag test, so a running sender sees it either on its next exchange or,
    // having just gone idle, on its recheck.
    d.pendingLevel = level;
    bool idle = false;
    if (!d.senderRunning.compare_exchange_strong(idle, true)) return;
    // With no thread the flag falls again, so the next QueueLevel tries to start a sender.
    if (!StartHelper(s, &d.levelSender, LevelSenderThread)) d.senderRunning = false;
}

// ---- The EV row ----

void ShowLevel(ControlState* s) {
    ImageDialogState& d = s->imageDialog;
    // Forgets the remembered step, so the next scroll recomputes it from the level.
    d.step = -1;
    SetScrollPos(d.evBar, SB_CTL, LevelPosition(d.currentLevel, d.defaultLevel), true);
    SetNumberText(d.evText, StepValue(LevelStep(d.currentLevel, d.defaultLevel)));
}

void LevelsRead(HWND dialog, ControlState* s, WPARAM generation, LPARAM levels) {
    ImageDialogState& d = s->imageDialog;
    // A reply from an earlier opening of the dialog is ignored.
    if (generation != d.generation) return;
    UiDialogSetupBusy(dialog, false);
    // Unpacks low | high << 16; for example, default 81 and current 100 arrive as 81 + 100 *
    // 65536.
    const int low = static_cast<int>(levels & 0xFFFF), high = static_cast<int>((levels >> 16) & 0xFFFF);
    // A camera that did not answer leaves the row as the resource made it.
    if (low == kLevelFailed || high == kLevelFailed) return;
    d.defaultLevel = static_cast<uint8_t>(low);
    d.currentLevel = static_cast<uint8_t>(high);
    SetScrollRange(d.evBar, SB_CTL, 0, 100, false);
    ShowLevel(s);
}

void ScrollLevel(ControlState* s, int code, int position) {
    ImageDialogState& d = s->imageDialog;
    // The step the row shows, while the level is still the one that step gave: recomputed
    // from the level, a step would fall back when the default level is far from 81 (the
    // step width of 19 above it fits only there), and the end of the gesture would send
    // the old level again.
    int step = d.step >= 0 && StepLevel(d.step, d.defaultLevel) == d.currentLevel
                   ? d.step
                   : LevelStep(d.currentLevel, d.defaultLevel);
    bool send = false;
    switch (code) {
    // Arrow steps stop at the table ends 0 and 18; other codes, such as page moves, leave the step
    // as it is.
    case SB_LINELEFT: if (step > 0) --step; break;
    case SB_LINERIGHT: if (step < 18) ++step; break;
    case SB_THUMBPOSITION:
    // For example, with default 81, thumb position 75 asks for level 25 * 174 / 50 + 80 = 167,
    // which LevelStep puts at (167 - 81) / 19 + 9 = 13.
    case SB_THUMBTRACK: step = LevelStep(ThumbLevel(position, d.defaultLevel), d.defaultLevel); break;
    case SB_ENDSCROLL: send = true; break;
    default: break;
    }
    d.step = step;
    // With default 81, step 13 gives 81 + 174 * 4 / 9 = 158, and step 4 gives 81 + 81 * (-5) / 9 =
    // 36.
    d.currentLevel = static_cast<uint8_t>(StepLevel(step, d.defaultLevel));
    SetScrollPos(d.evBar, SB_CTL, LevelPosition(d.currentLevel, d.defaultLevel), true);
    SetNumberText(d.evText, StepValue(step));
    // Only the end of a gesture reaches the camera.
    if (send) QueueLevel(s, d.currentLevel);
}

// ---- The settings rows ----

void ShowEntry(ControlState* s, int i) {
    ImageDialogState& d = s->imageDialog;
    const int32_t value = SettingsValueGet(&s->settings[i]);
    // The rotate entry is a check box, so its value is the check state rather than a scroll
    // position.
    if (std::strncmp(s->settings[i].name, "rotate", 6) == 0) {
        SendMessageA(d.bars[i], BM_SETCHECK, value, 0);
        return;
    }
    SetScrollPos(d.bars[i], SB_CTL, value, true);
    SetNumberText(d.texts[i], value);
}

void ScrollSetting(ControlState* s, int code, int position, HWND bar) {
    ImageDialogState& d = s->imageDialog;
    for (int i = 0; i < kSettingsEntries; ++i) {
        // The entry is found by its bar handle; a null bar, or one bound to no entry, changes
        // nothing.
        if (!bar || d.bars[i] != bar) continue;
        int value = SettingsValueGet(&s->settings[i]);
        if (code == SB_LINELEFT) value -= 1;
        else if (code == SB_LINERIGHT) value += 1;
        else if (code == SB_THUMBPOSITION || code == SB_THUMBTRACK) value = position;
        // Kept within the 0..100 range SetUp gives every bar; page codes leave the value as read
        // but still write it back.
        value = Clamp(value, 0, 100);
        // The display thread uses the value from the next frame on.
        SettingsValueSet(&s->settings[i], value);
        SetScrollPos(bar, SB_CTL, value, true);
        SetNumberText(d.texts[i], value);
        return;
    }
}

void Reset(ControlState* s) {
    ImageDialogState& d = s->imageDialog;
    for (int i = 0; i < kSettingsEntries && s->settings[i].name[0] != '\0'; ++i) {
        // Looks for the entry's name in the reset text; its number starts one character after the
        // name, past the '='. Entries without a bound control are skipped.
        const char* at = std::strstr(kResetText, s->settings[i].name);
        if (!at || !std::strchr(at, '&') || !d.bars[i]) continue;
        const char* number = at + std::strlen(s->settings[i].name);
        if (*number != '\0') ++number;
        SettingsValueSet(&s->settings[i], SettingsParseDecimal(number));
        ShowEntry(s, i);
    }
    if (HasLevelRow(s)) {
        // The EV row returns to the default level at once, and the camera is told to reset its own
        // level.
        d.currentLevel = d.defaultLevel;
        ShowLevel(s);
        QueueLevel(s, kLevelReset);
    }
}

void SetUp(HWND dialog, ControlState* s) {
    ImageDialogState& d = s->imageDialog;
    d.dialog = dialog;
    // Each opening gets a new generation, which marks level replies from earlier openings as
    // stale.
    ++d.generation;
    // Cleared first, because entries that match no row must keep null handles for ScrollSetting
    // and Reset.
    for (int i = 0; i < kSettingsEntries; ++i) d.bars[i] = d.texts[i] = nullptr;
    for (int i = 0; i < kSettingsEntries && s->settings[i].name[0] != '\0'; ++i) {
        const char* name = s->settings[i].name;
        if (std::strncmp(name, "rotate", 6) == 0) {
            d.bars[i] = GetDlgItem(dialog, IDC_ROTATE);
            ShowEntry(s, i);
            continue;
        }
        for (const ScrollRow& row : kRows) {
            // Compares only the key's length, so a longer name beginning with a key binds to that
            // key's row.
            if (std::strncmp(name, row.key, std::strlen(row.key)) != 0) continue;
            d.bars[i] = GetDlgItem(dialog, row.bar);
            d.texts[i] = GetDlgItem(dialog, row.text);
            SetScrollRange(d.bars[i], SB_CTL, 0, 100, false);
            ShowEntry(s, i);
            break;
        }
    }
    d.evBar = GetDlgItem(dialog, IDC_EV_BAR);
    d.evText = GetDlgItem(dialog, IDC_EV_VALUE);
    // Models without the row show a fixed 0, and the row cannot be scrolled.
    if (!HasLevelRow(s)) {
        SetWindowTextA(d.evText, "0");
        EnableWindow(d.evText, false);
        EnableWindow(d.evBar, false);
        return;
    }
    // The two level reads go to a worker; the dialog finishes its set-up when they are back.
    d.readerReplyTo = dialog;
    d.readerGeneration = d.generation;
    UiDialogSetupBusy(dialog, true);
    // Without a worker the busy state ends at once, and the row keeps its resource values.
    if (!StartHelper(s, &d.levelReader, LevelReaderThread)) UiDialogSetupBusy(dialog, false);
}

INT_PTR ImageDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    ControlState* s = DialogControlState(dialog, message, lParam);
    if (!s) return 0;
    if (message == WM_INITDIALOG) {
        SetUp(dialog, s);
        return 1;
    }
    switch (message) {
    case kLevelsReadMessage:
        LevelsRead(dialog, s, wParam, lParam);
        return 1;
    case WM_HSCROLL: {
        const int code = LOWORD(wParam), position = HIWORD(wParam);
        HWND bar = reinterpret_cast<HWND>(lParam);
        // The EV bar goes to ScrollLevel only when the model has the row.
        if (HasLevelRow(s) && bar == s->imageDialog.evBar) ScrollLevel(s, code, position);
        else ScrollSetting(s, code, position, bar);
        return 1;
    }
    case WM_COMMAND:
        // Only notification code 0, that is button clicks and menu commands, is handled.
        if (HIWORD(wParam) != 0) return 0;
        switch (LOWORD(wParam)) {
        case IDOK: EndDialog(dialog, IDOK); return 1;
        case IDCANCEL: EndDialog(dialog, IDCANCEL); return 1;
        case IDC_RESET: Reset(s); return 1;
        case IDC_ROTATE: {
            HWND box = GetDlgItem(dialog, IDC_ROTATE);
            // Copies the box's check state into the entry bound to it.
            for (int i = 0; box && i < kSettingsEntries; ++i)
                if (s->imageDialog.bars[i] == box)
                    SettingsValueSet(&s->settings[i], static_cast<int32_t>(SendMessageA(box, BM_GETCHECK, 0, 0)));
            return 1;
        }
        default: return 0;
        }
    default: return 0;
    }
}

}  // namespace

int LevelPosition(int level, int defaultLevel) {
    const int y = Clamp(level, 0, 255), d = Clamp(defaultLevel, 0, 255);
    // With default 81, level 40 gives 40 * 50 / 81 = 24, and level 168 gives 87 * 50 / 174 + 50 =
    // 75.
    if (y < d) return y * 50 / d;
    if (d == 255) return 50;
    return Clamp((y - d) * 50 / (255 - d) + 50, 0, 100);
}

int LevelStep(int level, int defaultLevel) {
    const int y = Clamp(level, 0, 255), d = Clamp(defaultLevel, 0, 255);
    // Below the default the step is level / 9, whatever the default; above it each step spans 19
    // levels.
    return Clamp(y < d ? y / 9 : (y - d) / 19 + 9, 0, 18);
}

int StepLevel(int step, int defaultLevel) {
    const int s = Clamp(step, 0, 18), d = Clamp(defaultLevel, 0, 255);
    return Clamp(d + (s < 9 ? d : 255 - d) * kStepTable[s] / 9, 0, 255);
}

int StepValue(int step) { return kStepTable[Clamp(step, 0, 18)]; }

int ThumbLevel(int position, int defaultLevel) {
    const int p = Clamp(position, 0, 100), d = Clamp(defaultLevel, 0, 255);
    // A fixed 80 above the middle, as the camera's own viewers have always mapped it.
    return Clamp(p < 50 ? p * d / 50 : (p - 50) * (255 - d) / 50 + 80, 0, 255);
}

void ImageDialogOpen(ControlState* state, HWND owner) {
    if (!state || state->stopping.load()) return;
    DialogBoxParamA(nullptr, IDD_IMAGE_CTRL, owner, ImageDialogProc, reinterpret_cast<LPARAM>(state));
    ImageDialogState& d = state->imageDialog;
    // The dialog has closed, so its handles are cleared for anything that checks them afterwards.
    d.dialog = d.evBar = d.evText = nullptr;
    for (int i = 0; i < kSettingsEntries; ++i) d.bars[i] = d.texts[i] = nullptr;
}
