#include "record/record_dialog.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/ui_controls.h"
#include "platform/ui/ui_dialog.h"
#include "record/record_log.h"
#include "record/recording_thread.h"
#include "resources/resource_ids.h"

namespace {

constexpr int kRateIds[4] = {IDC_RECORD_RATE1, IDC_RECORD_RATE3, IDC_RECORD_RATE5, IDC_RECORD_RATE10};
constexpr int kRates[4] = {1, 3, 5, 10};
constexpr uint32_t kStopWaitMs = 10000;

// Idle: everything but STOP enabled, START only once the last recording thread has ended.
void ControlsToIdle(ControlState* s) {
    RecorderState& r = s->recorder;
    for (HWND button : r.rateButtons) EnableWindow(button, true);
    EnableWindow(r.pathBox, true);
    EnableWindow(r.startButton, !r.running.load());
    EnableWindow(r.cancelButton, true);
    EnableWindow(r.stopButton, false);
    r.controlsRecording = false;
}

void ControlsToRecording(ControlState* s) {
    RecorderState& r = s->recorder;
    for (HWND button : r.rateButtons) EnableWindow(button, false);
    EnableWindow(r.pathBox, false);
    EnableWindow(r.startButton, false);
    EnableWindow(r.cancelButton, false);
    EnableWindow(r.stopButton, true);
    r.controlsRecording = true;
}

void SetUp(HWND dialog, ControlState* s) {
    RecorderState& r = s->recorder;
    r.dialog = dialog;
    for (int i = 0; i < 4; ++i) r.rateButtons[i] = GetDlgItem(dialog, kRateIds[i]);
    r.pathBox = GetDlgItem(dialog, IDC_RECORD_PATH);
    r.startButton = GetDlgItem(dialog, IDC_RECORD_START);
    r.stopButton = GetDlgItem(dialog, IDC_RECORD_STOP);
    r.cancelButton = GetDlgItem(dialog, IDC_RECORD_CANCEL);
    r.logBox = GetDlgItem(dialog, IDC_RECORD_LOG);
    RecordSetLogTarget(s, dialog);
    r.controlsRecording = false;
    EnableWindow(r.stopButton, false);
    // A recording thread of an earlier opening may still be closing its file.
    EnableWindow(r.startButton, !r.running.load());
    // The "1" button is checked whatever the frame rate is; the rate keeps its value.
    SendMessageA(r.rateButtons[0], BM_SETCHECK, BST_CHECKED, 0);
    char path[kRecordPathSize];
    {
        std::lock_guard lock(r.pathLock);
        std::memcpy(path, r.path, sizeof path);
    }
    path[sizeof path - 1] = '\0';
    SetWindowTextA(r.pathBox, path);
    const int width = s->handover.shown.width.load(), height = s->handover.shown.height.load();
    if (!r.running.load()) {
        r.width = width;
        r.height = height;
    }
    char line[64];
    if (width == 160) std::snprintf(line, sizeof line, "%d*%d pid %d\r\n", 160, 120, s->instanceNumber);
    else if (width < 640) std::snprintf(line, sizeof line, "%d*%d pid %d\r\n", width, height, s->instanceNumber);
    else std::snprintf(line, sizeof line, "%d*%d pid %d\r\n", 640, 480, s->instanceNumber);
    AppendLogText(r.logBox, line);
}

// The recording thread's news: its log lines, idle controls when it asked for them, and
// START back once it has ended.
void Drain(ControlState* s) {
    RecorderState& r = s->recorder;
    std::vector<std::string> lines;
    bool idle = false;
    RecordTakeLog(s, &lines, &idle);
    for (const std::string& line : lines) AppendLogText(r.logBox, line.c_str());
    if (idle) ControlsToIdle(s);
    if (!r.controlsRecording) EnableWindow(r.startButton, !r.running.load());
}

void Start(ControlState* s) {
    RecorderState& r = s->recorder;
    // Read with room to spare, so that an over-long name is refused, never cut into some
    // other name; text that fills even this is over-long whatever it holds.
    std::vector<char> path(4 * kRecordPathSize);
    const int length = GetWindowTextA(r.pathBox, path.data(), static_cast<int>(path.size()));
    if (length >= static_cast<int>(path.size()) - 1) {
        RecordLogPathTooLong(s, path.data());
        return;
    }
    ControlsToRecording(s);
    if (!RecordingStart(s, path.data())) ControlsToIdle(s);
}

INT_PTR RecordDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    ControlState* s = DialogControlState(dialog, message, lParam);
    if (!s) return 0;
    if (message == WM_INITDIALOG) {
        SetUp(dialog, s);
        return 1;
    }
    switch (message) {
    case kRecordWakeMessage:
        Drain(s);
        return 1;
    case WM_DESTROY:
        RecordSetLogTarget(s, nullptr);
        return 0;
    case WM_COMMAND:
        if (HIWORD(wParam) != 0) return 0;
        for (int i = 0; i < 4; ++i)
            if (LOWORD(wParam) == kRateIds[i]) {
                s->handover.record.frameRate = kRates[i];
                return 1;
            }
        switch (LOWORD(wParam)) {
        case IDC_RECORD_CANCEL: EndDialog(dialog, IDC_RECORD_CANCEL); return 1;
        case IDC_RECORD_STOP:
            ControlsToIdle(s);
            RecordingStopRequest(s);
            return 1;
        case IDC_RECORD_START: Start(s); return 1;
        default: return 0;  // IDCANCEL (Esc) among them: CANCEL is the way out
        }
    default: return 0;
    }
}

}  // namespace

void AppendLogText(HWND logBox, const char* text) {
    if (!logBox || !text) return;
    char box[4096] = {};
    GetWindowTextA(logBox, box, sizeof box);
    size_t length = std::strlen(box);
    if (length > 3072) {
        std::memmove(box, box + length - 1024, 1024);
        length = 1024;
        box[length] = '\0';
    }
    std::string all(box, length);
    all += text;
    SetWindowTextA(logBox, all.c_str());
}

void RecordDialogOpen(ControlState* s, HWND owner) {
    if (!s || s->stopping.load()) return;
    DialogBoxParamA(nullptr, IDD_AVI_CTRL, owner, RecordDialogProc, reinterpret_cast<LPARAM>(s));
    RecordSetLogTarget(s, nullptr);
    RecorderState& r = s->recorder;
    r.dialog = r.pathBox = r.startButton = r.stopButton = r.cancelButton = r.logBox = nullptr;
    for (HWND& button : r.rateButtons) button = nullptr;
    r.controlsRecording = false;
    // Ended by the platform while recording (quit, Stop): the file is closed before we return.
    RecordingStopAndWait(s, kStopWaitMs);
}
