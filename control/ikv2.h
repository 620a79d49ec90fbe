// IKV2: the control's dual scripting interface. Slots follow the interface's declared order
// after IDispatch (a property's get before its put); DISPIDs are listed in ikv2_dispatch.cpp.
#pragma once
#include "platform/com/com.h"

// Fixed for good: containers and registrations name the control by these.
inline const CLSID CLSID_CKV2 = {0x462CD4FB, 0x7CCE, 0x4B11, {0xB0, 0xE6, 0xE1, 0x29, 0x1D, 0xE6, 0x74, 0xAA}};
// Interface identifier of IKV2; registration passes it to the scripts as the IID variable.
inline const IID IID_IKV2 = {0xAEB8124C, 0x1573, 0x47CB, {0xB8, 0xE4, 0xEC, 0x9B, 0x15, 0x21, 0x90, 0xBF}};
// Type library identifier; registration passes it to the scripts as MODULEGUID.
inline const GUID LIBID_vistrel = {0xC0CB46DB, 0x1923, 0x48DE, {0x94, 0x32, 0x88, 0x20, 0xD4, 0x97, 0x3D, 0xA3}};
// Application identifier; registration passes it to the scripts as APPID.
inline const GUID APPID_vistrel = {0xBAE40238, 0x6E37, 0x4003, {0xA7, 0x70, 0x8C, 0x92, 0x4B, 0xC3, 0x41, 0x18}};

// Pure virtual and in slot order, so the entry order below must not change. DISPIDs run 1, then 3
// to 33, with no member at 2. GetImgWidth (3) is a method that returns a value, while img_width
// (14) is a property. back_ground_img (19) has only a put.
struct IKV2 : IDispatch {
    // DISPID 1. It takes no arguments and gives no result.
    virtual HRESULT snapshot() = 0;
    // DISPID 3. Invoke hands the width back to the script as a VT_I4 result.
    virtual HRESULT GetImgWidth(int32_t* out_width) = 0;
    virtual HRESULT get_Port(uint16_t* pVal) = 0;
    virtual HRESULT put_Port(uint16_t newVal) = 0;
    virtual HRESULT get_IP(BSTR* pVal) = 0;
    virtual HRESULT put_IP(BSTR newVal) = 0;
    virtual HRESULT get_video_on(uint8_t* pVal) = 0;
    virtual HRESULT put_video_on(uint8_t newVal) = 0;
    virtual HRESULT get_mdpc(uint8_t* pVal) = 0;
    virtual HRESULT put_mdpc(uint8_t newVal) = 0;
    virtual HRESULT get_cookies(BSTR* pVal) = 0;
    virtual HRESULT put_cookies(BSTR newVal) = 0;
    virtual HRESULT get_webcamID(BSTR* pVal) = 0;
    virtual HRESULT put_webcamID(BSTR newVal) = 0;
    virtual HRESULT get_audio_on(uint8_t* pVal) = 0;
    virtual HRESULT put_audio_on(uint8_t newVal) = 0;
    virtual HRESULT get_ShowText(uint8_t* pVal) = 0;
    virtual HRESULT put_ShowText(uint8_t newVal) = 0;
    virtual HRESULT get_account(BSTR* pVal) = 0;
    virtual HRESULT put_account(BSTR newVal) = 0;
    virtual HRESULT get_password(BSTR* pVal) = 0;
    virtual HRESULT put_password(BSTR newVal) = 0;
    virtual HRESULT get_img_width(int32_t* pVal) = 0;
    virtual HRESULT put_img_width(int32_t newVal) = 0;
    virtual HRESULT get_img_height(int32_t* pVal) = 0;
    virtual HRESULT put_img_height(int32_t newVal) = 0;
    virtual HRESULT get_Authorization(BSTR* pVal) = 0;
    virtual HRESULT put_Authorization(BSTR newVal) = 0;
    virtual HRESULT get_AudioPort(uint16_t* pVal) = 0;
    virtual HRESULT put_AudioPort(uint16_t newVal) = 0;
    virtual HRESULT get_UserOnLine(uint8_t* pVal) = 0;
    virtual HRESULT put_UserOnLine(uint8_t newVal) = 0;
    // With no get slot, a get or method call on DISPID 19 fails with DISP_E_MEMBERNOTFOUND.
    virtual HRESULT put_back_ground_img(BSTR newVal) = 0;
    // Start through Motor_cruise are DISPIDs 20 to 33 in this order. Each takes no arguments and
    // gives no result.
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Image_html() = 0;
    virtual HRESULT zoom_html() = 0;
    virtual HRESULT Record_html() = 0;
    virtual HRESULT MD1_html() = 0;
    virtual HRESULT MD2_html() = 0;
    virtual HRESULT MDset_html() = 0;
    virtual HRESULT Motor_up() = 0;
    virtual HRESULT Motor_down() = 0;
    virtual HRESULT Motor_left() = 0;
    virtual HRESULT Motor_right() = 0;
    virtual HRESULT Motor_center() = 0;
    virtual HRESULT Motor_cruise() = 0;
protected:
    // Protected and non-virtual, so deleting through an IKV2 pointer doesn't compile; objects end
    // through IUnknown's reference count.
    ~IKV2() = default;
};

// Name lookup over the fixed table of 66 names, case-insensitive. Every name must be found.
HRESULT IKV2GetIDsOfNames(OLECHAR** names, uint32_t count, DISPID* ids);
// Dispatch by DISPID onto the interface's members.
HRESULT IKV2Invoke(IKV2* control, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                   uint32_t* argumentError);
