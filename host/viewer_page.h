// kv2view's page: one window holding a grid of cells, each with a control, a label strip under
// it, and the page's buttons below the grid. The page record is shared by the window routines
// (window thread) and the status observer (the controls' workers); each field says which.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "host/viewer_dispatch.h"
#include "host/viewer_output.h"
#include "platform/com/com.h"
#include "platform/ui/ui.h"
#include "state/delay_histogram.h"

struct ViewerPage;

// One camera of the page.
struct ViewerCell {
    ViewerPage* page = nullptr;
    int number = 0;  // from 1, in page order
    std::string address;
    std::string name;  // its name in the kept cameras file; empty for a camera not kept there
    // Window thread.
    ViewerDispatch call;
    IOleObject* ole = nullptr;
    IOleClientSite* site = nullptr;
    IOleInPlaceObject* inPlace = nullptr;
    HWND cell = nullptr;           // the container's cell window
    HWND labelWindow = nullptr;    // the label strip under the cell
    HWND controlWindow = nullptr;  // the control's own window inside the cell
    RECT area{};                   // the cell in the page
    bool started = false;          // Start was called and no Stop since
    bool stopped = false;          // Stop followed a Start: the next Start needs a new window
    std::string label;
    bool stale = false;
    // [atomic] The control's "Static" child, by which the observer knows the cell; it changes
    // when the control's window is made again.
    std::atomic<HWND> picture{nullptr};
    std::atomic<uint64_t> arrived{0}, painted{0};
    // [observer] Each painted frame's delay from its last byte arriving to its picture shown.
    DelayHistogram paintDelay;
    std::atomic<int64_t> lastFrameMs{-1};  // monotonic ms of the last painted frame
    std::atomic<int64_t> startMs{-1};      // when the last Start was called
    std::atomic<int> linkPhase{-1};        // the control's LinkPhase as published; -1 none yet
    std::mutex lock;                       // guards status and the feedback
    std::string status;
    std::string feedback;                  // "snapshot saved: FILE" shown for a few seconds
    int64_t feedbackUntilMs = 0;
};

struct ViewerPage {
    ViewerPrinter printer;                     // any thread
    const std::atomic<bool>* interrupted = nullptr;  // set by the signal handler
    bool printStatusLines = false;  // [before workers] headless: every status text change is printed
    // The cell list: the window thread changes it under the exclusive lock; the observer reads
    // it under the shared lock. Cells are never freed while the page lives.
    std::shared_mutex cellsLock;
    std::vector<std::unique_ptr<ViewerCell>> cells;
    // Window thread.
    HWND window = nullptr;
    IClassFactory* factory = nullptr;  // one reference, for cameras added later
    size_t selected = 0;
    int solo = -1;        // the cell shown alone (double click), or -1: the grid
    std::vector<HWND> buttons;
    bool closed = false;  // the person closed the window
    int pageWidth = 0, gridHeight = 0;
    std::string keptPath;  // the kept cameras file the Add and Remove buttons edit
    // [atomic] Where the shutdown watcher posts kPageEndDialogs; follows the page window when
    // it is made again.
    std::atomic<HWND>* endDialogsTarget = nullptr;
    // A change of the camera list asked for by the Add or Remove button, carried out by
    // PageRunFor between two turns of the window loop (never inside a window routine).
    struct Change {
        bool pending = false;
        std::vector<std::string> addresses, names;
        std::vector<bool> started;
    } change;
};

// Posted to the page when the time is up or on Ctrl-C: a dialog open then (its nested loop
// serves posts) is ended, so that the program exits within its bound.
constexpr UINT kPageEndDialogs = WM_APP + 0x100;

// What a cell's label says of its link's phase (a LinkPhase as a number): "live",
// "connecting", "refused (check user and password)", "cannot connect", ...
std::string LinkPhaseLabel(int phase);

// The page window's title: the camera's address with its credentials hidden, or the count.
std::string PageTitle(const std::vector<std::string>& addresses);

// Monotonic milliseconds. Any thread.
int64_t ViewerNowMs();

// Makes the page window with a cell per address (controls created through factory, attached
// to a site naming their address and activated in their cell), installs the status observer,
// shows the window and prints each cell's address and properties. False (with a message) when
// a control cannot be made; the cells made so far stay. The page keeps a reference to factory.
// Window thread.
bool PageOpen(ViewerPage* page, IClassFactory* factory, const std::vector<std::string>& addresses,
              const std::vector<std::string>& names = {});
// Lays the cells, labels and buttons out in the page window's client area as it is now (a
// WM_SIZE, a camera shown alone). Window thread.
void PageLayOut(ViewerPage* page);
// Shows cell c alone over the whole grid, or the grid again when it is shown alone already.
// Does nothing with one camera. Window thread.
void PageShowAlone(ViewerPage* page, ViewerCell* c);

// Runs the window thread for seconds (negative: until the window closes) in short slices, so
// that Ctrl-C is seen and the labels follow. False once the window was closed.
bool PageRunFor(ViewerPage* page, double seconds);
// One --call on cell c. Start after a Stop makes the control's window again first, as a page
// reloaded would. False when the call failed.
bool PageCall(ViewerPage* page, ViewerCell* c, const std::string& member, bool hasValue, const std::string& value);
// The line kv2view prints at exit for cell c: "camera N: A arrived, P painted, delay p50 X ms,
// p99 Y ms, max Z ms" (the delays "-" when no painted frame told its delay).
std::string CellFramesLine(ViewerCell* c);
// Stops every control, prints each cell's frame counts and delays.
void PageStopAll(ViewerPage* page);
// Releases the controls, removes the observer and destroys the page window.
void PageClose(ViewerPage* page);
