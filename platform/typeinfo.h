// Type information: the calls a generic container uses to list an object's members, their
// dispatch ids and help strings without its headers. A type library is built from IDL text
// (platform/idl.h). Windows numbers are kept (type kinds, flags, invoke kinds); the records
// are reduced to the fields a container here reads.
#pragma once
#include <string>

#include "platform/com.h"

extern const IID IID_ITypeInfo;
extern const IID IID_ITypeLib;
extern const IID IID_IProvideClassInfo;
extern const IID IID_IProvideClassInfo2;

using MEMBERID = DISPID;
using HREFTYPE = uint32_t;
constexpr MEMBERID MEMBERID_NIL = -1;
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802B);

enum TYPEKIND : uint32_t {
    TKIND_ENUM = 0, TKIND_RECORD = 1, TKIND_MODULE = 2, TKIND_INTERFACE = 3, TKIND_DISPATCH = 4,
    TKIND_COCLASS = 5, TKIND_ALIAS = 6, TKIND_UNION = 7,
};
enum INVOKEKIND : uint32_t {
    INVOKE_FUNC = 1, INVOKE_PROPERTYGET = 2, INVOKE_PROPERTYPUT = 4, INVOKE_PROPERTYPUTREF = 8,
};
enum FUNCKIND : uint32_t { FUNC_VIRTUAL = 0, FUNC_PUREVIRTUAL = 1, FUNC_NONVIRTUAL = 2, FUNC_STATIC = 3, FUNC_DISPATCH = 4 };
constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
constexpr WORD TYPEFLAG_FCONTROL = 0x20;
constexpr WORD TYPEFLAG_FDUAL = 0x40;
constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;
constexpr int IMPLTYPEFLAG_FDEFAULT = 0x1;
constexpr int IMPLTYPEFLAG_FSOURCE = 0x2;
constexpr WORD PARAMFLAG_FIN = 0x1;
constexpr WORD PARAMFLAG_FOUT = 0x2;
constexpr WORD PARAMFLAG_FRETVAL = 0x8;

struct TYPEATTR {
    GUID guid;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
};

// A parameter or result: its automation type (VT_BYREF for a pointer to a value) and flags.
struct ELEMDESC {
    VARTYPE vt;
    WORD wParamFlags;
};

// A member as a dispatch caller sees it: the [retval] parameter is the result
// (elemdescFunc), not a parameter, so cParams counts what a script passes.
struct FUNCDESC {
    MEMBERID memid;
    FUNCKIND funckind;
    INVOKEKIND invkind;
    int16_t cParams;
    int16_t cParamsOpt;
    WORD wFuncFlags;
    ELEMDESC elemdescFunc;
    ELEMDESC* lprgelemdescParam;
};

struct ITypeLib;

struct ITypeInfo : IUnknown {
    // The caller releases what it gets with ReleaseTypeAttr / ReleaseFuncDesc.
    virtual HRESULT GetTypeAttr(TYPEATTR** attr) = 0;
    virtual HRESULT GetFuncDesc(uint32_t index, FUNCDESC** desc) = 0;
    // The member's name, then its parameters' names (a put's value has none). *count names
    // are written, at most max; the caller frees them.
    virtual HRESULT GetNames(MEMBERID memid, BSTR* names, uint32_t max, uint32_t* count) = 0;
    virtual HRESULT GetRefTypeOfImplType(uint32_t index, HREFTYPE* ref) = 0;
    virtual HRESULT GetImplTypeFlags(uint32_t index, int* flags) = 0;
    // A member name then parameter names, case-insensitive, to ids (parameters: positions).
    virtual HRESULT GetIDsOfNames(OLECHAR** names, uint32_t count, MEMBERID* ids) = 0;
    // MEMBERID_NIL documents the type itself. Null out pointers are skipped.
    virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, uint32_t* helpContext,
                                     BSTR* helpFile) = 0;
    virtual HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) = 0;
    virtual HRESULT GetContainingTypeLib(ITypeLib** lib, uint32_t* index) = 0;
    virtual void ReleaseTypeAttr(TYPEATTR* attr) = 0;
    virtual void ReleaseFuncDesc(FUNCDESC* desc) = 0;
protected:
    ~ITypeInfo() = default;
};

// The library's identity: its GUID, locale and version.
struct TLIBATTR {
    GUID guid;
    uint32_t lcid;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

struct ITypeLib : IUnknown {
    virtual uint32_t GetTypeInfoCount() = 0;
    virtual HRESULT GetTypeInfo(uint32_t index, ITypeInfo** info) = 0;
    virtual HRESULT GetTypeInfoType(uint32_t index, TYPEKIND* kind) = 0;
    virtual HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info) = 0;
    // index -1 documents the library itself.
    virtual HRESULT GetDocumentation(int32_t index, BSTR* name, BSTR* doc, uint32_t* helpContext, BSTR* helpFile) = 0;
    // The caller releases what it gets with ReleaseTLibAttr.
    virtual HRESULT GetLibAttr(TLIBATTR** attr) = 0;
    virtual void ReleaseTLibAttr(TLIBATTR* attr) = 0;
protected:
    ~ITypeLib() = default;
};

constexpr uint32_t GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;

struct IProvideClassInfo : IUnknown {
    virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;
protected:
    ~IProvideClassInfo() = default;
};

struct IProvideClassInfo2 : IProvideClassInfo {
    virtual HRESULT GetGUID(uint32_t kind, GUID* guid) = 0;
protected:
    ~IProvideClassInfo2() = default;
};

// Builds a type library from IDL text: interfaces first (in order), then coclasses. S_OK
// with one reference in *lib; E_INVALIDARG with "line N: ..." in *error for bad text;
// E_OUTOFMEMORY. Any thread; the library is immutable and may be shared between threads.
HRESULT CreateTypeLibFromIdl(const char* text, size_t size, ITypeLib** lib, std::string* error);
