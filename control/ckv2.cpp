#include "control/ckv2.h"

#include <cstring>
#include <new>

#include "camera/motor_queue.h"
#include "control/page_address.h"
#include "platform/ui_dialog.h"
#include "resources/resource_ids.h"
#include "video/idle_picture.h"
#include "video/pointer.h"
#include "video/render.h"

namespace {
std::atomic<long> liveObjects{0};
}

long ControlObjectCount() { return liveObjects.load(); }

CKV2::CKV2() {
    state_ = std::unique_ptr<ControlState>(new ControlState{});
    lifetime_.owner = this;
    lifetime_.addReference = [](void* owner) { static_cast<CKV2*>(owner)->AddRef(); };
    lifetime_.releaseReference = [](void* owner) { static_cast<CKV2*>(owner)->Release(); };
    lifetime_.releaseDeferred = ControlReleaseDeferred;
    ControlStateConstruct(state_.get(), &lifetime_);
    ++liveObjects;
}

CKV2::~CKV2() {
    // Workers hold a reference, so none of them can be painting any more. A container that
    // let go without deactivating leaves the windows to us.
    if (controlWindow_) InPlaceDeactivate();
    ReleaseBackgroundPicture(&state_->backgroundPicture);
    ControlStateRelease(state_.get());
    if (site_) site_->Release();
    --liveObjects;
}

HRESULT CKV2::Create(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    CKV2* control = nullptr;
    try {
        control = new CKV2;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = control->QueryInterface(iid, object);
    control->Release();
    return hr;
}

ULONG CKV2::AddRef() { return ++references_; }

namespace {

// Posted to the control window by a last release off the window thread.
constexpr UINT kFinalReleaseMessage = WM_APP + 1;

}  // namespace

ULONG CKV2::Release() {
    {
        // When only workers will hold it after this release, its container has let go: motor
        // requests still waiting are not sent. Looked at while this reference still keeps the
        // object alive.
        std::lock_guard lock(lifetime_.lock);
        const ULONG after = references_.load() - 1;
        if (after != 0 && after <= static_cast<ULONG>(lifetime_.liveWorkers + lifetime_.liveHelpers))
            MotorRequestsDrop(state_.get());
    }
    ULONG left = --references_;
    if (left != 0) return left;
    // The last reference may be a worker's, after a container let go without deactivating:
    // the windows must go on the window thread, so the object is freed there.
    if (controlWindow_ && !UiIsWindowThread() && PostMessageA(controlWindow_, kFinalReleaseMessage, 0, 0))
        return 0;
    delete this;
    return 0;
}

HRESULT CKV2::GetIDsOfNames(REFIID, OLECHAR** names, uint32_t count, LCID, DISPID* ids) {
    return IKV2GetIDsOfNames(names, count, ids);
}

HRESULT CKV2::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO*, uint32_t* argumentError) {
    return IKV2Invoke(this, id, flags, params, result, argumentError);
}

// Site attachment: read the page address from the container's moniker, then store the site.
// A failed moniker or display name leaves the parameters as they were; storing runs anyway.
HRESULT CKV2::SetClientSite(IOleClientSite* site) {
    if (site) {
        IMoniker* moniker = nullptr;
        if (SUCCEEDED(site->GetMoniker(OLEGETMONIKER_TEMPFORUSER, OLEWHICHMK_CONTAINER, &moniker)) && moniker) {
            OLECHAR* address = nullptr;
            if (SUCCEEDED(moniker->GetDisplayName(nullptr, nullptr, &address)) && address)
                ReadPageAddress(state_.get(), address);
            CoTaskMemFree(address);
            moniker->Release();
        }
    }
    // The framework's own site handling: keep the new site, release the old one.
    if (site) site->AddRef();
    if (site_) site_->Release();
    site_ = site;
    return S_OK;
}

HRESULT CKV2::GetClientSite(IOleClientSite** site) {
    if (!site) return E_POINTER;
    *site = site_;
    if (site_) site_->AddRef();
    return S_OK;
}

HRESULT CKV2::InPlaceActivate(Window* parent, const RECT* position) {
    if (controlWindow_) return S_OK;
    RECT r = position ? *position : RECT{0, 0, 640, 480};
    controlWindow_ = CreateWindowA("KV2Control", parent, r.left, r.top, r.right - r.left,
                                   r.bottom - r.top, ControlWindowProc, this);
    return controlWindow_ ? S_OK : E_FAIL;
}

HRESULT CKV2::InPlaceDeactivate() {
    // The workers paint into the window and read its size: they end before it goes. A
    // control that was not started is left as it is. Its open dialogs end first.
    if (controlWindow_) UiEndDialogsOf(controlWindow_, IDCANCEL);
    ControlStop(state_.get());
    if (controlWindow_) DestroyWindow(controlWindow_);
    controlWindow_ = nullptr;
    state_->window = nullptr;
    return S_OK;
}

HRESULT CKV2::SetObjectRects(const RECT* position, const RECT*) {
    if (!position) return E_INVALIDARG;
    // The control's window answers its WM_SIZE by resizing the picture's window with it.
    if (controlWindow_)
        MoveWindow(controlWindow_, position->left, position->top, position->right - position->left,
                   position->bottom - position->top, true);
    return S_OK;
}

// Window creation: the "Static" child over the whole control, then the flags and the
// background picture.
void CKV2::OnCreate() {
    ControlState* s = state_.get();
    RECT r{};
    GetWindowRect(controlWindow_, &r);
    s->window = CreateWindowA("Static", controlWindow_, 0, 0, r.right - r.left, r.bottom - r.top,
                              StaticWindowProc, this);
    {
        // A worker that outlived Stop's wait still runs on the stopping flag: clearing it
        // would bring that worker back with nothing left to stop it, so it stays set (and
        // Start stays refused) until the last such worker has ended.
        std::lock_guard lock(lifetime_.lock);
        if (lifetime_.liveWorkers == 0) s->stopping = 0;
    }
    s->currentFrameSlot = nullptr;
    ReleaseBackgroundPicture(&s->backgroundPicture);  // a window made again loads it afresh
    // The picture is read only here: a later change of the path shows at the next window.
    if (s->backgroundPath[0] != '\0') LoadBackgroundPicture(s->backgroundPath, &s->backgroundPicture);
}

LRESULT CKV2::ControlWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CKV2*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
    case WM_CREATE:
        self->controlWindow_ = window;
        self->OnCreate();
        return 0;
    case kFinalReleaseMessage:
        delete self;  // destroys this window too
        return 0;
    case WM_SIZE:
        // The picture is stretched over whatever the window is: its window follows.
        if (HWND picture = self->state_->window)
            MoveWindow(picture, 0, 0, LOWORD(static_cast<uintptr_t>(lParam)), HIWORD(static_cast<uintptr_t>(lParam)), true);
        return 0;
    case WM_LBUTTONDBLCLK: {
        // The control has no use for a double click; its container may (a camera shown alone):
        // it is passed on to the parent window in the parent's coordinates.
        HWND parent = GetParent(window);
        RECT own{}, up{};
        if (!parent || !GetWindowRect(window, &own) || !GetWindowRect(parent, &up)) return 0;
        const int x = LOWORD(static_cast<uintptr_t>(lParam)) + own.left - up.left;
        const int y = HIWORD(static_cast<uintptr_t>(lParam)) + own.top - up.top;
        SendMessageA(parent, WM_LBUTTONDBLCLK, wParam, MAKELPARAM(static_cast<uint16_t>(x), static_cast<uint16_t>(y)));
        return 0;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
        PointerMessage(self->state_.get(), window, message, wParam, lParam);
        return 0;
    default:
        return 0;
    }
}

LRESULT CKV2::StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    auto* self = reinterpret_cast<CKV2*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
    case WM_PAINT:
        return RenderPaintDispatch(self->state_.get());
    case WM_COMMAND:
        ControlRouteCommand(self->state_.get(), self, LOWORD(wParam));
        return 0;
    default:
        return 0;
    }
}

void ControlRouteCommand(ControlState* s, IKV2* control, uint32_t command) {
    switch (command) {
    case IDM_RECORD: control->Record_html(); break;
    case IDM_ZOOM: control->zoom_html(); break;
    case IDM_IMAGE: control->Image_html(); break;
    case IDM_MOTION_AREA1: case IDM_MOTION_AREA2: case IDM_MOTION_AREA3: case IDM_MOTION_AREA4:
        SelectMotionArea(s, static_cast<int>(command - IDM_MOTION_AREA1 + 1));  // motion areas 1..4: modes 2..5
        break;
    case IDM_MOTION_SET: control->MDset_html(); break;
    default: break;
    }
}
