// What a container finds by asking the control for an interface: the query's order, type
// information, class information, the class identifier and the scripting-safety options.
#include "control/ckv2.h"
#include "control/type_library.h"

// The order a query finds the interfaces in. Some of these the control does not answer: an
// interface it answered with nothing real behind it would tell a container something false.
//   IPersistStreamInit, IPersistStorage: the control keeps no state of its own to save; its
//     parameters come from the page address at SetClientSite, and the platform has no
//     streams or storages to save into.
//   IOleControl: no keyboard mnemonics and no ambient properties are read (the page address
//     carries the parameters).
//   IOleInPlaceActiveObject, IOleWindow, IOleInPlaceObjectWindowless: the platform's
//     in-place activation is the two-call IOleInPlaceObject below; key translation, context
//     help and windowless messages have no caller here.
//   IViewObjectEx, IViewObject2, IViewObject: the control paints its own window; no
//     container here draws it into another device context.
//   ISpecifyPropertyPages, IQuickActivate, IDataObject: no property pages, no quick
//     activation handshake, no data transfer in any container here.
//   ISupportErrorInfo: no member raises rich error information, so a container that finds
//     no such interface concludes what is true.
// E_POINTER for a null out pointer, E_NOINTERFACE (and null) otherwise. Any thread.
HRESULT CKV2::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IKV2 || iid == IID_IDispatch) *object = static_cast<IKV2*>(this);
    else if (iid == IID_IPersist) *object = static_cast<IPersist*>(this);
    else if (iid == IID_IOleObject) *object = static_cast<IOleObject*>(this);
    else if (iid == IID_IOleInPlaceObject) *object = static_cast<IOleInPlaceObject*>(this);
    else if (iid == IID_IProvideClassInfo2 || iid == IID_IProvideClassInfo) *object = static_cast<IProvideClassInfo2*>(this);
    else if (iid == IID_IObjectSafety) *object = static_cast<IObjectSafety*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

// One type description: IKV2's, from the compiled-in type library. E_POINTER for a null
// count. Any thread.
HRESULT CKV2::GetTypeInfoCount(uint32_t* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

// IKV2's type information for index 0; DISP_E_BADINDEX for any other. Any thread.
HRESULT CKV2::GetTypeInfo(uint32_t index, LCID, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    ITypeLib* lib = nullptr;
    HRESULT hr = ControlTypeLib(&lib);
    if (FAILED(hr)) return hr;
    hr = lib->GetTypeInfoOfGuid(IID_IKV2, info);
    lib->Release();
    return hr;
}

// CLSID_CKV2; E_POINTER for a null out pointer. Any thread.
HRESULT CKV2::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_CKV2;
    return S_OK;
}

// The coclass CKV2's type information, which leads to IKV2 as its default interface.
// E_POINTER for a null out pointer; the type library's error otherwise. Any thread.
HRESULT CKV2::GetClassInfo(ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    ITypeLib* lib = nullptr;
    HRESULT hr = ControlTypeLib(&lib);
    if (FAILED(hr)) return hr;
    hr = lib->GetTypeInfoOfGuid(CLSID_CKV2, info);
    lib->Release();
    return hr;
}

// The control has no event source, so there is no default source interface: E_FAIL with
// the null GUID, as the usual control framework answers; a kind that is not known at all is
// E_INVALIDARG. Either way *guid is the null GUID.
HRESULT CKV2::GetGUID(uint32_t kind, GUID* guid) {
    if (!guid) return E_POINTER;
    *guid = IID_NULL;
    return kind == GUIDKIND_DEFAULT_SOURCE_DISP_IID ? E_FAIL : E_INVALIDARG;
}

// The options are one set for the whole object, not one per interface: every interface
// leads to the same members, so being safe through one and unsafe through another would
// mean nothing. Safe for a page's script to call, never for untrusted initialisation data
// (the control keeps no persisted state to load). Any thread.
HRESULT CKV2::GetInterfaceSafetyOptions(REFIID iid, uint32_t* supported, uint32_t* enabled) {
    if (!supported || !enabled) return E_POINTER;
    IUnknown* answered = nullptr;
    HRESULT hr = QueryInterface(iid, reinterpret_cast<void**>(&answered));
    if (FAILED(hr)) {
        *supported = 0;
        *enabled = 0;
        return hr;
    }
    answered->Release();
    *supported = INTERFACESAFE_FOR_UNTRUSTED_CALLER;
    *enabled = safetyOptions_.load();
    return S_OK;
}

// E_NOINTERFACE for an interface the object does not answer; E_FAIL when the mask asks for
// any option other than safe-for-scripting. Any thread.
HRESULT CKV2::SetInterfaceSafetyOptions(REFIID iid, uint32_t mask, uint32_t enabled) {
    IUnknown* answered = nullptr;
    HRESULT hr = QueryInterface(iid, reinterpret_cast<void**>(&answered));
    if (FAILED(hr)) return E_NOINTERFACE;
    answered->Release();
    if (mask & ~INTERFACESAFE_FOR_UNTRUSTED_CALLER) return E_FAIL;
    uint32_t current = safetyOptions_.load();
    while (!safetyOptions_.compare_exchange_weak(current, (mask & enabled) | (~mask & current))) {
    }
    return S_OK;
}
