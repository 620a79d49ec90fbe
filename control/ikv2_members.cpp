// The members of IKV2: property puts and gets over the ControlState and the methods.
#include <cstring>

#include "camera/command_request.h"
#include "camera/image_dialog.h"
#include "camera/motor_queue.h"
#include "control/ckv2.h"
#include "motion/sensitivity_dialog.h"
#include "platform/ui/ui_dialog.h"
#include "record/record_dialog.h"
#include "state/state_text.h"
#include "video/pointer.h"

namespace {

// The users-online count of the last frame seen; one value for the whole process.
std::atomic<uint8_t> rememberedUsersOnline{0};

// Stores a script's string into a text field: at most size - 1 bytes, whole characters.
void PutText(char* field, size_t size, BSTR value, bool clearFirst) {
    if (clearFirst) std::memset(field, 0, size);
    std::string text = Utf8FromWide(value, SysStringLen(value));
    TextFieldSet(field, size, text.c_str());
}

HRESULT GetText(const char* field, size_t size, BSTR* out) {
    if (!out) return E_POINTER;
    *out = BstrFromUtf8(std::string(field, strnlen(field, size)).c_str());
    return S_OK;
}

}  // namespace

HRESULT CKV2::snapshot() {
    ControlState* s = state_.get();
    s->snapshotSecond = 0;
    s->snapshotRequest = 1;
    InvalidateRect(s->window, nullptr, true);
    return S_OK;
}

HRESULT CKV2::GetImgWidth(int32_t* out_width) {
    if (out_width) *out_width = 0;
    return S_OK;
}

// The receive thread reads host, port, cookie and credentials under the host lock when it
// builds a request, so script writes take it too.
namespace {
struct HostLock {
    ControlState* s;
    explicit HostLock(ControlState* state) : s(state) { EnterCriticalSection(&s->hostLock); }
    ~HostLock() { LeaveCriticalSection(&s->hostLock); }
};
}  // namespace

HRESULT CKV2::get_Port(uint16_t* v) { HostLock l(state_.get()); if (v) *v = state_->httpPort; return S_OK; }
HRESULT CKV2::put_Port(uint16_t v) { HostLock l(state_.get()); state_->httpPort = v; return S_OK; }
HRESULT CKV2::get_AudioPort(uint16_t* v) { HostLock l(state_.get()); if (v) *v = state_->audioPort; return S_OK; }
HRESULT CKV2::put_AudioPort(uint16_t v) { HostLock l(state_.get()); state_->audioPort = v; return S_OK; }
HRESULT CKV2::get_video_on(uint8_t* v) { if (v) *v = state_->videoOn; return S_OK; }
HRESULT CKV2::put_video_on(uint8_t v) {
    state_->videoOn = v;
    ControlStateWakeReceiver(state_.get());  // the receive thread sees the change at once
    return S_OK;
}
HRESULT CKV2::get_audio_on(uint8_t* v) { if (v) *v = state_->audioOn; return S_OK; }
HRESULT CKV2::put_audio_on(uint8_t v) { state_->audioOn = v; return S_OK; }

HRESULT CKV2::get_mdpc(uint8_t* v) {
    if (v) *v = state_->mdpc == 'y' ? 1 : 0;
    return S_OK;
}

HRESULT CKV2::put_mdpc(uint8_t v) {
    if (v == 1) state_->mdpc = 'y';
    else if (v == 0) state_->mdpc = 'n';
    return S_OK;
}

HRESULT CKV2::get_IP(BSTR* v) {
    EnterCriticalSection(&state_->hostLock);
    HRESULT hr = GetText(state_->host, sizeof state_->host, v);
    LeaveCriticalSection(&state_->hostLock);
    return hr;
}

HRESULT CKV2::put_IP(BSTR v) {
    EnterCriticalSection(&state_->hostLock);
    PutText(state_->host, sizeof state_->host, v, false);
    LeaveCriticalSection(&state_->hostLock);
    return S_OK;
}

HRESULT CKV2::get_cookies(BSTR* v) {
    HostLock l(state_.get());
    return GetText(state_->cookie, sizeof state_->cookie, v);
}
HRESULT CKV2::put_cookies(BSTR v) {
    HostLock l(state_.get());
    PutText(state_->cookie, sizeof state_->cookie, v, false);
    return S_OK;
}
HRESULT CKV2::get_webcamID(BSTR* v) {
    HostLock l(state_.get());
    return GetText(state_->cameraId, sizeof state_->cameraId, v);
}
HRESULT CKV2::put_webcamID(BSTR v) {
    HostLock l(state_.get());
    PutText(state_->cameraId, sizeof state_->cameraId, v, false);
    return S_OK;
}
HRESULT CKV2::put_back_ground_img(BSTR v) {
    PutText(state_->backgroundPath, sizeof state_->backgroundPath, v, false);
    return S_OK;
}

// The credentials and the overlay flags are write-only: their gets succeed and say nothing.
HRESULT CKV2::get_account(BSTR*) { return S_OK; }
HRESULT CKV2::put_account(BSTR v) {
    HostLock l(state_.get());
    PutText(state_->account, sizeof state_->account, v, true);
    return S_OK;
}
HRESULT CKV2::get_password(BSTR*) { return S_OK; }
HRESULT CKV2::put_password(BSTR v) {
    HostLock l(state_.get());
    PutText(state_->password, sizeof state_->password, v, true);
    return S_OK;
}
HRESULT CKV2::get_Authorization(BSTR*) { return S_OK; }
HRESULT CKV2::put_Authorization(BSTR v) {
    HostLock l(state_.get());
    PutText(state_->authorization, sizeof state_->authorization, v, true);
    return S_OK;
}
HRESULT CKV2::get_ShowText(uint8_t*) { return S_OK; }

HRESULT CKV2::put_ShowText(uint8_t v) {
    // The six flags, in record order, take bits 0, 4, 1, 2, 3 and 5.
    static constexpr int kBits[6] = {0, 4, 1, 2, 3, 5};
    // Painters read the flags on other threads.
    for (int i = 0; i < 6; ++i)
        state_->showText[i].store(v == 0 ? 0 : (v >> kBits[i]) & 1, std::memory_order_relaxed);
    return S_OK;
}

// The frame fields come from the frame on screen as the decode thread published it, never
// from its slot, which the receive thread may already be refilling.
HRESULT CKV2::get_img_width(int32_t* v) {
    if (!v) return S_OK;
    *v = 0;
    if (state_->currentFrameSlot.load()) {
        int32_t w = state_->handover.shown.width;
        if (w >= 1 && w <= 1600) *v = w;
    }
    return S_OK;
}

HRESULT CKV2::put_img_width(int32_t) { return S_OK; }

HRESULT CKV2::get_img_height(int32_t* v) {
    if (!v) return S_OK;
    *v = 0;
    if (state_->currentFrameSlot.load()) {
        int32_t h = state_->handover.shown.height;
        int32_t w = state_->handover.shown.width;
        if (w == 640 && h == 240) h = 480;  // half-height pictures are shown at full height
        if (h >= 1 && h <= 1200) *v = h;
    }
    return S_OK;
}

HRESULT CKV2::put_img_height(int32_t) { return S_OK; }

HRESULT CKV2::get_UserOnLine(uint8_t* v) {
    if (state_->currentFrameSlot.load()) rememberedUsersOnline = state_->handover.shown.usersOnline.load();
    if (v) *v = rememberedUsersOnline;
    return S_OK;
}

HRESULT CKV2::put_UserOnLine(uint8_t) { return S_OK; }

HRESULT CKV2::Start() {
    ControlStart(state_.get());
    return S_OK;
}

HRESULT CKV2::Stop() {
    // An open dialog of this control ends with Cancel's result (without its command, which a
    // dialog may not handle) before the control stops.
    if (controlWindow_) UiEndDialogsOf(controlWindow_, IDCANCEL);
    ControlStop(state_.get());
    return S_OK;
}

// The dialogs are modal: each returns when its dialog closes. None opens while stopping.
HRESULT CKV2::Image_html() {
    ImageDialogOpen(state_.get(), state_->window);
    return S_OK;
}

HRESULT CKV2::Record_html() {
    RecordDialogOpen(state_.get(), state_->window);
    return S_OK;
}

HRESULT CKV2::MDset_html() {
    SensitivityDialogOpen(state_.get(), state_->window);
    return S_OK;
}

HRESULT CKV2::zoom_html() {
    ZoomToggle(state_.get());
    return S_OK;
}

HRESULT CKV2::MD1_html() {
    SelectMotionArea(state_.get(), 1);
    return S_OK;
}

HRESULT CKV2::MD2_html() {
    SelectMotionArea(state_.get(), 2);
    return S_OK;
}

// The motors: each request is queued for the control's motor helper and the caller gets
// control back at once; the outcome is not reported to the script.
HRESULT CKV2::Motor_up() {
    MotorRequestPost(state_.get(), kMotorUp);
    return S_OK;
}
HRESULT CKV2::Motor_down() {
    MotorRequestPost(state_.get(), kMotorDown);
    return S_OK;
}
HRESULT CKV2::Motor_left() {
    MotorRequestPost(state_.get(), kMotorLeft);
    return S_OK;
}
HRESULT CKV2::Motor_right() {
    MotorRequestPost(state_.get(), kMotorRight);
    return S_OK;
}
HRESULT CKV2::Motor_center() {
    MotorRequestPost(state_.get(), kMotorCenter);
    return S_OK;
}
HRESULT CKV2::Motor_cruise() {
    MotorRequestPost(state_.get(), kMotorCruise);
    return S_OK;
}
