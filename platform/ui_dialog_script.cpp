// Scripted dialog steps: the queue for the next dialog and the step runner.
#include "platform/ui_dialog_script.h"

#include <cstdio>
#include <utility>

#include "platform/ui_backend.h"

namespace {

// Holds scripted dialog steps queued for the next dialog and runs them one per turn of the dialog
// loop. UiQueueDialogSteps appends to the queue, which is used on the window thread only.
// UiTakeDialogSteps moves the whole queue into a run and leaves it empty, so each batch serves one
// dialog. UiDialogScriptTurn then takes one step per call: a Wait step sets a deadline, and any
// other step goes to Act. Act checks the control's kind, visibility and enabled state, reports
// refusals through Report, and otherwise acts through the back-end's user-action calls.
UiDialogScriptRun queued;  // window thread only

// Lines go to the run's report callback when it has one; otherwise errors go to stderr and other
// lines to stdout, each flushed at once.
void Report(const UiDialogScriptRun& run, bool isError, const std::string& line) {
    if (run.report) {
        run.report(isError, line, run.context);
        return;
    }
    std::FILE* out = isError ? stderr : stdout;
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
}

std::string KindName(UiControlKind kind) {
    switch (kind) {
    case UiControlKind::PushButton: return "a button";
    case UiControlKind::Static: return "a static text";
    case UiControlKind::Edit: return "an edit box";
    case UiControlKind::EditMultiLineReadOnly: return "a read-only edit box";
    case UiControlKind::CheckBox: return "a check box";
    case UiControlKind::RadioButton: return "a radio button";
    case UiControlKind::HScrollBar: return "a scroll bar";
    default: return "not a control";
    }
}

// What control id holds at this moment: a scroll bar's position, a box's 0/1, else its text.
std::string ReadControl(HWND control) {
    switch (UiKindOf(control)) {
    case UiControlKind::HScrollBar: return std::to_string(GetScrollPos(control, SB_CTL));
    case UiControlKind::CheckBox: case UiControlKind::RadioButton:
        return SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? "1" : "0";
    default: {
        char text[4096];
        GetWindowTextA(control, text, sizeof text);
        if (control->style & ES_PASSWORD) return text[0] ? "***" : "";  // a password is never printed
        return text;
    }
    }
}

// Why a person could not act on the control now; empty when they could.
std::string Unreachable(HWND control) {
    if (!IsWindowVisible(control)) return "is hidden";
    if (!IsWindowEnabled(control)) return "is disabled";
    return {};
}

// Runs one step that acts at once; failures are reported and the step is skipped.
void Act(HWND dialog, const UiDialogStep& step, const UiDialogScriptRun& run) {
    const std::string what = UiDialogStepText(step);
    auto refuse = [&](const std::string& why) { Report(run, true, what + ": " + why + "; skipped"); };
    // The Escape key needs no button: dialogs whose Cancel button is hidden still get it.
    if (step.kind == UiDialogStep::Kind::Press && step.id == IDCANCEL) {
        UiCancelDialog(dialog);
        return;
    }
    // GetDlgItem gives the first child created with this id. A null handle has kind None, so a
    // missing id and a plain window are both refused by the next check.
    HWND control = GetDlgItem(dialog, step.id);
    const UiControlKind kind = UiKindOf(control);
    if (!control || kind == UiControlKind::None) {
        refuse("the dialog has no control " + std::to_string(step.id));
        return;
    }
    auto wrongKind = [&](const char* wanted) {
        refuse("control " + std::to_string(step.id) + " is " + KindName(kind) + ", not " + wanted);
    };
    switch (step.kind) {
    case UiDialogStep::Kind::Read:
        Report(run, false, std::to_string(step.id) + ": " + ReadControl(control));
        return;
    case UiDialogStep::Kind::Scroll:
        if (kind != UiControlKind::HScrollBar) return wrongKind("a scroll bar");
        if (std::string why = Unreachable(control); !why.empty()) return refuse("scroll bar " + why);
        // Codes above SB_ENDSCROLL (8) are refused. SB_ENDSCROLL itself is sent only while
        // UiScrollUnderWay says a scroll is held, so a release with no scroll before it is
        // reported instead of sent.
        if (step.code > SB_ENDSCROLL) return refuse("no such scroll code");
        if (step.code == SB_ENDSCROLL) {
            if (!UiScrollUnderWay(control)) return refuse("no scroll is under way to let go of");
            UiEndScroll(control);
        } else {
            UiScrollControl(control, step.code, step.position);
        }
        return;
    case UiDialogStep::Kind::Check: {
        if (kind != UiControlKind::CheckBox && kind != UiControlKind::RadioButton)
            return wrongKind("a check box or radio button");
        // substr(2) drops the article "a ", so "a check box" becomes "check box" and the report
        // reads "check box is hidden"; "a radio button" shortens the same way.
        if (std::string why = Unreachable(control); !why.empty()) return refuse(KindName(kind).substr(2) + " " + why);
        const bool checked = SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
        // Clearing a radio button is refused before any click. The click below happens only when
        // the state differs, so a step asking for the current state does nothing.
        if (kind == UiControlKind::RadioButton && !step.check)
            return refuse("a radio button is cleared by choosing another one, not by a click");
        if (checked != step.check) UiClickControl(control);
        return;
    }
    case UiDialogStep::Kind::Text:
        if (kind != UiControlKind::Edit) return wrongKind("an edit box");
        if (std::string why = Unreachable(control); !why.empty()) return refuse("edit box " + why);
        UiTypeText(control, step.text.c_str());
        return;
    case UiDialogStep::Kind::Press:
        if (kind != UiControlKind::PushButton) return wrongKind("a button");
        if (std::string why = Unreachable(control); !why.empty()) return refuse("button " + why);
        UiClickControl(control);
        return;
    case UiDialogStep::Kind::Wait: return;
    }
}

}  // namespace

std::string UiDialogStepText(const UiDialogStep& step) {
    const std::string id = std::to_string(step.id);
    switch (step.kind) {
    case UiDialogStep::Kind::Scroll: {
        std::string text = "--dialog-scroll " + id + "=" + std::to_string(step.code);
        // Only the thumb codes carry a position, so "--dialog-scroll 7=5,30" is written for
        // SB_THUMBTRACK and "--dialog-scroll 7=1" for SB_LINERIGHT.
        if (step.code == SB_THUMBTRACK || step.code == SB_THUMBPOSITION) {
            text += ',';
            text += std::to_string(step.position);
        }
        return text;
    }
    case UiDialogStep::Kind::Check: return "--dialog-check " + id + "=" + (step.check ? "1" : "0");
    case UiDialogStep::Kind::Text:  // a long text by its start: messages stay one line
        return "--dialog-text " + id + "=" + step.text.substr(0, 40) + (step.text.size() > 40 ? "..." : "");
    case UiDialogStep::Kind::Press: return "--dialog-press " + id;
    case UiDialogStep::Kind::Wait: {
        char seconds[32];
        // %g gives the shortest form, so 0.5 prints as "0.5" and 2.0 prints as "2".
        std::snprintf(seconds, sizeof seconds, "%g", step.seconds);
        return std::string("--dialog-wait ") + seconds;
    }
    case UiDialogStep::Kind::Read: return "--dialog-read " + id;
    }
    return {};
}

void UiQueueDialogSteps(const std::vector<UiDialogStep>& steps, UiDialogReport report, void* context) {
    UiAssertWindowThread("UiQueueDialogSteps");
    // New steps are appended after any already queued, but report and context are replaced by this
    // call's, so they apply to the earlier steps too.
    queued.steps.insert(queued.steps.end(), steps.begin(), steps.end());
    queued.report = report;
    queued.context = context;
}

void UiClearDialogSteps() {
    UiAssertWindowThread("UiClearDialogSteps");
    queued = {};
}

size_t UiQueuedDialogSteps() { return queued.steps.size(); }

bool UiTakeDialogSteps(UiDialogScriptRun* run) {
    UiAssertWindowThread("DialogBoxParamA");
    if (queued.steps.empty()) return false;
    *run = std::exchange(queued, {});
    return true;
}

bool UiDialogScriptTurn(HWND dialog, UiDialogScriptRun* run) {
    const auto now = std::chrono::steady_clock::now();
    // While a wait is pending, each turn returns true without acting. Once the deadline has
    // passed, the same call goes on to the next step, so the end of a wait costs no extra turn.
    if (run->waiting) {
        if (now < run->waitEnd) return true;
        run->waiting = false;
    }
    if (run->next >= run->steps.size()) return false;
    // The index moves past the step before it runs, so a step that is refused is not tried again.
    const UiDialogStep& step = run->steps[run->next++];
    if (step.kind == UiDialogStep::Kind::Wait) {
        run->waiting = true;
        // For example, 0.25 seconds becomes now plus 250 ms, converted to steady_clock ticks.
        run->waitEnd = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(step.seconds));
        return true;
    }
    Act(dialog, step, *run);
    return true;
}
