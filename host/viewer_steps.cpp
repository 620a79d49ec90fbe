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

}  // namespace

void PageRunSteps(ViewerPage* page, const ViewerOptions& options, ShutdownWatcher* watcher, bool* failed) {
    // While the steps run, a dialog they open may hold a --call: the run still ends by the
    // steps' own waits plus --seconds. After the steps it is --seconds, as before.
    if (options.seconds >= 0) {
        double bound = options.seconds;
        for (const ViewerStep& step : options.steps)
            bound += step.kind == ViewerStep::Kind::Wait ? step.seconds
                     : step.kind == ViewerStep::Kind::Dialog && step.dialog.kind == UiDialogStep::Kind::Wait
                         ? step.dialog.seconds
                         : 0;
        watcher->Arm(bound);
    }
    std::vector<ViewerStep> pendingDialog;  // for the dialog the next --call (or pointer step) opens
    std::vector<ViewerStep> pendingMenu;    // for the popup menu the next --right-click opens
    for (const ViewerStep& step : options.steps) {
        if (page->cells.empty() || page->closed) break;
        if (watcher->interrupted || watcher->deadlinePassed) break;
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
            if (step.kind == ViewerStep::Kind::Pointer) {
                if (step.pointer.kind == ViewerPointer::Kind::RightClick)
                    for (const ViewerStep& menu : pendingMenu)
                        if (menu.target == 0 || menu.target == c->number) UiInjectMenuChoice(static_cast<uint32_t>(menu.pointer.menuId));
                PagePointer(page, c, step.pointer);
            } else if (!PageCall(page, c, step.member, step.hasValue, step.value)) {
                *failed = true;
            }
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
}
