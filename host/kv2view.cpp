// kv2view: the container. Loads the control module, creates CKV2 through its class factory,
// attaches a client site whose moniker names the page address, creates the control's window,
// runs the scripted steps through IDispatch the way a page's script would, and runs until the
// window closes or the time is up. Dialog steps are handed to the platform for the next
// dialog the control opens; a dialog still open when the time is up or on Ctrl-C is ended by
// the platform before Stop.
#include <dlfcn.h>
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
#include <iterator>
#include <utility>
#include <vector>

#include "control/ikv2.h"
#include "host/command_line.h"
#include "platform/com.h"
#include "platform/files.h"
#include "platform/status_observer.h"
#include "platform/ui.h"
#include "platform/ui_dialog.h"
#include "platform/ui_dialog_script.h"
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

void PrintStatus(const char* text) {
    static std::string last;
    std::lock_guard lock(printLock);
    if (last == text) return;
    last = text;
    std::printf("status: %s\n", text);
    std::fflush(stdout);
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

// Runs the window thread for the given seconds (negative: until the window is closed) in
// short slices, so that Ctrl-C is noticed. Returns false once the window was closed.
bool windowClosed = false;
bool RunFor(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!interrupted && !windowClosed) {
        double slice = 0.1;
        if (seconds >= 0) {
            double left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            slice = std::min(slice, left);
        }
        if (!UiRunFor(slice)) windowClosed = true;
    }
    return !windowClosed;
}

// The page's buttons: each calls a member by name, as the page's script would.
struct PageButton {
    const char* label;
    const char* member;
};
constexpr PageButton kButtons[] = {
    {"Start", "Start"}, {"Stop", "Stop"}, {"Snapshot", "snapshot"}, {"Zoom", "zoom_html"}, {"Image", "Image_html"},
    {"MD1", "MD1_html"}, {"MD2", "MD2_html"}, {"Up", "Motor_up"}, {"Down", "Motor_down"}, {"Left", "Motor_left"},
    {"Right", "Motor_right"}, {"Center", "Motor_center"}, {"Cruise", "Motor_cruise"}, {"MD set", "MDset_html"},
};
constexpr uint32_t kFirstButtonId = 1000;
constexpr int kButtonsPerRow = 7;
constexpr int kButtonHeight = 30;
constexpr int kButtonBar = 2 * kButtonHeight;  // two rows: the view, then the camera's motors

Viewer* pageViewer = nullptr;

LRESULT PageProc(HWND, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND && pageViewer) {
        uint32_t id = LOWORD(wParam);
        if (id >= kFirstButtonId && id < kFirstButtonId + std::size(kButtons))
            pageViewer->Call({ViewerStep::Kind::Call, kButtons[id - kFirstButtonId].member, false, {}, 0, {}});
    }
    if (message == kEndDialogs) UiEndAllDialogs(IDCANCEL);
    return 0;
}

std::string ModulePath() {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = ".";
    if (n > 0) {
        exe[n] = '\0';
        dir = exe;
        dir = dir.substr(0, dir.rfind('/'));
    }
    return dir + "/libvistrel.so";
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
    sem_init(&watcherWake, 0, 0);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    std::string address = options.pageAddress;
    SimCamera* camera = nullptr;
    if (address.empty()) {
        // No camera named: view the built-in simulated camera on a free loopback port.
        SimOptions simOptions;
        simOptions.port = 0;
        simOptions.audioPort = 0;
        simOptions.quiet = true;
        std::string simError;
        camera = SimCameraStart(simOptions, &simError);
        if (!camera) {
            std::fprintf(stderr, "kv2view: cannot start the simulated camera: %s\n", simError.c_str());
            return 1;
        }
        address = "http://127.0.0.1:" + std::to_string(SimCameraPort(camera)) +
                  "/index.htm?Video=y&Audio=y&AudioPort=" + std::to_string(SimCameraAudioPort(camera)) +
                  "&webcamID=demo";
        std::printf("kv2view: viewing the simulated camera at 127.0.0.1:%u\n", SimCameraPort(camera));
    }

    std::string modulePath = ModulePath();
    void* module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (!module) {
        std::fprintf(stderr, "kv2view: cannot load the control module %s: %s\n", modulePath.c_str(), dlerror());
        return 1;
    }
    using GetClassObject = HRESULT (*)(const CLSID*, const IID*, void**);
    auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(module, "DllGetClassObject"));
    IClassFactory* factory = nullptr;
    if (!getClassObject || FAILED(getClassObject(&CLSID_CKV2, &IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
        std::fprintf(stderr, "kv2view: %s has no class factory for the control\n", modulePath.c_str());
        return 1;
    }
    Viewer viewer;
    HRESULT hr = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&viewer.dispatch));
    factory->Release();
    if (FAILED(hr)) {
        std::fprintf(stderr, "kv2view: cannot create the control (0x%08X)\n", static_cast<unsigned>(hr));
        return 1;
    }
    bool screen = UiInit(options.headless);
    if (!screen) {
        if (!options.headless) std::printf("kv2view: no display could be opened; running headless\n");
        SetStatusObserver(PrintStatus);
    }
    std::printf("kv2view: snapshots and settings go under %s\n", FilesRoot().c_str());

    IOleObject* ole = nullptr;
    viewer.dispatch->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&ole));
    IOleClientSite* site = CreatePageSite(address.c_str());
    if (ole && site) ole->SetClientSite(site);

    HWND page = CreateWindowA("kv2view", nullptr, 0, 0, 640, 480 + kButtonBar, PageProc, nullptr);
    SetWindowTextA(page, ("vistrel - " + address).c_str());
    IOleInPlaceObject* inPlace = nullptr;
    viewer.dispatch->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace));
    RECT area{0, 0, 640, 480};
    if (inPlace) inPlace->InPlaceActivate(page, &area);
    HWND controlWindow = GetWindow(page, GW_CHILD);
    pageViewer = &viewer;
    for (size_t i = 0; i < std::size(kButtons); ++i)
        CreateButton(page, kButtons[i].label, static_cast<int>(i % kButtonsPerRow) * (640 / kButtonsPerRow),
                     480 + static_cast<int>(i / kButtonsPerRow) * kButtonHeight, 640 / kButtonsPerRow, kButtonHeight,
                     kFirstButtonId + static_cast<uint32_t>(i));
    ShowWindow(page, SW_SHOW);

    std::printf("page: %s\n", address.c_str());
    for (const char* name : {"IP", "Port", "video_on", "audio_on", "AudioPort", "cookies", "webcamID", "mdpc"}) {
        std::string value;
        if (viewer.Get(name, &value)) std::printf("  %s = %s\n", name, value.c_str());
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

    bool failed = false;
    bool started = false;
    std::vector<UiDialogStep> dialogSteps;  // for the dialog the next --call opens
    for (const ViewerStep& step : options.steps) {
        if (interrupted || watcher.deadlinePassed) break;
        if (step.kind == ViewerStep::Kind::Dialog) {
            dialogSteps.push_back(step.dialog);
            continue;
        }
        if (step.kind == ViewerStep::Kind::Wait) {
            RunFor(step.seconds);
            continue;
        }
        if (!dialogSteps.empty()) UiQueueDialogSteps(std::exchange(dialogSteps, {}), ReportDialogLine, nullptr);
        if (!viewer.Call(step)) failed = true;
        if (strcasecmp(step.member.c_str(), "Start") == 0 && !step.hasValue) started = true;
    }
    // Steps after the last --call wait for a dialog opened later (a button, the menu).
    if (!dialogSteps.empty()) UiQueueDialogSteps(dialogSteps, ReportDialogLine, nullptr);
    const bool timeUp = watcher.deadlinePassed;
    if (!started && !interrupted && !timeUp) viewer.Call({ViewerStep::Kind::Call, "Start", false, {}, 0, {}});
    if (!timeUp) {
        watcher.Arm(options.seconds);
        RunFor(options.seconds);
    }
    UiEndAllDialogs(IDCANCEL);
    watcher.Stop();
    viewer.Call({ViewerStep::Kind::Call, "Stop", false, {}, 0, {}});
    std::printf("kv2view: %llu frames arrived\n", static_cast<unsigned long long>(FramesArrived()));

    if (!options.screenshot.empty()) {
        if (controlWindow && UiSaveScreenshot(controlWindow, options.screenshot.c_str())) {
            std::printf("kv2view: screenshot saved to %s\n", options.screenshot.c_str());
        } else {
            std::fprintf(stderr, "kv2view: cannot save the screenshot to %s\n", options.screenshot.c_str());
            failed = true;
        }
    }

    if (inPlace) {
        inPlace->InPlaceDeactivate();
        inPlace->Release();
    }
    if (ole) {
        ole->SetClientSite(nullptr);
        ole->Release();
    }
    if (site) site->Release();
    pageViewer = nullptr;
    viewer.dispatch->Release();
    DestroyWindow(page);
    UiShutdown();
    SetStatusObserver(nullptr);
    SimCameraStop(camera);
    return failed ? 1 : 0;
}
