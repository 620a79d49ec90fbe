#include "host/viewer_steps.h"

#include "host/shutdown_watcher.h"
#include "host/viewer_page.h"
#include "host/viewer_pointer.h"
#include "platform/ui_dialog_script.h"

namespace {

// Where the dialog steps' output goes: reads to stdout, refusals to stderr.
void ReportDialogLine(bool isError, const std::string& line, void* context) {
    auto* page = static_cast<ViewerPage*>(context);
    if (isError) page->printer.Err("kv2view: " + line);
    else page->printer.Out(line);
}

// Queues the dialog steps meant for cell number (0: every cell) before a call that may open
// a dialog on that cell's control.
void QueueDialogStepsFor(ViewerPage* page, const std::vector<ViewerStep>& pending, int number) {
    std::vector<UiDialogStep> steps;
    for (const ViewerStep& step : pending)
        if (step.target == 0 || step.target == number) steps.push_back(step.dialog);
    if (!steps.empty()) UiQueueDialogSteps(steps, ReportDialogLine, page);
}

// A step as it was written, for messages.
std::string StepText(const ViewerStep& step) {
    switch (step.kind) {
    case ViewerStep::Kind::Call: return "--call " + step.member + (step.hasValue ? "=..." : "");
    case ViewerStep::Kind::Wait: return "--wait " + std::to_string(step.seconds);
    case ViewerStep::Kind::Dialog: return UiDialogStepText(step.dialog);
    case ViewerStep::Kind::Pointer: break;
    }
    const ViewerPointer& p = step.pointer;
    switch (p.kind) {
    case ViewerPointer::Kind::Click: return "--click " + std::to_string(p.x1) + "," + std::to_string(p.y1);
    case ViewerPointer::Kind::Drag:
        return "--drag " + std::to_string(p.x1) + "," + std::to_string(p.y1) + "," + std::to_string(p.x2) + "," +
               std::to_string(p.y2);
    case ViewerPointer::Kind::RightClick: return "--right-click " + std::to_string(p.x1) + "," + std::to_string(p.y1);
    case ViewerPointer::Kind::Menu: return "--menu " + std::to_string(p.menuId);
    }
    return {};
}

// How long a dialog may take to set itself up (its values fetched from the camera) before its
// steps run: time the steps' own waits do not count.
constexpr double kDialogSetUpGrace = 10;

}  // namespace

void PageRunSteps(ViewerPage* page, const ViewerOptions& options, ShutdownWatcher* watcher, bool* failed) {
    // --seconds counts after the steps. While they run, a dialog they open may hold a --call
    // for as long as its own steps say: the bound is then the steps' waits, a set-up grace for
    // each dialog that has steps, and --seconds, so that a hung dialog still ends the run and
    // a working one is never cut (not even with --seconds 0).
    if (options.seconds >= 0) {
        double bound = options.seconds;
        bool dialogSteps = false;
        for (const ViewerStep& step : options.steps) {
            if (step.kind == ViewerStep::Kind::Wait) bound += step.seconds;
            if (step.kind == ViewerStep::Kind::Dialog && step.dialog.kind == UiDialogStep::Kind::Wait)
                bound += step.dialog.seconds;
            if (step.kind == ViewerStep::Kind::Dialog) dialogSteps = true;
            if (step.kind != ViewerStep::Kind::Dialog && step.kind != ViewerStep::Kind::Wait && dialogSteps) {
                bound += kDialogSetUpGrace;
                dialogSteps = false;
            }
        }
        watcher->Arm(bound);
    }
    std::vector<ViewerStep> pendingDialog;  // for the dialog the next --call (or pointer step) opens
    std::vector<ViewerStep> pendingMenu;    // for the popup menu the next --right-click opens
    for (size_t index = 0; index < options.steps.size(); ++index) {
        const ViewerStep& step = options.steps[index];
        if (page->cells.empty() || page->closed) break;
        if (watcher->interrupted) break;
        if (watcher->deadlinePassed) {
            page->printer.Err("kv2view: warning: the time ran out (--seconds " + std::to_string(options.seconds) +
                              " after the steps' own waits) before " + std::to_string(options.steps.size() - index) +
                              " steps ran, from " + StepText(step));
            break;
        }
        if (step.kind == ViewerStep::Kind::Dialog) {
            pendingDialog.push_back(step);
            continue;
        }
        if (step.kind == ViewerStep::Kind::Wait) {
            PageRunFor(page, step.seconds);
            continue;
        }
        if (step.kind == ViewerStep::Kind::Pointer && step.pointer.kind == ViewerPointer::Kind::Menu) {
            pendingMenu.push_back(step);
            continue;
        }
        for (size_t i = 0; i < page->cells.size(); ++i) {
            ViewerCell* c = page->cells[i].get();
            if (step.target != 0 && step.target != c->number) continue;
            QueueDialogStepsFor(page, pendingDialog, c->number);
            const bool timeLeft = !watcher->deadlinePassed;
            if (step.kind == ViewerStep::Kind::Pointer) {
                if (step.pointer.kind == ViewerPointer::Kind::RightClick)
                    for (const ViewerStep& menu : pendingMenu)
                        if (menu.target == 0 || menu.target == c->number) UiInjectMenuChoice(static_cast<uint32_t>(menu.pointer.menuId));
                PagePointer(page, c, step.pointer);
            } else if (!PageCall(page, c, step.member, step.hasValue, step.value)) {
                *failed = true;
            }
            if (timeLeft && watcher->deadlinePassed && !pendingDialog.empty())
                page->printer.Err("kv2view: warning: the time ran out while the dialog of " + StepText(step) +
                                  " was open; it was ended as Cancel, and steps it had not taken were not run");
        }
        pendingDialog.clear();
        if (step.kind == ViewerStep::Kind::Pointer && step.pointer.kind == ViewerPointer::Kind::RightClick)
            pendingMenu.clear();
    }
    // Steps after the last --call wait for a dialog opened later (a button, the menu), and
    // menu choices for the person's next right click.
    QueueDialogStepsFor(page, pendingDialog, 0);
    for (const ViewerStep& menu : pendingMenu) UiInjectMenuChoice(static_cast<uint32_t>(menu.pointer.menuId));
    const bool timeUp = watcher->deadlinePassed;
    for (auto& c : page->cells)
        if (!c->started && !watcher->interrupted && !timeUp && !page->closed && c->startMs.load() < 0)
            if (!PageCall(page, c.get(), "Start", false, {})) *failed = true;
    if (!timeUp) {
        watcher->Arm(options.seconds);
        PageRunFor(page, options.seconds);
    }
    if (UiQueuedDialogSteps() > 0)
        page->printer.Err("kv2view: warning: " + std::to_string(UiQueuedDialogSteps()) +
                          " dialog steps were never used: no dialog opened after them");
}
