// What a container finds on the control: the interfaces a query answers, the scripting-safety
// options, class information and the type information of IKV2 against its own dispatch.
#include <gtest/gtest.h>

#include <string>

#include "control/ckv2.h"
#include "platform/typeinfo.h"

namespace {

struct Control {
    IUnknown* unknown = nullptr;
    // The IUnknown is the object's identity, and the other tests compare against it.
    Control() { EXPECT_EQ(CKV2::Create(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK); }
    ~Control() { unknown->Release(); }
    template <typename T>
    T* Query(const IID& iid) {
        T* out = nullptr;
        EXPECT_EQ(unknown->QueryInterface(iid, reinterpret_cast<void**>(&out)), S_OK);
        return out;
    }
};

TEST(ControlInterfaces, QueryAnswersRealInterfacesOnly) {
    struct Case {
        const char* name;
        const IID* iid;
        bool answered;
    };
    const Case cases[] = {
        {"IKV2", &IID_IKV2, true}, {"IDispatch", &IID_IDispatch, true},
        {"IPersistStreamInit", &IID_IPersistStreamInit, false}, {"IPersist", &IID_IPersist, true},
        {"IOleControl", &IID_IOleControl, false}, {"IOleObject", &IID_IOleObject, true},
        {"IOleInPlaceActiveObject", &IID_IOleInPlaceActiveObject, false}, {"IOleWindow", &IID_IOleWindow, false},
        {"IViewObjectEx", &IID_IViewObjectEx, false}, {"IViewObject2", &IID_IViewObject2, false},
        {"IViewObject", &IID_IViewObject, false}, {"IOleInPlaceObjectWindowless", &IID_IOleInPlaceObjectWindowless, false},
        {"IOleInPlaceObject", &IID_IOleInPlaceObject, true}, {"IPersistStorage", &IID_IPersistStorage, false},
        {"ISpecifyPropertyPages", &IID_ISpecifyPropertyPages, false}, {"IQuickActivate", &IID_IQuickActivate, false},
        {"IDataObject", &IID_IDataObject, false}, {"IProvideClassInfo2", &IID_IProvideClassInfo2, true},
        {"IProvideClassInfo", &IID_IProvideClassInfo, true}, {"IObjectSafety", &IID_IObjectSafety, true},
        {"ISupportErrorInfo", &IID_ISupportErrorInfo, false}, {"IClassFactory", &IID_IClassFactory, false},
    };
    Control c;
    for (const Case& k : cases) {
        // p is preset to a non-null value, so the test can see that a refused query writes null to
        // it.
        void* p = reinterpret_cast<void*>(1);
        HRESULT hr = c.unknown->QueryInterface(*k.iid, &p);
        if (!k.answered) {
            EXPECT_EQ(hr, E_NOINTERFACE) << k.name;
            EXPECT_EQ(p, nullptr) << k.name;
            continue;
        }
        ASSERT_EQ(hr, S_OK) << k.name;
        // Every interface leads back to the one identity.
        auto* asked = static_cast<IUnknown*>(p);
        IUnknown* identity = nullptr;
        ASSERT_EQ(asked->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
        // Whichever interface a query returns, asking it for IUnknown must yield this same
        // pointer.
        EXPECT_EQ(identity, c.unknown) << k.name;
        identity->Release();
        asked->Release();
    }
    // A null output pointer is refused with E_POINTER rather than written through.
    EXPECT_EQ(c.unknown->QueryInterface(IID_IKV2, nullptr), E_POINTER);
    // The IIDs are the Windows numbers containers ask with.
    EXPECT_EQ(GuidToString(IID_IObjectSafety), "{CB5BDC81-93C1-11CF-8F20-00805F2CD064}");
    EXPECT_EQ(GuidToString(IID_IProvideClassInfo2), "{A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851}");
    EXPECT_EQ(GuidToString(IID_IPersistStreamInit), "{7FD52380-4E07-101B-AE2D-08002B2EC713}");
}

// Options are per object: what is set through one interface shows through every other.
TEST(ControlInterfaces, ObjectSafetySetAndGet) {
    Control c;
    IObjectSafety* safety = c.Query<IObjectSafety>(IID_IObjectSafety);
    ASSERT_NE(safety, nullptr);
    constexpr uint32_t kCaller = INTERFACESAFE_FOR_UNTRUSTED_CALLER, kData = INTERFACESAFE_FOR_UNTRUSTED_DATA;
    struct Step {
        const char* what;
        const IID* iid;
        uint32_t mask, enabled;
        HRESULT setResult;
        const IID* readIid;
        HRESULT getResult;
        uint32_t supported, current;
    };
    // The steps run in order on one object, so each starts from the options the step before left.
    // Only the caller bit is supported. Any mask naming another bit fails and changes nothing,
    // even when the enabled bits ask only for the caller bit. Bits enabled outside the mask are
    // dropped, so enabling 0xFFFFFFFF under the caller mask stores just that bit. An interface the
    // object does not answer fails both set and get, and reports 0 for both outputs.
    const Step steps[] = {
        {"initially off", &IID_IDispatch, 0, 0, S_OK, &IID_IDispatch, S_OK, kCaller, 0},
        {"enable for scripting", &IID_IDispatch, kCaller, kCaller, S_OK, &IID_IKV2, S_OK, kCaller, kCaller},
        {"untrusted data refused", &IID_IDispatch, kData, kData, E_FAIL, &IID_IDispatch, S_OK, kCaller, kCaller},
        {"mixed mask refused", &IID_IDispatch, kCaller | kData, kCaller, E_FAIL, &IID_IDispatch, S_OK, kCaller, kCaller},
        {"unknown bit refused", &IID_IDispatch, 0x100, 0, E_FAIL, &IID_IDispatch, S_OK, kCaller, kCaller},
        {"empty mask keeps", &IID_IPersist, 0, 0, S_OK, &IID_IDispatch, S_OK, kCaller, kCaller},
        {"enabled outside mask ignored", &IID_IDispatch, 0, kCaller, S_OK, &IID_IDispatch, S_OK, kCaller, kCaller},
        {"unanswered interface", &IID_IViewObject, kCaller, 0, E_NOINTERFACE, &IID_IViewObject, E_NOINTERFACE, 0, 0},
        {"disable", &IID_IOleObject, kCaller, 0, S_OK, &IID_IDispatch, S_OK, kCaller, 0},
        {"enable through another", &IID_IObjectSafety, kCaller, 0xFFFFFFFF, S_OK, &IID_IUnknown, S_OK, kCaller, kCaller},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(safety->SetInterfaceSafetyOptions(*s.iid, s.mask, s.enabled), s.setResult) << s.what;
        // Both outputs are preset to 77 so every step proves the get wrote them.
        uint32_t supported = 77, enabled = 77;
        EXPECT_EQ(safety->GetInterfaceSafetyOptions(*s.readIid, &supported, &enabled), s.getResult) << s.what;
        EXPECT_EQ(supported, s.supported) << s.what;
        EXPECT_EQ(enabled, s.current) << s.what;
    }
    uint32_t out = 0;
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, nullptr, &out), E_POINTER);
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_IDispatch, &out, nullptr), E_POINTER);
    safety->Release();
    // Another object starts with its own options.
    Control other;
    IObjectSafety* fresh = other.Query<IObjectSafety>(IID_IObjectSafety);
    uint32_t supported = 0, enabled = 9;
    EXPECT_EQ(fresh->GetInterfaceSafetyOptions(IID_IDispatch, &supported, &enabled), S_OK);
    // Options set on the first object do not carry over to this one.
    EXPECT_EQ(enabled, 0u);
    fresh->Release();
}

TEST(ControlInterfaces, ClassInformation) {
    Control c;
    IPersist* persist = c.Query<IPersist>(IID_IPersist);
    CLSID clsid{};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_CKV2);
    EXPECT_EQ(persist->GetClassID(nullptr), E_POINTER);
    persist->Release();

    IProvideClassInfo2* info2 = c.Query<IProvideClassInfo2>(IID_IProvideClassInfo2);
    GUID g = IID_IKV2;
    EXPECT_EQ(info2->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &g), E_FAIL);  // no event source
    // On failure the output is still written, as IID_NULL.
    EXPECT_EQ(g, IID_NULL);
    g = IID_IKV2;
    // Kind 7 is not a GUIDKIND the control knows.
    EXPECT_EQ(info2->GetGUID(7, &g), E_INVALIDARG);
    EXPECT_EQ(g, IID_NULL);
    EXPECT_EQ(info2->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr), E_POINTER);
    ITypeInfo* coclass = nullptr;
    ASSERT_EQ(info2->GetClassInfo(&coclass), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, CLSID_CKV2);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FCANCREATE);
    coclass->ReleaseTypeAttr(attr);
    HREFTYPE ref = 0;
    int flags = 0;
    ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &ref), S_OK);
    EXPECT_EQ(coclass->GetImplTypeFlags(0, &flags), S_OK);
    // The coclass's only checked implemented type, index 0, is its default interface. It resolves
    // to IKV2's type information.
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);
    ITypeInfo* interface = nullptr;
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, &interface), S_OK);
    ASSERT_EQ(interface->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, IID_IKV2);
    interface->ReleaseTypeAttr(attr);
    interface->Release();
    coclass->Release();
    info2->Release();
}

// IKV2's type information agrees with the control's own dispatch: the same members, ids and
// kinds, so a container that reads the type library calls what the control answers.
TEST(ControlInterfaces, TypeInfoMatchesDispatch) {
    Control c;
    IDispatch* dispatch = c.Query<IDispatch>(IID_IDispatch);
    uint32_t count = 0;
    ASSERT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    // info is preset to a non-null value so the test can see that a bad index clears it to null.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_EQ(dispatch->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
    EXPECT_EQ(info, nullptr);
    ASSERT_EQ(dispatch->GetTypeInfo(0, 0, &info), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, IID_IKV2);
    // The 47 functions are the 15 gets, 16 puts and 16 methods counted at the end.
    EXPECT_EQ(attr->cFuncs, 47);
    EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE);
    BSTR typeName = nullptr, typeHelp = nullptr;
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &typeName, &typeHelp, nullptr, nullptr), S_OK);
    EXPECT_EQ(Utf8FromWide(typeHelp, SysStringLen(typeHelp)), "IKV2 介面");
    SysFreeString(typeName);
    SysFreeString(typeHelp);
    // The library: its name, help string, version and locale.
    ITypeLib* lib = nullptr;
    ASSERT_EQ(info->GetContainingTypeLib(&lib, nullptr), S_OK);
    ASSERT_EQ(lib->GetDocumentation(-1, &typeName, &typeHelp, nullptr, nullptr), S_OK);
    EXPECT_EQ(Utf8FromWide(typeName, SysStringLen(typeName)), "vistrel");
    EXPECT_EQ(Utf8FromWide(typeHelp, SysStringLen(typeHelp)), "vistrel 1.0 型別程式庫");
    SysFreeString(typeName);
    SysFreeString(typeHelp);
    TLIBATTR* libAttr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&libAttr), S_OK);
    // 0x409 is the English (United States) locale.
    EXPECT_EQ(libAttr->lcid, 0x409u);
    EXPECT_EQ(libAttr->wMajorVerNum, 1);
    EXPECT_EQ(libAttr->wMinorVerNum, 0);
    lib->ReleaseTLibAttr(libAttr);
    lib->Release();
    // attr still belongs to IKV2's type information here, since it is only released below. So this
    // checks the interface's version, not the library's.
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    // The count is copied before attr is released, because the loop runs after that.
    WORD functions = attr->cFuncs;
    info->ReleaseTypeAttr(attr);
    int gets = 0, puts = 0, methods = 0;
    for (uint32_t i = 0; i < functions; ++i) {
        FUNCDESC* f = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
        BSTR name = nullptr, doc = nullptr;
        ASSERT_EQ(info->GetDocumentation(f->memid, &name, &doc, nullptr, nullptr), S_OK);
        std::string member = Utf8FromWide(name, SysStringLen(name));
        std::string help = Utf8FromWide(doc, SysStringLen(doc));
        // Properties say "屬性 NAME", Start and Stop "方法 NAME", the other methods "method NAME",
        // except the first two, which have sentences of their own.
        std::string expectedHelp = f->invkind != INVOKE_FUNC ? "屬性 " + member
                                   : member == "Start" || member == "Stop" ? "方法 " + member
                                   : member == "snapshot"                  ? "snap shut function."
                                   : member == "GetImgWidth"               ? "Get Image width."
                                                                           : "method " + member;
        EXPECT_EQ(help, expectedHelp);
        // The control's own name lookup gives the same id, and the type library's lookup too.
        DISPID own = 0, typed = 0;
        // name is a BSTR from GetDocumentation, so it works directly as the one-element name
        // array.
        EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &own), S_OK) << member;
        EXPECT_EQ(info->GetIDsOfNames(&name, 1, &typed), S_OK) << member;
        EXPECT_EQ(own, f->memid) << member;
        EXPECT_EQ(typed, f->memid) << member;
        // A get reports no parameters and its value type; a put takes the value.
        if (f->invkind == INVOKE_PROPERTYGET) {
            ++gets;
            EXPECT_EQ(f->cParams, 0) << member;
            // A get must declare a return type, never VT_VOID.
            EXPECT_NE(f->elemdescFunc.vt, VT_VOID) << member;
        } else if (f->invkind == INVOKE_PROPERTYPUT) {
            ++puts;
            EXPECT_EQ(f->cParams, 1) << member;
        } else {
            ++methods;
            EXPECT_EQ(f->cParams, 0) << member;
        }
        // Calling the member the way the type library describes it is not refused as the
        // wrong kind of call (a put with a wrong-typed value would fail differently).
        if (f->invkind == INVOKE_PROPERTYGET) {
            VARIANT result;
            VariantInit(&result);
            DISPPARAMS none{nullptr, nullptr, 0, 0};
            // Only gets are called, with no arguments. Each must succeed, which also shows the
            // member ids in the type library are ones Invoke answers.
            EXPECT_EQ(dispatch->Invoke(f->memid, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK)
                << member;
            VariantClear(&result);
        }
        SysFreeString(name);
        SysFreeString(doc);
        info->ReleaseFuncDesc(f);
    }
    // These counts must add up to the 47 functions checked above.
    EXPECT_EQ(gets, 15);
    EXPECT_EQ(puts, 16);
    EXPECT_EQ(methods, 16);
    info->Release();
    dispatch->Release();
}

}  // namespace
