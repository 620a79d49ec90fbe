// The component-object basics the control and its containers speak: result codes, GUIDs,
// IUnknown and IDispatch, VARIANT and BSTR (UTF-16), the client site and its moniker, and
// the class factory. Own code, binary-compatible in spirit only: no Windows ABI is promised.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

using HRESULT = int32_t;
using ULONG = uint32_t;
using DISPID = int32_t;
using LCID = uint32_t;
using WORD = uint16_t;
using VARTYPE = uint16_t;
using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using VARIANT_BOOL = int16_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = static_cast<HRESULT>(0x80020007);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000B);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000A);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = static_cast<HRESULT>(0x8002000F);
inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 8;

struct GUID {
    uint32_t data1;
    uint16_t data2, data3;
    uint8_t data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
inline bool operator==(const GUID& a, const GUID& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::equal(a.data4, a.data4 + 8, b.data4);
}
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
std::string GuidToString(const GUID& guid);
// Reads "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces, hex digits in
// either case. False (and *guid untouched) for anything else. Can't crash; any thread.
bool GuidFromString(const std::string& text, GUID* guid);

extern const IID IID_IUnknown;
extern const IID IID_IDispatch;
extern const IID IID_IClassFactory;
extern const IID IID_IOleObject;
extern const IID IID_IOleInPlaceObject;
extern const IID IID_IOleClientSite;
extern const IID IID_IMoniker;
extern const IID IID_NULL;
// The interfaces a control object is asked for by containers, with their Windows numbers.
extern const IID IID_IPersistStreamInit;
extern const IID IID_IPersist;
extern const IID IID_IOleControl;
extern const IID IID_IOleInPlaceActiveObject;
extern const IID IID_IOleWindow;
extern const IID IID_IViewObjectEx;
extern const IID IID_IViewObject2;
extern const IID IID_IViewObject;
extern const IID IID_IOleInPlaceObjectWindowless;
extern const IID IID_IPersistStorage;
extern const IID IID_ISpecifyPropertyPages;
extern const IID IID_IQuickActivate;
extern const IID IID_IDataObject;
extern const IID IID_IObjectSafety;
extern const IID IID_ISupportErrorInfo;

// BSTR: UTF-16 text with its byte length stored just before the first character.
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length);
void SysFreeString(BSTR text);
uint32_t SysStringLen(BSTR text);
// UTF-8 <-> UTF-16. Invalid UTF-8 bytes become U+FFFD; unpaired surrogates likewise.
BSTR BstrFromUtf8(const char* text);
std::string Utf8FromWide(const OLECHAR* text, size_t length);
std::u16string WideFromUtf8(const char* text);

void* CoTaskMemAlloc(size_t size);
void CoTaskMemFree(void* block);

enum VARENUM : VARTYPE {
    VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_BSTR = 8,
    VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12, VT_UNKNOWN = 13, VT_I1 = 16,
    VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21, VT_INT = 22, VT_UINT = 23,
    VT_VOID = 24, VT_HRESULT = 25, VT_BYREF = 0x4000,
};

struct IUnknown;
struct IDispatch;

struct VARIANT {
    VARTYPE vt;
    union {
        int8_t cVal;
        uint8_t bVal;
        int16_t iVal;
        uint16_t uiVal;
        int32_t lVal;
        uint32_t ulVal;
        int64_t llVal;
        uint64_t ullVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
    };
};
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);
// Converts source to type vt into dest (which is cleared first; dest may equal source).
// Numbers are range-checked (DISP_E_OVERFLOW); text is parsed as a decimal number with
// optional blanks and sign, or "true"/"false" for VT_BOOL (DISP_E_TYPEMISMATCH otherwise).
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, VARTYPE vt);

struct DISPPARAMS {
    VARIANT* rgvarg;  // arguments in reverse order, as the dispatch protocol has them
    DISPID* rgdispidNamedArgs;
    uint32_t cArgs;
    uint32_t cNamedArgs;
};
struct EXCEPINFO;
struct ITypeInfo;

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
protected:
    ~IUnknown() = default;
};

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
    virtual HRESULT GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** info) = 0;
    virtual HRESULT GetIDsOfNames(REFIID iid, OLECHAR** names, uint32_t count, LCID lcid,
                                  DISPID* ids) = 0;
    virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* exception, uint32_t* argumentError) = 0;
protected:
    ~IDispatch() = default;
};

struct IBindCtx;
struct IMoniker : IUnknown {
    // The moniker's display name, allocated with CoTaskMemAlloc; the caller frees it.
    virtual HRESULT GetDisplayName(IBindCtx* context, IMoniker* left, OLECHAR** name) = 0;
protected:
    ~IMoniker() = default;
};

constexpr uint32_t OLEGETMONIKER_TEMPFORUSER = 4;
constexpr uint32_t OLEWHICHMK_CONTAINER = 1;

struct IOleClientSite : IUnknown {
    virtual HRESULT GetMoniker(uint32_t assign, uint32_t which, IMoniker** moniker) = 0;
protected:
    ~IOleClientSite() = default;
};

// The part of the embedding protocol a container uses to attach the control to its page.
struct IOleObject : IUnknown {
    virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
    virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
protected:
    ~IOleObject() = default;
};

struct Window;
struct RECT;
// In-place activation reduced to what a container needs: create, move and destroy the
// control's window inside a parent window.
struct IOleInPlaceObject : IUnknown {
    virtual HRESULT InPlaceActivate(Window* parent, const RECT* position) = 0;
    virtual HRESULT InPlaceDeactivate() = 0;
    // The container gives the object a new place in its parent window (the clip rectangle
    // may be null: no clipping). E_INVALIDARG without a position.
    virtual HRESULT SetObjectRects(const RECT* position, const RECT* clip) = 0;
protected:
    ~IOleInPlaceObject() = default;
};

struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
protected:
    ~IPersist() = default;
};

// Whether an object is safe for a page's script (untrusted caller) and for data from the page
// (untrusted data), per interface as the container asks.
constexpr uint32_t INTERFACESAFE_FOR_UNTRUSTED_CALLER = 0x1;
constexpr uint32_t INTERFACESAFE_FOR_UNTRUSTED_DATA = 0x2;
struct IObjectSafety : IUnknown {
    virtual HRESULT GetInterfaceSafetyOptions(REFIID iid, uint32_t* supported, uint32_t* enabled) = 0;
    virtual HRESULT SetInterfaceSafetyOptions(REFIID iid, uint32_t mask, uint32_t enabled) = 0;
protected:
    ~IObjectSafety() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(bool lock) = 0;
protected:
    ~IClassFactory() = default;
};

// A client site whose container moniker names the given page address. Returns a site with
// one reference, or null when memory cannot be had. failMoniker makes GetMoniker fail, as a
// container without a page would.
IOleClientSite* CreatePageSite(const char* pageAddress, bool failMoniker = false);

// Creates objects through a factory callback; one module-wide lock count for DllCanUnloadNow.
using ObjectCreator = HRESULT (*)(REFIID iid, void** object);
IClassFactory* CreateClassFactory(ObjectCreator creator);
long ModuleLockCount();
void ModuleLock();
void ModuleUnlock();
