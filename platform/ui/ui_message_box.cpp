// MessageBoxA: a modal message dialog on a screen, a line on stderr headless.
#include <cstdio>

#include "platform/ui/ui_backend.h"

// Headless, the message goes to stderr and IDOK returns at once. On a screen, the back-end opens a
// box tied to a DialogRun, which is listed as running so UiEndDialogsOf can end it, and modal
// turns continue until run.ended is set.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
    UiAssertWindowThread("MessageBoxA");
    const char* body = text ? text : "";
    const char* title = caption ? caption : "Error";
    Window* top = owner && IsWindow(owner) ? owner : nullptr;
    while (top && top->parent) top = top->parent;
    UiBackend* backend = UiCurrentBackend();
    if (!backend->IsScreen()) {
        std::fprintf(stderr, "%s: %s\n", title, body);
        std::fflush(stderr);
        return IDOK;
    }
    DialogRun run;
    run.owner = top;
    void* box = backend->MessageBoxOpen(top, body, title, type, &run);
    if (!box) return IDCANCEL;
    UiDialogRunStarted(&run);
    while (!run.ended) {
        // A false turn means the program is closing, so the box ends as forced with IDCANCEL.
        if (!backend->ModalTurn(nullptr)) {
            run.ended = run.forced = true;
            run.result = IDCANCEL;
        }
    }
    UiDialogRunFinished(&run);
    backend->MessageBoxClose(box);
    return static_cast<int>(run.result);
}
