// CKV2: the control object. One block holds the object's framework part and its
// ControlState; workers hold a reference while they run.
#pragma once
#include <atomic>
#include <memory>

#include "control/ikv2.h"
#include "control/lifecycle.h"
#include "platform/typeinfo.h"
#include "platform/ui.h"
#include "state/control_state.h"

// Interfaces a query finds, in order (ckv2_interfaces.cpp says why the others answer
// E_NOINTERFACE): IKV2, IDispatch, IPersist, IOleObject, IOleInPlaceObject,
// IProvideClassInfo2, IProvideClassInfo, IObjectSafety.
class CKV2 final : public IKV2, public IOleObject, public IOleInPlaceObject, public IPersist,
                   public IProvideClassInfo2, public IObjectSafety {
public:
    // Makes the ControlState and points lifetime_'s callbacks at this object's AddRef and Release,
    // so workers holding a reference keep the object and its state alive; also counts the object
    // for ControlObjectCount.
    CKV2();
    // Deactivates first if the window still exists, which ends dialogs, stops workers and destroys
    // the windows. Only after that are the background picture, the state and the site released.
    ~CKV2();
    CKV2(const CKV2&) = delete;
    CKV2& operator=(const CKV2&) = delete;

    // Creates a control with one reference and hands out iid; E_OUTOFMEMORY when it cannot.
    static HRESULT Create(REFIID iid, void** object);

    // IUnknown (shared by every interface of the object)
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    // If the references left after this call would all belong to workers or helpers, queued motor
    // requests are dropped first. Example: references 3 with 2 live workers gives after=2, which
    // is at most 2, so they are dropped. At zero off the window thread, deletion is posted to the
    // window.
    ULONG Release() override;

    // IDispatch
    HRESULT GetTypeInfoCount(uint32_t* count) override;
    HRESULT GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(REFIID iid, OLECHAR** names, uint32_t count, LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* exception, uint32_t* argumentError) override;

    // IOleObject, IOleInPlaceObject
    HRESULT SetClientSite(IOleClientSite* site) override;
    HRESULT GetClientSite(IOleClientSite** site) override;
    // A second call while the window exists changes nothing and returns S_OK. A null position
    // gives 640 by 480 at 0,0. The window's WM_CREATE stores the handle and runs OnCreate.
    HRESULT InPlaceActivate(Window* parent, const RECT* position) override;
    // Clears both window handles, so calling it again, or from the destructor, only repeats
    // ControlStop.
    HRESULT InPlaceDeactivate() override;
    HRESULT SetObjectRects(const RECT* position, const RECT* clip) override;

    // IPersist
    HRESULT GetClassID(CLSID* clsid) override;
    // IProvideClassInfo2
    HRESULT GetClassInfo(ITypeInfo** info) override;
    HRESULT GetGUID(uint32_t kind, GUID* guid) override;
    // IObjectSafety (options per object, see ckv2_interfaces.cpp)
    HRESULT GetInterfaceSafetyOptions(REFIID iid, uint32_t* supported, uint32_t* enabled) override;
    // Only the bits in mask change: the new set is (mask & enabled) | (~mask & current), retried
    // until no other thread changed it in between.
    HRESULT SetInterfaceSafetyOptions(REFIID iid, uint32_t mask, uint32_t enabled) override;

    // IKV2
    HRESULT snapshot() override;
    HRESULT GetImgWidth(int32_t* out_width) override;
    HRESULT get_Port(uint16_t* pVal) override;
    HRESULT put_Port(uint16_t newVal) override;
    HRESULT get_IP(BSTR* pVal) override;
    HRESULT put_IP(BSTR newVal) override;
    HRESULT get_video_on(uint8_t* pVal) override;
    HRESULT put_video_on(uint8_t newVal) override;
    HRESULT get_mdpc(uint8_t* pVal) override;
    HRESULT put_mdpc(uint8_t newVal) override;
    HRESULT get_cookies(BSTR* pVal) override;
    HRESULT put_cookies(BSTR newVal) override;
    HRESULT get_webcamID(BSTR* pVal) override;
    HRESULT put_webcamID(BSTR newVal) override;
    HRESULT get_audio_on(uint8_t* pVal) override;
    HRESULT put_audio_on(uint8_t newVal) override;
    HRESULT get_ShowText(uint8_t* pVal) override;
    HRESULT put_ShowText(uint8_t newVal) override;
    HRESULT get_account(BSTR* pVal) override;
    HRESULT put_account(BSTR newVal) override;
    HRESULT get_password(BSTR* pVal) override;
    HRESULT put_password(BSTR newVal) override;
    HRESULT get_img_width(int32_t* pVal) override;
    HRESULT put_img_width(int32_t newVal) override;
    HRESULT get_img_height(int32_t* pVal) override;
    HRESULT put_img_height(int32_t newVal) override;
    HRESULT get_Authorization(BSTR* pVal) override;
    HRESULT put_Authorization(BSTR newVal) override;
    HRESULT get_AudioPort(uint16_t* pVal) override;
    HRESULT put_AudioPort(uint16_t newVal) override;
    HRESULT get_UserOnLine(uint8_t* pVal) override;
    HRESULT put_UserOnLine(uint8_t newVal) override;
    HRESULT put_back_ground_img(BSTR newVal) override;
    HRESULT Start() override;
    HRESULT Stop() override;
    HRESULT Image_html() override;
    HRESULT zoom_html() override;
    HRESULT Record_html() override;
    HRESULT MD1_html() override;
    HRESULT MD2_html() override;
    HRESULT MDset_html() override;
    HRESULT Motor_up() override;
    HRESULT Motor_down() override;
    HRESULT Motor_left() override;
    HRESULT Motor_right() override;
    HRESULT Motor_center() override;
    HRESULT Motor_cruise() override;

    // The record lives exactly as long as the object, since state_ owns it.
    ControlState& State() { return *state_; }

private:
    static LRESULT ControlWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT StaticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void OnCreate();

    // Starts at 1 for the creator. Create's QueryInterface adds one and its Release takes the
    // first one back.
    std::atomic<ULONG> references_{1};
    std::atomic<uint32_t> safetyOptions_{0};
    IOleClientSite* site_ = nullptr;
    // Set from WM_CREATE and cleared by InPlaceDeactivate. While it is non-null, the destructor
    // deactivates and a last Release made off the window thread defers the delete to that window.
    HWND controlWindow_ = nullptr;
    // Its lock guards the live worker and helper counts. Release reads them, and OnCreate clears
    // the stopping flag only when no worker is live.
    ControlLifetime lifetime_;
    std::unique_ptr<ControlState> state_;
};

// Window commands of the "Static" child and their actions; shared with the popup menu.
void ControlRouteCommand(ControlState* state, IKV2* control, uint32_t command);
