// kv2view: the container. Loads the control module, creates CKV2 through its class factory,
// attaches a client site whose moniker names the page address, creates the control's window,
// runs the scripted steps through IDispatch the way a page's script would, and runs until the
// window closes or the time is up.
#include <dlfcn.h>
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

#include "control/ikv2.h"
#include "host/command_line.h"
#include "host/module_loader.h"
#include "platform/com.h"
#include "platform/files.h"
#include "platform/status_observer.h"
#include "platform/ui.h"
#include "sim/sim_camera.h"

namespace {

std::atomic<bool> interrupted{false};
std::mutex printLock;

void OnSignal(int) { interrupted = true; }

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
    {"Start", "Start"}, {"Stop", "Stop"}, {"Snapshot", "snapshot"}, {"Zoom", "zoom_html"},
    {"MD1", "MD1_html"}, {"MD2", "MD2_html"}, {"Up", "Motor_up"}, {"Down", "Motor_down"}, {"Left", "Motor_left"}, {"Right", "Motor_right"},
    {"Center", "Motor_center"}, {"Cruise", "Motor_cruise"},
};
constexpr uint32_t kFirstButtonId = 1000;
constexpr int kButtonsPerRow = 6;
constexpr int kButtonHeight = 30;
constexpr int kButtonBar = 2 * kButtonHeight;  // two rows: the view, then the camera's motors

Viewer* pageViewer = nullptr;

LRESULT PageProc(HWND, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_COMMAND && pageViewer) {
        uint32_t id = LOWORD(wParam);
        if (id >= kFirstButtonId && id < kFirstButtonId + std::size(kButtons))
            pageViewer->Call({ViewerStep::Kind::Call, kButtons[id - kFirstButtonId].member, false, {}, 0});
    }
    return 0;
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

    // As a browser does: the ProgID through the registry to the module and its class factory.
    std::string note, loadError;
    LoadedModule module = LoadControlByProgId(options.progId, !options.progIdGiven, CLSID_CKV2, &note, &loadError);
    if (!note.empty()) std::printf("kv2view: %s\n", note.c_str());
    if (!module.factory) {
        std::fprintf(stderr, "kv2view: cannot load the control %s: %s\n", options.progId.c_str(), loadError.c_str());
        SimCameraStop(camera);
        return 1;
    }
    IClassFactory* factory = module.factory;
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

    bool failed = false;
    bool started = false;
    for (const ViewerStep& step : options.steps) {
        if (interrupted) break;
        if (step.kind == ViewerStep::Kind::Wait) {
            RunFor(step.seconds);
            continue;
        }
        if (!viewer.Call(step)) failed = true;
        if (strcasecmp(step.member.c_str(), "Start") == 0 && !step.hasValue) started = true;
    }
    if (!started && !interrupted) viewer.Call({ViewerStep::Kind::Call, "Start", false, {}, 0});
    RunFor(options.seconds);
    viewer.Call({ViewerStep::Kind::Call, "Stop", false, {}, 0});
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
