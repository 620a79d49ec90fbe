// Drives the next modal dialog from a test: steps run in order, one per turn of the dialog's
// loop, each acting as the person would; a step may wait (return false) until the dialog is
// ready for it. A dialog still open after its steps, or after ten seconds, is cancelled.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ui_controls.h"
#include "platform/ui/ui_dialog.h"

struct DialogScript {
    using Step = std::function<bool(HWND dialog)>;
    std::vector<Step> steps;
    size_t next = 0;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);

    DialogScript() { UiSetDialogScript(&DialogScript::Turn, this); }
    ~DialogScript() { UiSetDialogScript(nullptr, nullptr); }
    DialogScript(const DialogScript&) = delete;
    DialogScript& operator=(const DialogScript&) = delete;

    static void Turn(HWND dialog, void* context) {
        auto* self = static_cast<DialogScript*>(context);
        if (std::chrono::steady_clock::now() > self->deadline || self->next >= self->steps.size()) {
            EndDialog(dialog, IDCANCEL);
            return;
        }
        if (self->steps[self->next](dialog)) ++self->next;
    }

    // Common steps.
    static std::string Text(HWND dialog, int id) {
        char text[300] = {};
        GetWindowTextA(GetDlgItem(dialog, id), text, sizeof text);
        return text;
    }
    DialogScript& WaitText(int id, std::string text) {
        steps.push_back([id, text](HWND d) { return Text(d, id) == text; });
        return *this;
    }
    DialogScript& Scroll(int id, uint16_t code, int position = 0) {
        steps.push_back([=](HWND d) { return UiScrollControl(GetDlgItem(d, id), code, position), true; });
        return *this;
    }
    DialogScript& EndScroll(int id) {
        steps.push_back([=](HWND d) { return UiEndScroll(GetDlgItem(d, id)), true; });
        return *this;
    }
    DialogScript& Click(int id) {
        steps.push_back([=](HWND d) { return UiClickControl(GetDlgItem(d, id)), true; });
        return *this;
    }
    DialogScript& Type(int id, std::string text) {
        steps.push_back([=](HWND d) { return UiTypeText(GetDlgItem(d, id), text.c_str()), true; });
        return *this;
    }
    DialogScript& Do(Step step) {
        steps.push_back(std::move(step));
        return *this;
    }
    bool Finished() const { return next >= steps.size(); }
};
