#include "host/viewer_page.h"

#include <strings.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <iterator>

#include "host/add_camera_dialog.h"
#include "host/kept_cameras.h"
#include "host/page_layout.h"
#include "platform/os/files.h"
#include "platform/ui/status_observer.h"
#include "platform/ui/ui_dialog.h"
#include "state/credential_redact.h"
#include "state/link_record.h"

namespace {

constexpr int64_t kStaleMs = 2000;
constexpr int64_t kFeedbackMs = 4000;  // how long "snapshot saved" stays on the label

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
// The page's own buttons after the control's: a camera added to or removed from those kept.
constexpr uint32_t kAddButtonId = 1100, kRemoveButtonId = 1101;
constexpr int kButtonsPerRow = 8;

void Rebuild(ViewerPage* page);

ViewerPage* PageOf(HWND window) { return reinterpret_cast<ViewerPage*>(GetWindowLongPtrA(window, GWLP_USERDATA)); }

// The observer: runs on the controls' worker threads (and on the window thread for texts a
// call stores).
void ObserveWindow(HWND window, StatusEvent event, const char* text, int value, void* context) {
    auto* page = static_cast<ViewerPage*>(context);
    std::shared_lock cellsHold(page->cellsLock);
    ViewerCell* c = nullptr;
    for (auto& each : page->cells)
        if (window && each->picture.load() == window) c = each.get();
    if (!c) return;
    const bool single = page->cells.size() == 1;
    switch (event) {
    case StatusEvent::FrameArrived: c->arrived.fetch_add(1, std::memory_order_relaxed); break;
    case StatusEvent::FramePainted: {
        c->painted.fetch_add(1, std::memory_order_relaxed);
        if (value >= 0) c->paintDelay.Add(static_cast<uint64_t>(value));
        const int64_t now = ViewerNowMs(), last = c->lastFrameMs.exchange(now, std::memory_order_relaxed);
        if (page->printStatusLines && single && last >= 0 && now - last >= 500)  // scripts/soak.sh reads it
            page->printer.Out("kv2view: painted after a gap of " + std::to_string(now - last) + " ms");
        break;
    }
    case StatusEvent::LinkPhase:
        if (c->linkPhase.exchange(value) != value && page->printStatusLines)
            page->printer.Out("kv2view: camera " + std::to_string(c->number) + ": link: " + LinkPhaseLabel(value));
        break;
    case StatusEvent::FileSaved: {
        const bool snapshot = value == static_cast<int>(SavedFileKind::Snapshot);
        const std::string file = MapPath(text ? text : "");
        const std::string name = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
        {
            std::lock_guard cellHold(c->lock);
            c->feedback = snapshot ? "snapshot saved: " + name : "alarm picture saved: " + name;
            c->feedbackUntilMs = ViewerNowMs() + kFeedbackMs;
        }
        page->printer.Out("kv2view: camera " + std::to_string(c->number) + ": " +
                          (snapshot ? "snapshot saved: " : "alarm picture saved: ") + file);
        break;
    }
    case StatusEvent::Text: {
        std::lock_guard cellHold(c->lock);
        if (c->status == text) break;
        c->status = text;
        if (!page->printStatusLines) break;
        page->printer.Out(single ? "status: " + std::string(text)
                                 : "status " + std::to_string(c->number) + ": " + text);
        break;
    }
    }
}

// The label of a cell: its number and name, its link's phase, and the age of the last picture
// once it is older than two seconds, so that a frozen camera never looks live. The phase is
// read as published, never made out of the control's status text, which the control shows
// itself.
std::string CellLabel(ViewerCell* c, bool* stale) {
    const int phase = c->linkPhase.load();
    std::string state = c->stopped ? "stopped"
                        : !c->started ? "not started"
                        : phase < 0   ? "waiting for the camera"
                                      : LinkPhaseLabel(phase);
    std::string label = std::to_string(c->number) + (c->name.empty() ? "" : " " + c->name) + "  " + state;
    {
        std::lock_guard hold(c->lock);
        if (!c->feedback.empty() && ViewerNowMs() < c->feedbackUntilMs) label += "   " + c->feedback;
    }
    *stale = false;
    const int64_t since = c->lastFrameMs.load() >= 0 ? c->lastFrameMs.load() : c->startMs.load();
    if (c->started && since >= 0) {
        const int64_t age = ViewerNowMs() - since;
        if (age > kStaleMs) {
            *stale = true;
            label += "   no picture for " + std::to_string(age / 1000) + " s";
        }
    }
    return label;
}

// Window thread: refreshes the labels that changed and reports a camera going stale or live.
void UpdateLabels(ViewerPage* page) {
    for (auto& c : page->cells) {
        bool stale = false;
        std::string label = CellLabel(c.get(), &stale);
        if (stale != c->stale) {
            c->stale = stale;
            if (stale)
                page->printer.Out("kv2view: camera " + std::to_string(c->number) + ": stale, no picture for over " +
                                  std::to_string(kStaleMs / 1000) + " s");
            else page->printer.Out("kv2view: camera " + std::to_string(c->number) + ": live");
        }
        if (label == c->label) continue;
        c->label = label;
        InvalidateRect(c->labelWindow, nullptr, false);  // the paint fills the strip itself
    }
}

// The Add button: the dialog, then the camera appended to the kept cameras and opened in a
// new cell once the window routine has returned.
void AddCamera(ViewerPage* page) {
    AddCameraResult added;
    if (!RunAddCameraDialog(page->window, &added)) return;
    std::string error;
    if (page->cells.size() >= 64) error = "the page holds 64 cameras already";
    else if (page->keptPath.empty()) error = "no folder for the kept cameras (HOME and XDG_CONFIG_HOME are unset)";
    else KeptCamerasAdd(page->keptPath, added.name, added.address, &error);
    if (!error.empty()) {
        page->printer.Err("kv2view: cannot add " + added.name + ": " + error);
        MessageBoxA(page->window, error.c_str(), "Add a camera", MB_OK | MB_ICONERROR);
        return;
    }
    page->printer.Out("kv2view: added " + added.name + " to " + page->keptPath);
    ViewerPage::Change& change = page->change;
    change = {};
    for (auto& c : page->cells) {
        change.addresses.push_back(c->address);
        change.names.push_back(c->name);
        change.started.push_back(c->started);
    }
    change.addresses.push_back(added.address);
    change.names.push_back(added.name);
    change.started.push_back(true);
    change.pending = true;
}

// The Remove button: the selected cell's camera taken out of the kept cameras and off the page.
void RemoveCamera(ViewerPage* page) {
    if (page->selected >= page->cells.size()) return;
    ViewerCell* chosen = page->cells[page->selected].get();
    std::string error;
    if (chosen->name.empty())
        error = "camera " + std::to_string(chosen->number) + " is not one of the kept cameras (it was given on the command line)";
    else KeptCamerasRemove(page->keptPath, chosen->name, &error);
    if (!error.empty()) {
        page->printer.Err("kv2view: cannot remove: " + error);
        MessageBoxA(page->window, error.c_str(), "Remove a camera", MB_OK | MB_ICONERROR);
        return;
    }
    page->printer.Out("kv2view: removed " + chosen->name + " from " + page->keptPath);
    ViewerPage::Change& change = page->change;
    change = {};
    for (auto& c : page->cells) {
        if (c.get() == chosen) continue;
        change.addresses.push_back(c->address);
        change.names.push_back(c->name);
        change.started.push_back(c->started);
    }
    change.pending = true;
}

LRESULT PageProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    ViewerPage* page = PageOf(window);
    if (!page) return 0;
    if (message == WM_SIZE) PageLayOut(page);  // resized, maximised or full screen: the grid follows
    if (message == WM_COMMAND) {
        const uint32_t id = LOWORD(wParam);
        if (id == kAddButtonId) AddCamera(page);
        else if (id == kRemoveButtonId) RemoveCamera(page);
        else if (id >= kFirstButtonId && id < kFirstButtonId + std::size(kButtons) && page->selected < page->cells.size())
            PageCall(page, page->cells[page->selected].get(), kButtons[id - kFirstButtonId].member, false, {});
    }
    if (message == kPageEndDialogs) UiEndAllDialogs(IDCANCEL);
    return 0;
}

// A cell holds the control; the container's label is a strip of its own below it, so that
// the label's repaint every second publishes only the strip. A click on the label selects the
// cell for the buttons.
// A double click on a camera (the control passes it on) shows it alone over the whole grid; a
// second one brings the grid back.
LRESULT CellProc(HWND window, UINT message, WPARAM, LPARAM) {
    auto* c = reinterpret_cast<ViewerCell*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (c && message == WM_LBUTTONDBLCLK) PageShowAlone(c->page, c);
    return 0;
}

LRESULT LabelProc(HWND window, UINT message, WPARAM, LPARAM) {
    auto* c = reinterpret_cast<ViewerCell*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!c) return 0;
    ViewerPage* page = c->page;
    if (message == WM_LBUTTONDOWN) {
        const size_t before = page->selected;
        for (size_t i = 0; i < page->cells.size(); ++i)
            if (page->cells[i].get() == c) page->selected = i;
        if (before != page->selected && before < page->cells.size())
            InvalidateRect(page->cells[before]->labelWindow, nullptr, false);
        InvalidateRect(window, nullptr, false);
        return 0;
    }
    if (message != WM_PAINT) return 0;
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(window, &ps);
    if (!dc) return 0;
    RECT r{};
    GetClientRect(window, &r);
    const bool selected =
        page->cells.size() > 1 && page->selected < page->cells.size() && page->cells[page->selected].get() == c;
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

// Activates cell c's control in its cell: its window is made and the observer learns its
// picture window.
void ActivateControl(ViewerCell* c) {
    RECT inCell{0, 0, c->area.right - c->area.left, c->area.bottom - c->area.top};
    if (c->inPlace) c->inPlace->InPlaceActivate(c->cell, &inCell);
    c->controlWindow = GetWindow(c->cell, GW_CHILD);
    c->picture = c->controlWindow ? GetWindow(c->controlWindow, GW_CHILD) : nullptr;
}

// Makes cell c's control: created through the class factory, given its page site and
// activated in its cell. False (with a message) when it cannot be had.
bool MakeControl(ViewerPage* page, IClassFactory* factory, ViewerCell* c) {
    HRESULT hr = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&c->call.dispatch));
    if (FAILED(hr)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        page->printer.Err(std::string("kv2view: cannot create the control (") + code + ")");
        c->call.dispatch = nullptr;
        return false;
    }
    c->call.dispatch->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&c->ole));
    c->site = CreatePageSite(c->address.c_str());
    if (c->ole && c->site) c->ole->SetClientSite(c->site);
    const RECT& a = c->area;
    c->cell = CreateWindowA("kv2cell", page->window, a.left, a.top, a.right - a.left, a.bottom - a.top, CellProc, c);
    c->labelWindow = CreateWindowA("kv2label", page->window, a.left, a.bottom, a.right - a.left, kLabelHeight,
                                   LabelProc, c);
    c->call.dispatch->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&c->inPlace));
    ActivateControl(c);
    return true;
}

void ReleaseControl(ViewerCell* c) {
    if (c->inPlace) {
        c->inPlace->InPlaceDeactivate();
        c->inPlace->Release();
        c->inPlace = nullptr;
    }
    c->picture = nullptr;
    if (c->ole) {
        c->ole->SetClientSite(nullptr);
        c->ole->Release();
        c->ole = nullptr;
    }
    if (c->site) c->site->Release();
    c->site = nullptr;
    if (c->call.dispatch) c->call.dispatch->Release();
    c->call.dispatch = nullptr;
}

void PrintCellProperties(ViewerPage* page, ViewerCell* c) {
    if (page->cells.size() == 1) page->printer.Out("page: " + c->address);
    else page->printer.Out("page " + std::to_string(c->number) + ": " + c->address);
    for (const char* name : {"IP", "Port", "video_on", "audio_on", "AudioPort", "cookies", "webcamID", "mdpc"}) {
        std::string value;
        if (c->call.Get(name, &value)) page->printer.Out(std::string("  ") + name + " = " + value);
    }
}

}  // namespace

std::string LinkPhaseLabel(int phase) {
    switch (static_cast<LinkPhase>(phase)) {
    case LinkPhase::Stopped: return "stopped";
    case LinkPhase::Connecting: return "connecting";
    case LinkPhase::RequestSent: return "connecting";  // connected; the first picture is awaited
    case LinkPhase::Receiving: return "live";
    case LinkPhase::Refused: return "refused (check user and password)";
    case LinkPhase::CannotConnect: return "cannot connect";
    case LinkPhase::Dropped: return "connection lost, connecting again";
    }
    return "unknown";
}

std::string PageTitle(const std::vector<std::string>& addresses) {
    if (addresses.size() == 1) return "vistrel - " + RedactCredentials(addresses[0]);
    return "vistrel - " + std::to_string(addresses.size()) + " cameras";
}

int64_t ViewerNowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace {

// Makes a cell with its control for each address, laid out in the page's client area. False
// when a control cannot be made (the cells made so far stay).
bool OpenCells(ViewerPage* page, const std::vector<std::string>& addresses, const std::vector<std::string>& names) {
    RECT client{};
    GetClientRect(page->window, &client);
    const int count = static_cast<int>(addresses.size());
    page->solo = -1;
    const PageLayout layout = LayoutPage(count, client.right, client.bottom);
    page->pageWidth = layout.width;
    page->gridHeight = layout.gridHeight;
    for (int i = 0; i < count; ++i) {
        auto c = std::make_unique<ViewerCell>();
        c->page = page;
        c->number = i + 1;
        c->address = addresses[static_cast<size_t>(i)];
        if (static_cast<size_t>(i) < names.size()) c->name = names[static_cast<size_t>(i)];
        c->call.printer = &page->printer;
        c->area = layout.cells[static_cast<size_t>(i)];
        ViewerCell* cell = c.get();
        {
            std::unique_lock hold(page->cellsLock);
            page->cells.push_back(std::move(c));
        }
        if (!MakeControl(page, page->factory, cell)) {
            std::unique_lock hold(page->cellsLock);
            page->cells.pop_back();
            return false;
        }
    }
    SetWindowTextA(page->window, PageTitle(addresses).c_str());
    SetWindowObserver(ObserveWindow, page);
    for (auto& c : page->cells) PrintCellProperties(page, c.get());
    return true;
}

// Where each button goes: row one the view's buttons; row two the camera's motors and MD set;
// row three the page's own Add and Remove. Each row shares the page's width (GTK will not make
// a button narrower than its label).
RECT ButtonPlace(const PageLayout& layout, size_t index) {
    const int i = static_cast<int>(index), buttons = static_cast<int>(std::size(kButtons));
    if (i >= buttons) return PageButtonRect(layout, 2, i - buttons, kButtonsPerRow);
    if (i < kButtonsPerRow) return PageButtonRect(layout, 0, i, kButtonsPerRow);
    return PageButtonRect(layout, 1, i - kButtonsPerRow, buttons - kButtonsPerRow);
}

}  // namespace

bool PageOpen(ViewerPage* page, IClassFactory* factory, const std::vector<std::string>& addresses,
              const std::vector<std::string>& names) {
    factory->AddRef();
    if (page->factory) page->factory->Release();
    page->factory = factory;
    // One camera keeps the full 640x480; several share a grid of 320x240 cells, until the
    // person gives the window another size.
    int width = 0, height = 0;
    PageNaturalSize(static_cast<int>(addresses.size()), &width, &height);
    page->window = CreateWindowA("kv2view", nullptr, 0, 0, width, height, PageProc, page);
    const PageLayout layout = LayoutPage(static_cast<int>(addresses.size()), width, height);
    for (size_t i = 0; i < std::size(kButtons) + 2; ++i) {
        const RECT r = ButtonPlace(layout, i);
        const bool own = i >= std::size(kButtons);
        const char* label = own ? (i == std::size(kButtons) ? "Add" : "Remove") : kButtons[i].label;
        const uint32_t id = own ? (i == std::size(kButtons) ? kAddButtonId : kRemoveButtonId)
                                : kFirstButtonId + static_cast<uint32_t>(i);
        page->buttons.push_back(CreateButton(page->window, label, r.left, r.top, r.right - r.left, r.bottom - r.top, id));
    }
    if (page->endDialogsTarget) *page->endDialogsTarget = page->window;
    const bool made = OpenCells(page, addresses, names);
    ShowWindow(page->window, SW_SHOW);
    return made;
}

void PageLayOut(ViewerPage* page) {
    RECT client{};
    GetClientRect(page->window, &client);
    const PageLayout layout = LayoutPage(static_cast<int>(page->cells.size()), client.right, client.bottom, page->solo);
    page->pageWidth = layout.width;
    page->gridHeight = layout.gridHeight;
    for (size_t i = 0; i < page->cells.size(); ++i) {
        ViewerCell* c = page->cells[i].get();
        const RECT& a = layout.cells[i];
        c->area = a;
        const int width = a.right - a.left, height = a.bottom - a.top;
        MoveWindow(c->cell, a.left, a.top, width, height, true);
        // A cell not shown keeps no label either.
        MoveWindow(c->labelWindow, a.left, a.bottom, width, width > 0 ? kLabelHeight : 0, true);
        RECT inCell{0, 0, width, height};
        if (c->inPlace) c->inPlace->SetObjectRects(&inCell, nullptr);
    }
    for (size_t i = 0; i < page->buttons.size(); ++i) {
        const RECT r = ButtonPlace(layout, i);
        MoveWindow(page->buttons[i], r.left, r.top, r.right - r.left, r.bottom - r.top, true);
    }
}

void PageShowAlone(ViewerPage* page, ViewerCell* c) {
    int index = -1;
    for (size_t i = 0; i < page->cells.size(); ++i)
        if (page->cells[i].get() == c) index = static_cast<int>(i);
    if (index < 0 || page->cells.size() < 2) return;
    page->solo = page->solo == index ? -1 : index;
    PageLayOut(page);
}

bool PageRunFor(ViewerPage* page, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!*page->interrupted && !page->closed) {
        double slice = 0.25;  // the labels count whole seconds; Ctrl-C is seen within this
        if (seconds >= 0) {
            double left = std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            slice = std::min(slice, left);
        }
        if (!UiRunFor(slice)) page->closed = true;
        if (page->change.pending && !page->closed) Rebuild(page);
        UpdateLabels(page);
    }
    return !page->closed;
}

bool PageCall(ViewerPage* page, ViewerCell* c, const std::string& member, bool hasValue, const std::string& value) {
    const bool isStart = strcasecmp(member.c_str(), "Start") == 0 && !hasValue;
    const bool isStop = strcasecmp(member.c_str(), "Stop") == 0 && !hasValue;
    if (isStart && c->stopped) {
        // A stopped control starts nothing until its window is made again (its window creation
        // clears the stopping flag): the page gives it a new window, as a reload would.
        if (c->inPlace) c->inPlace->InPlaceDeactivate();
        c->picture = nullptr;
        ActivateControl(c);
        c->lastFrameMs = -1;
        c->linkPhase = -1;
        std::lock_guard hold(c->lock);
        c->status.clear();
    }
    if (isStart) c->startMs = ViewerNowMs();
    const bool ok = c->call.Call(member, hasValue, value);
    if (isStart) {
        c->started = true;
        c->stopped = false;
    }
    if (isStop && c->started) {
        c->started = false;
        c->stopped = true;
        page->printer.Out("kv2view: camera " + std::to_string(c->number) + ": stopped");
        UpdateLabels(page);
    }
    return ok;
}

std::string CellFramesLine(ViewerCell* c) {
    auto ms = [&](uint64_t us) {
        if (c->paintDelay.Count() == 0) return std::string("-");
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", static_cast<double>(us) / 1000.0);
        return std::string(text);
    };
    const DelayHistogram& d = c->paintDelay;
    // scripts/soak.sh and the tests read the line's beginning: "camera N: A arrived, P painted".
    return "camera " + std::to_string(c->number) + ": " + std::to_string(c->arrived.load()) + " arrived, " +
           std::to_string(c->painted.load()) + " painted, delay p50 " + ms(d.Percentile(50)) + " ms, p99 " +
           ms(d.Percentile(99)) + " ms, max " + ms(d.Max()) + " ms";
}

void PageStopAll(ViewerPage* page) {
    for (auto& c : page->cells) c->call.Call("Stop", false, {});
    for (auto& c : page->cells) page->printer.Out("kv2view: " + CellFramesLine(c.get()));
    page->printer.Out("kv2view: " + std::to_string(FramesArrived()) + " frames arrived");
}

namespace {

// Releases the controls, removes the observer and destroys the cells' windows.
void CloseCells(ViewerPage* page) {
    for (auto& c : page->cells) ReleaseControl(c.get());
    SetWindowObserver(nullptr, nullptr);
    for (auto& c : page->cells) {
        DestroyWindow(c->cell);
        DestroyWindow(c->labelWindow);
    }
    {
        std::unique_lock hold(page->cellsLock);
        page->cells.clear();
    }
    page->selected = 0;
    page->solo = -1;
}

// Makes the cells again for the changed camera list, in the same window: the grid is laid out
// anew and the cameras that ran before run again. A window still at the size the page chose
// takes the size for the new count; one the person sized keeps its size.
void Rebuild(ViewerPage* page) {
    ViewerPage::Change change = std::move(page->change);
    page->change = {};
    RECT client{};
    GetClientRect(page->window, &client);
    int width = 0, height = 0;
    PageNaturalSize(static_cast<int>(page->cells.size()), &width, &height);
    const bool natural = client.right == width && client.bottom == height && !UiIsMaximized(page->window) &&
                         !UiIsFullScreen(page->window);
    CloseCells(page);
    if (natural) {
        PageNaturalSize(static_cast<int>(change.addresses.size()), &width, &height);
        MoveWindow(page->window, 0, 0, width, height, true);
    }
    OpenCells(page, change.addresses, change.names);
    PageLayOut(page);  // the buttons follow a new width
    for (size_t i = 0; i < page->cells.size() && i < change.started.size(); ++i)
        if (change.started[i]) PageCall(page, page->cells[i].get(), "Start", false, {});
}

}  // namespace

void PageClose(ViewerPage* page) {
    CloseCells(page);
    if (page->window) DestroyWindow(page->window);
    page->window = nullptr;
    page->buttons.clear();
    if (page->factory) page->factory->Release();
    page->factory = nullptr;
}
