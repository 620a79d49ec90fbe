// kv2view: the container. Loads the control module, creates CKV2 through its class factory,
// attaches a client site whose moniker names the page address, creates the control's window,
// runs the scripted steps through IDispatch the way a page's script would, and runs until the
// window closes or the time is up. Dialog steps are handed to the platform for the next
// dialog the control opens; a dialog still open when the time is up or on Ctrl-C is ended by
// the platform before Stop.
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "control/ikv2.h"
#include "host/command_line.h"
#include "host/module_loader.h"
#include "platform/com/com.h"
#include "platform/os/files.h"
#include "platform/ui/gtk/ui_gtk.h"
#include "platform/ui/status_observer.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_dialog.h"
#include "platform/ui/ui_dialog_script.h"
#include "sim/sim_camera.h"

namespace {

std::atomic<bool> interrupted{false};
std::mutex printLock;

// Wakes the shutdown watcher; sem_post is safe in a signal handler.
sem_t watcherWake;

void OnSignal(int) {
    interrupted = true;
    sem_post(&watcherWake);
}

// Posted to the page when the time is up or on Ctrl-C: a dialog open then (its nested loop
// serves posts) is ended by the platform, so that the program exits within its bound.
constexpr UINT kEndDialogs = WM_APP + 0x100;

int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The shutdown watcher: a thread that sleeps until the deadline or a wake, and then posts
// kEndDialogs to the page. It never touches windows itself.
struct ShutdownWatcher {
    std::atomic<int64_t> deadlineMs{-1};  // monotonic ms; -1: none
    std::atomic<bool> deadlinePassed{false};
    std::atomic<bool> stop{false};
    HWND page = nullptr;
    std::thread thread;

    void Run() {
        bool interruptPosted = false;
        while (!stop) {
            const int64_t deadline = deadlineMs.load();
            if (deadline < 0) {
                sem_wait(&watcherWake);
            } else {
                timespec until{static_cast<time_t>(deadline / 1000), static_cast<long>(deadline % 1000) * 1000000};
                sem_clockwait(&watcherWake, CLOCK_MONOTONIC, &until);
            }
            if (stop) break;
            int64_t armed = deadlineMs.load();
            if (armed >= 0 && MonotonicMs() >= armed && deadlineMs.compare_exchange_strong(armed, -1)) {
                deadlinePassed = true;
                PostMessageA(page, kEndDialogs, 0, 0);
            }
            if (interrupted && !interruptPosted) {
                interruptPosted = true;
                PostMessageA(page, kEndDialogs, 0, 0);
            }
        }
    }
    // Any thread: the deadline becomes seconds from now (negative: none).
    void Arm(double seconds) {
        deadlineMs = seconds < 0 ? -1 : MonotonicMs() + static_cast<int64_t>(seconds * 1000);
        sem_post(&watcherWake);
    }
    void Stop() {
        stop = true;
        sem_post(&watcherWake);
        if (thread.joinable()) thread.join();
    }
};

// Where the dialog steps' output goes: reads to stdout, refusals to stderr.
void ReportDialogLine(bool isError, const std::string& line, void*) {
    std::lock_guard lock(printLock);
    if (isError) {
        std::fprintf(stderr, "kv2view: %s\n", line.c_str());
        std::fflush(stderr);
    } else {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
}

const char* HresultName(HRESULT hr) {
    switch (hr) {
    case S_OK: return "S_OK";
    case DISP_E_UNKNOWNNAME: return "DISP_E_UNKNOWNNAME (no such member)";
    case DISP_E_MEMBERNOTFOUND: return "DISP_E_MEMBERNOTFOUND (member cannot be called that way)";
    case DISP_E_BADPARAMCOUNT: return "DISP_E_BADPARAMCOUNT";
    case DISP_E_TYPEMISMATCH: return "DISP_E_TYPEMISMATCH (value of the wrong type)";
    case DISP_E_OVERFLOW: return "DISP_E_OVERFLOW (value out of range)";
    default: return "error";
    }
}

std::string VariantText(const VARIANT& v) {
    VARIANT text;
    VariantInit(&text);
    if (v.vt == VT_EMPTY) return "";
    if (FAILED(VariantChangeType(&text, &v, VT_BSTR))) return "?";
    std::string out = Utf8FromWide(text.bstrVal, SysStringLen(text.bstrVal));
    VariantClear(&text);
    return out;
}

struct Viewer {
    IDispatch* dispatch = nullptr;

    // Looks up a member by name; false (with a message) when the control has no such member.
    bool Lookup(const std::string& member, DISPID* id) {
        std::u16string wide = WideFromUtf8(member.c_str());
        OLECHAR* names[1] = {wide.data()};
        HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, id);
        if (FAILED(hr)) {
            std::fprintf(stderr, "kv2view: %s: %s\n", member.c_str(), HresultName(hr));
            return false;
        }
        return true;
    }

    // Gets a property; "" when it has no value.
    bool Get(const std::string& member, std::string* value) {
        DISPID id;
        if (!Lookup(member, &id)) return false;
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        VARIANT result;
        VariantInit(&result);
        HRESULT hr = dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
        if (FAILED(hr)) return false;
        *value = VariantText(result);
        VariantClear(&result);
        return true;
    }

    // One --call step: a put when a value is given, else a method call or property get whose
    // value (if any) is printed. Returns false when the call failed.
    bool Call(const ViewerStep& step) {
        DISPID id;
        if (!Lookup(step.member, &id)) return false;
        HRESULT hr;
        VARIANT result;
        VariantInit(&result);
        if (step.hasValue) {
            VARIANT argument;
            VariantInit(&argument);
            argument.vt = VT_BSTR;
            argument.bstrVal = BstrFromUtf8(step.value.c_str());
            DISPID named = DISPID_PROPERTYPUT;
            DISPPARAMS params{&argument, &named, 1, 1};
            hr = dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
            VariantClear(&argument);
        } else {
            DISPPARAMS none{nullptr, nullptr, 0, 0};
            hr = dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, &result,
                                  nullptr, nullptr);
        }
        if (FAILED(hr)) {
            std::fprintf(stderr, "kv2view: --call %s: %s\n", step.member.c_str(), HresultName(hr));
            return false;
        }
        std::lock_guard lock(printLock);
        if (result.vt != VT_EMPTY) std::printf("%s = %s\n", step.member.c_str(), VariantText(result).c_str());
        else std::printf("%s: done\n", step.member.c_str());
        std::fflush(stdout);
        VariantClear(&result);
        return true;
    }
};

// One camera of the page: its control, the window the container gives it (the control's area
// and a label strip below it), and what the observer learnt of it.
struct Cell {
    int number = 0;
    std::string address;
    Viewer viewer;
    IOleObject* ole = nullptr;
    IOleClientSite* site = nullptr;
    IOleInPlaceObject* inPlace = nullptr;
    HWND cell = nullptr;           // the container's cell window
    HWND labelWindow = nullptr;    // the label strip under the cell
    HWND controlWindow = nullptr;  // the control's own window inside it
    HWND picture = nullptr;        // the control's "Static" child, which the observer names
    bool started = false;
    std::atomic<uint64_t> arrived{0}, painted{0};
    std::atomic<int64_t> lastFrameMs{-1};  // monotonic ms of the last painted frame
    std::atomic<int64_t> startMs{-1};      // when Start was called
    std::mutex lock;                       // guards status
    std::string status;
    // Window thread only.
    std::string label;
    bool stale = false;
};

std::vector<std::unique_ptr<Cell>> cells;
size_t selectedCell = 0;
bool printStatusLines = false;  // headless: every change of a status text is printed

constexpr int kLabelHeight = 20;
constexpr int64_t kStaleMs = 2000;

Cell* CellOfPicture(HWND window) {
    for (auto& c : cells)
        if (c->picture && c->picture == window) return c.get();
    return nullptr;
}

// The observer: runs on the controls' worker threads.
void ObserveWindow(HWND window, StatusEvent event, const char* text, int, void*) {
    Cell* c = CellOfPicture(window);
    if (!c) return;
    switch (event) {
    case StatusEvent::FrameArrived: c->arrived.fetch_add(1, std::memory_order_relaxed); break;
    case StatusEvent::FramePainted:
    {
        c->painted.fetch_add(1, std::memory_order_relaxed);
        const int64_t now = MonotonicMs(), last = c->lastFrameMs.exchange(now, std::memory_order_relaxed);
        if (printStatusLines && cells.size() == 1 && last >= 0 && now - last >= 500) {  // scripts/soak.sh reads it
            std::lock_guard lock(printLock);
            std::printf("kv2view: painted after a gap of %lld ms\n", static_cast<long long>(now - last));
            std::fflush(stdout);
        }
        break;
    }
    case StatusEvent::LinkPhase: break;
    case StatusEvent::Text: {
        std::lock_guard cellLock(c->lock);
        if (c->status == text) break;
        c->status = text;
        if (!printStatusLines) break;
        std::lock_guard lock(printLock);
        if (cells.size() == 1) std::printf("status: %s\n", text);
        else std::printf("status %d: %s\n", c->number, text);
        std::fflush(stdout);
        break;
    }
    }
}

// The label of a cell: its number, the link state, and the age of the last picture once it
// is older than two seconds, so that a frozen camera never looks live.
std::string CellLabel(Cell* c, bool* stale) {
    std::string status;
    {
        std::lock_guard lock(c->lock);
        status = c->status;
    }
    // The frame-rate line is the control's own business: the label keeps the link state.
    if (status.rfind("fps=", 0) == 0) status = "Receiving data...";
    else if (status.empty()) status = c->started ? "waiting for the camera" : "not started";
    std::string label = std::to_string(c->number) + "  " + status;
    *stale = false;
    const int64_t since = c->lastFrameMs.load() >= 0 ? c->lastFrameMs.load() : c->startMs.load();
    if (c->started && since >= 0) {
        const int64_t age = MonotonicMs() - since;
        if (age > kStaleMs) {
            *stale = true;
            label += "   no picture for " + std::to_string(age / 1000) + " s";
        }
    }
    return label;
}

// Window thread: refreshes the labels that changed and reports a camera going stale or live.
void UpdateLabels() {
    for (auto& c : cells) {
        bool stale = false;
        std::string label = CellLabel(c.get(), &stale);
        if (stale != c->stale) {
            c->stale = stale;
            std::lock_guard lock(printLock);
            if (stale) std::printf("kv2view: camera %d: stale, no picture for over %lld s\n", c->number,
                                   static_cast<long long>(kStaleMs / 1000));
            else std::printf("kv2view: camera %d: live\n", c->number);
            std::fflush(stdout);
        }
        if (label == c->label) continue;
        c->label = label;
        InvalidateRect(c->labelWindow, nullptr, false);  // the paint fills the strip itself
    }
}

// Runs the window thread for the given seconds (negative: until the window is closed) in
// short slices, so that Ctrl-C is noticed and the labels follow. Returns false once the
// window was closed.
bool windowClosed = false;
bool RunFor(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!interrupted && !windowClosed) {
        double slice = 0.25;  // the labels count whole seconds; Ctrl-C is seen within this
        if (seconds >= 0) {
            double left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            slice = std::min(slice, left);
        }
        if (!UiRunFor(slice)) windowClosed = true;
        UpdateLabels();
    }
    return !windowClosed;
}

// The page's buttons: each calls a member by name on the selected cell's control, as the
// page's script would.
struct PageButton {
    const char* label;
    const char* member;
};
constexpr PageButton kButtons[] = {
    {"Start", "Start"},         {"Stop", "Stop"},          {"Snapshot", "snapshot"},  {"Zoom", "zoom_html"},
    {"Image", "Image_html"},    {"Record", "Record_html"}, {"MD1", "MD1_html"},       {"MD2", "MD2_html"},
    {"Up", "Motor_up"},         {"Down", "Motor_down"},    {"Left", "Motor_left"},    {"Right", "Motor_right"},
    {"Center", "Motor_center"}, {"Cruise", "Motor_cruise"}, {"MD set", "MDset_html"},
};
constexpr uint32_t kFirstButtonId = 1000;
constexpr int kButtonsPerRow = 8;
constexpr int kButtonHeight = 30;
constexpr int kButtonBar = 2 * kButtonHeight;  // two rows: the view, then the camera's motors

LRESULT PageProc(HWND, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND && selectedCell < cells.size()) {
        uint32_t id = LOWORD(wParam);
        if (id >= kFirstButtonId && id < kFirstButtonId + std::size(kButtons))
            cells[selectedCell]->viewer.Call(
                {ViewerStep::Kind::Call, kButtons[id - kFirstButtonId].member, false, {}, 0, {}, 0});
    }
    if (message == kEndDialogs) UiEndAllDialogs(IDCANCEL);
    return 0;
}

// A cell holds the control; the container's label is a strip of its own below it, so that
// the label's repaint every second publishes only the strip. A click on the label selects the
// cell for the buttons.
LRESULT CellProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

LRESULT LabelProc(HWND window, UINT message, WPARAM, LPARAM) {
    Cell* c = reinterpret_cast<Cell*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!c) return 0;
    if (message == WM_LBUTTONDOWN) {
        const size_t before = selectedCell;
        for (size_t i = 0; i < cells.size(); ++i)
            if (cells[i].get() == c) selectedCell = i;
        if (before != selectedCell && before < cells.size()) InvalidateRect(cells[before]->labelWindow, nullptr, false);
        InvalidateRect(window, nullptr, false);
        return 0;
    }
    if (message != WM_PAINT) return 0;
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(window, &ps);
    if (!dc) return 0;
    RECT r{};
    GetClientRect(window, &r);
    const bool selected = cells.size() > 1 && selectedCell < cells.size() && cells[selectedCell].get() == c;
    HBRUSH background = CreateSolidBrush(c->stale ? RGB(255, 224, 160) : selected ? RGB(200, 220, 255) : RGB(240, 240, 240));
    if (background) {
        FillRect(dc, &r, background);
        DeleteObject(background);
    }
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, c->stale ? RGB(176, 0, 0) : RGB(0, 0, 0));
    TextOutA(dc, r.left + 4, r.top + 3, c->label.c_str(), static_cast<int>(c->label.size()));
    EndPaint(window, &ps);
    return 0;
}

// Makes cell c's control: created through the class factory, given its page site and
// activated in its cell. False (with a message) when it cannot be had.
bool MakeControl(IClassFactory* factory, Cell* c, HWND page, const RECT& area) {
    HRESULT hr = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&c->viewer.dispatch));
    if (FAILED(hr)) {
        std::fprintf(stderr, "kv2view: cannot create the control (0x%08X)\n", static_cast<unsigned>(hr));
        return false;
    }
    c->viewer.dispatch->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&c->ole));
    c->site = CreatePageSite(c->address.c_str());
    if (c->ole && c->site) c->ole->SetClientSite(c->site);
    c->cell = CreateWindowA("kv2cell", page, area.left, area.top, area.right - area.left, area.bottom - area.top,
                            CellProc, nullptr);
    c->labelWindow = CreateWindowA("kv2label", page, area.left, area.bottom, area.right - area.left, kLabelHeight,
                                   LabelProc, nullptr);
    SetWindowLongPtrA(c->labelWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(c));
    c->viewer.dispatch->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&c->inPlace));
    RECT inCell{0, 0, area.right - area.left, area.bottom - area.top};
    if (c->inPlace) c->inPlace->InPlaceActivate(c->cell, &inCell);
    c->controlWindow = GetWindow(c->cell, GW_CHILD);
    c->picture = c->controlWindow ? GetWindow(c->controlWindow, GW_CHILD) : nullptr;
    return true;
}

void ReleaseControl(Cell* c) {
    if (c->inPlace) {
        c->inPlace->InPlaceDeactivate();
        c->inPlace->Release();
    }
    if (c->ole) {
        c->ole->SetClientSite(nullptr);
        c->ole->Release();
    }
    if (c->site) c->site->Release();
    if (c->viewer.dispatch) c->viewer.dispatch->Release();
    c->viewer.dispatch = nullptr;
}

// Queues the dialog steps meant for cell number (0: every cell) before a call that may open
// a dialog on that cell's control.
void QueueDialogStepsFor(const std::vector<ViewerStep>& pending, int number) {
    std::vector<UiDialogStep> steps;
    for (const ViewerStep& step : pending)
        if (step.target == 0 || step.target == number) steps.push_back(step.dialog);
    if (!steps.empty()) UiQueueDialogSteps(steps, ReportDialogLine, nullptr);
}

void CallOn(Cell* c, const ViewerStep& step, const std::vector<ViewerStep>& pending, bool* failed) {
    QueueDialogStepsFor(pending, c->number);
    const bool isStart = strcasecmp(step.member.c_str(), "Start") == 0 && !step.hasValue;
    if (isStart && c->startMs.load() < 0) c->startMs = MonotonicMs();
    if (!c->viewer.Call(step)) *failed = true;
    if (isStart) c->started = true;
}

}  // namespace

int main(int argc, char** argv) {
    ViewerOptions options;
    std::string error;
    if (!ParseViewerOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "kv2view: %s\n%s", error.c_str(), kViewerUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kViewerUsage, stdout);
        return 0;
    }
    std::vector<std::string> addresses = options.pageAddresses;
    if (!options.camerasFile.empty() && !ReadCamerasFile(options.camerasFile, &addresses, &error)) {
        std::fprintf(stderr, "kv2view: %s\n", error.c_str());
        return 2;
    }
    if (addresses.size() > static_cast<size_t>(kMaxViewerControls)) {
        std::fprintf(stderr, "kv2view: more than %d cameras\n", kMaxViewerControls);
        return 2;
    }
    if (!options.camerasFile.empty() && addresses.empty()) {
        std::fprintf(stderr, "kv2view: %s holds no page address\n", options.camerasFile.c_str());
        return 2;
    }
    const int demo = addresses.empty() ? std::max(1, options.demo) : 0;
    const int count = demo > 0 ? demo : static_cast<int>(addresses.size());
    if (!ViewerTargetsValid(options, count, &error)) {
        std::fprintf(stderr, "kv2view: %s\n", error.c_str());
        return 2;
    }
    sem_init(&watcherWake, 0, 0);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    // No camera named: view built-in simulated cameras on free loopback ports.
    std::vector<SimCamera*> simulated;
    for (int n = 1; n <= demo; ++n) {
        SimOptions simOptions;
        simOptions.port = 0;
        simOptions.audioPort = 0;
        simOptions.quiet = true;
        if (demo > 1) {
            simOptions.cameraNumber = n;
            simOptions.cameraName += std::to_string(n);
        }
        std::string simError;
        SimCamera* camera = SimCameraStart(simOptions, &simError);
        if (!camera) {
            std::fprintf(stderr, "kv2view: cannot start the simulated camera: %s\n", simError.c_str());
            for (SimCamera* c : simulated) SimCameraStop(c);
            return 1;
        }
        simulated.push_back(camera);
        // Sound from the first only, as several cameras on one page would be set up.
        const std::string id = demo > 1 ? "demo" + std::to_string(n) : "demo";
        addresses.push_back("http://127.0.0.1:" + std::to_string(SimCameraPort(camera)) + "/index.htm?Video=y&Audio=" +
                            (n == 1 ? "y" : "n") + "&AudioPort=" + std::to_string(SimCameraAudioPort(camera)) +
                            "&webcamID=" + id);
        std::printf("kv2view: viewing the simulated camera at 127.0.0.1:%u\n", SimCameraPort(camera));
    }

    // As a browser does: the ProgID through the registry to the module and its class factory.
    std::string note, loadError;
    LoadedModule module = LoadControlByProgId(options.progId, !options.progIdGiven, CLSID_CKV2, &note, &loadError);
    if (!note.empty()) std::printf("kv2view: %s\n", note.c_str());
    if (!module.factory) {
        std::fprintf(stderr, "kv2view: cannot load the control %s: %s\n", options.progId.c_str(), loadError.c_str());
        for (SimCamera* c : simulated) SimCameraStop(c);
        return 1;
    }
    IClassFactory* factory = module.factory;
    bool screen = UiInit(options.headless ? nullptr : UiGtkBackend());
    if (!screen && !options.headless) std::printf("kv2view: no display could be opened; running headless\n");
    printStatusLines = !screen;
    std::printf("kv2view: snapshots and settings go under %s\n", FilesRoot().c_str());

    // The grid: one camera keeps the full 640x480; several share a grid of 320x240 cells.
    const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    const int rows = (count + columns - 1) / columns;
    const int cellWidth = count == 1 ? 640 : 320, cellHeight = count == 1 ? 480 : 240;
    const int pageWidth = std::max(640, columns * cellWidth);
    const int gridHeight = rows * (cellHeight + kLabelHeight);
    HWND page = CreateWindowA("kv2view", nullptr, 0, 0, pageWidth, gridHeight + kButtonBar, PageProc, nullptr);
    SetWindowTextA(page, count == 1 ? ("vistrel - " + addresses[0]).c_str()
                                    : ("vistrel - " + std::to_string(count) + " cameras").c_str());
    bool failed = false;
    for (int i = 0; i < count; ++i) {
        auto c = std::make_unique<Cell>();
        c->number = i + 1;
        c->address = addresses[static_cast<size_t>(i)];
        const int x = (i % columns) * cellWidth, y = (i / columns) * (cellHeight + kLabelHeight);
        cells.push_back(std::move(c));
        if (!MakeControl(factory, cells.back().get(), page, RECT{x, y, x + cellWidth, y + cellHeight})) {
            cells.pop_back();
            failed = true;
            break;
        }
    }
    factory->Release();
    SetWindowObserver(ObserveWindow, nullptr);
    for (size_t i = 0; i < std::size(kButtons); ++i)
        CreateButton(page, kButtons[i].label, static_cast<int>(i % kButtonsPerRow) * (pageWidth / kButtonsPerRow),
                     gridHeight + static_cast<int>(i / kButtonsPerRow) * kButtonHeight, pageWidth / kButtonsPerRow,
                     kButtonHeight, kFirstButtonId + static_cast<uint32_t>(i));
    ShowWindow(page, SW_SHOW);

    for (auto& c : cells) {
        if (count == 1) std::printf("page: %s\n", c->address.c_str());
        else std::printf("page %d: %s\n", c->number, c->address.c_str());
        for (const char* name : {"IP", "Port", "video_on", "audio_on", "AudioPort", "cookies", "webcamID", "mdpc"}) {
            std::string value;
            if (c->viewer.Get(name, &value)) std::printf("  %s = %s\n", name, value.c_str());
        }
    }
    std::fflush(stdout);

    // While the steps run, a dialog they open may hold a --call: the run still ends by the
    // steps' own waits plus --seconds. After the steps it is --seconds, as before.
    ShutdownWatcher watcher;
    watcher.page = page;
    if (options.seconds >= 0) {
        double bound = options.seconds;
        for (const ViewerStep& step : options.steps)
            bound += step.kind == ViewerStep::Kind::Wait ? step.seconds
                     : step.kind == ViewerStep::Kind::Dialog && step.dialog.kind == UiDialogStep::Kind::Wait
                         ? step.dialog.seconds
                         : 0;
        watcher.deadlineMs = MonotonicMs() + static_cast<int64_t>(bound * 1000);
    }
    watcher.thread = std::thread([&watcher] { watcher.Run(); });

    std::vector<ViewerStep> pendingDialog;  // for the dialog the next --call opens
    for (const ViewerStep& step : options.steps) {
        if (failed && cells.empty()) break;
        if (interrupted || watcher.deadlinePassed) break;
        if (step.kind == ViewerStep::Kind::Dialog) {
            pendingDialog.push_back(step);
            continue;
        }
        if (step.kind == ViewerStep::Kind::Wait) {
            RunFor(step.seconds);
            continue;
        }
        for (auto& c : cells)
            if (step.target == 0 || step.target == c->number) CallOn(c.get(), step, pendingDialog, &failed);
        pendingDialog.clear();
    }
    // Steps after the last --call wait for a dialog opened later (a button, the menu).
    QueueDialogStepsFor(pendingDialog, 0);
    const bool timeUp = watcher.deadlinePassed;
    for (auto& c : cells)
        if (!c->started && !interrupted && !timeUp)
            CallOn(c.get(), {ViewerStep::Kind::Call, "Start", false, {}, 0, {}, 0}, {}, &failed);
    if (!timeUp) {
        watcher.Arm(options.seconds);
        RunFor(options.seconds);
    }
    UiEndAllDialogs(IDCANCEL);
    watcher.Stop();
    for (auto& c : cells) c->viewer.Call({ViewerStep::Kind::Call, "Stop", false, {}, 0, {}, 0});
    for (auto& c : cells)
        std::printf("kv2view: camera %d: %llu arrived, %llu painted\n", c->number,
                    static_cast<unsigned long long>(c->arrived.load()), static_cast<unsigned long long>(c->painted.load()));
    std::printf("kv2view: %llu frames arrived\n", static_cast<unsigned long long>(FramesArrived()));

    if (!options.screenshot.empty()) {
        // One camera: its control's picture, as always; several: the whole grid.
        HWND shot = count == 1 && !cells.empty() ? cells[0]->controlWindow : page;
        if (shot && UiSaveScreenshot(shot, options.screenshot.c_str())) {
            std::printf("kv2view: screenshot saved to %s\n", options.screenshot.c_str());
        } else {
            std::fprintf(stderr, "kv2view: cannot save the screenshot to %s\n", options.screenshot.c_str());
            failed = true;
        }
    }

    for (auto& c : cells) ReleaseControl(c.get());
    SetWindowObserver(nullptr, nullptr);
    cells.clear();
    DestroyWindow(page);
    UiShutdown();
    for (SimCamera* c : simulated) SimCameraStop(c);
    return failed ? 1 : 0;
}
