// IKV2: the control's dual scripting interface. Slots follow the interface's declared order
// after IDispatch (a property's get before its put); DISPIDs are listed in ikv2_dispatch.cpp.
#pragma once
#include "platform/com.h"

extern const IID IID_IKV2;
extern const CLSID CLSID_CKV2;
extern const GUID LIBID_vistrel;
extern const GUID APPID_vistrel;

struct IKV2 : IDispatch {
    virtual HRESULT snapshot() = 0;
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
    virtual HRESULT put_back_ground_img(BSTR newVal) = 0;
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
    ~IKV2() = default;
};

// Name lookup over the fixed table of 66 names, case-insensitive. Every name must be found.
HRESULT IKV2GetIDsOfNames(OLECHAR** names, uint32_t count, DISPID* ids);
// Dispatch by DISPID onto the interface's members.
HRESULT IKV2Invoke(IKV2* control, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                   uint32_t* argumentError);
