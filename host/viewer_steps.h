// kv2view's steps on the page, in command-line order: calls, waits and the dialog steps for
// the dialog the next call opens. Window thread.
#pragma once
#include "host/command_line.h"

struct ViewerPage;
struct ShutdownWatcher;

// Arms the watcher with the run's bound, runs the steps, starts every control that no step
// started, then runs for --seconds (or until the window closes). Stops early on Ctrl-C, a
// closed window or the deadline. *failed is set when a call failed.
void PageRunSteps(ViewerPage* page, const ViewerOptions& options, ShutdownWatcher* watcher, bool* failed);
