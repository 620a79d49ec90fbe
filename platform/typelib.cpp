// The type library and type information objects over a parsed IDL library.
#include <cstring>
#include <memory>
#include <new>

#include "platform/idl.h"
#include "platform/typeinfo.h"

// Interface identifiers that the QueryInterface methods below and their callers compare against.
const IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IProvideClassInfo = {0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IProvideClassInfo2 = {0xA6BC3AC0, 0xDBAA, 0x11CE, {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};

namespace {

// Compares a null-terminated wide name with a narrow name, folding only ASCII A to Z, and matches
// only when both end together: L"Play" against "PLAY" is true, while L"Pla" against "Play" stops
// with i = 3 against size 4 and gives false.
bool NameEqualsNoCase(const OLECHAR* wide, const std::string& name) {
    size_t i = 0;
    for (; wide[i]; ++i) {
        if (i >= name.size()) return false;
        OLECHAR a = wide[i];
        char b = name[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<OLECHAR>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != static_cast<OLECHAR>(static_cast<unsigned char>(b))) return false;
    }
    return i == name.size();
}

// Sets *out to a new BSTR of text when out is given; false when memory ran out.
bool PutText(BSTR* out, const std::string& text) {
    // A null out pointer is a field the caller didn't ask for, so it counts as success.
    if (!out) return true;
    *out = BstrFromUtf8(text.c_str());
    return *out != nullptr;
}

class TypeLib;

// A type-info view of one library entry: an index_ below the interface count names an interface,
// and any higher one names the coclass at index_ minus that count.
class TypeInfo final : public ITypeInfo {
public:
    TypeInfo(TypeLib* lib, uint32_t index);
    ~TypeInfo();
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override { return ++references_; }
    // The object deletes itself when the count reaches zero; the count after the decrement is
    // returned.
    ULONG Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetTypeAttr(TYPEATTR** attr) override;
    HRESULT GetFuncDesc(uint32_t index, FUNCDESC** desc) override;
    HRESULT GetNames(MEMBERID memid, BSTR* names, uint32_t max, uint32_t* count) override;
    HRESULT GetRefTypeOfImplType(uint32_t index, HREFTYPE* ref) override;
    HRESULT GetImplTypeFlags(uint32_t index, int* flags) override;
    HRESULT GetIDsOfNames(OLECHAR** names, uint32_t count, MEMBERID* ids) override;
    HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, uint32_t* helpContext, BSTR* helpFile) override;
    HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) override;
    HRESULT GetContainingTypeLib(ITypeLib** lib, uint32_t* index) override;
    void ReleaseTypeAttr(TYPEATTR* attr) override { delete attr; }
    // The parameter array is allocated apart from the FUNCDESC in GetFuncDesc, so it is freed
    // first; a null desc is accepted.
    void ReleaseFuncDesc(FUNCDESC* desc) override {
        if (desc) delete[] desc->lprgelemdescParam;
        delete desc;
    }

private:
    const IdlInterface* Interface() const;
    const IdlCoclass* Coclass() const;
    const IdlMember* FirstMember(MEMBERID memid) const;

    // Starts at one, the reference handed to whoever created the object.
    std::atomic<ULONG> references_{1};
    TypeLib* lib_;
    uint32_t index_;
};

// Owns the parsed library and hands out type infos by index: interfaces first in parsed order,
// then coclasses.
class TypeLib final : public ITypeLib {
public:
    // Filled once by IdlParse in CreateTypeLibFromIdl before the library is handed out, and only
    // read after that.
    IdlLibrary idl;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_ITypeLib) {
            *object = static_cast<ITypeLib*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    uint32_t GetTypeInfoCount() override {
        return static_cast<uint32_t>(idl.interfaces.size() + idl.coclasses.size());
    }
    HRESULT GetTypeInfo(uint32_t index, ITypeInfo** info) override {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        if (index >= GetTypeInfoCount()) return TYPE_E_ELEMENTNOTFOUND;
        // Each call makes a new TypeInfo, so two calls for one index give distinct objects; the
        // caller owns the single reference.
        auto* made = new (std::nothrow) TypeInfo(this, index);
        if (!made) return E_OUTOFMEMORY;
        *info = made;
        return S_OK;
    }
    HRESULT GetTypeInfoType(uint32_t index, TYPEKIND* kind) override {
        if (!kind) return E_INVALIDARG;
        if (index >= GetTypeInfoCount()) return TYPE_E_ELEMENTNOTFOUND;
        *kind = index < idl.interfaces.size() ? TKIND_DISPATCH : TKIND_COCLASS;
        return S_OK;
    }
    HRESULT GetTypeInfoOfGuid(const GUID& guid, ITypeInfo** info) override {
        if (!info) return E_INVALIDARG;
        *info = nullptr;
        // Interfaces are searched before coclasses and the first match wins; a coclass's index is
        // offset by the interface count.
        for (uint32_t i = 0; i < idl.interfaces.size(); ++i)
            if (idl.interfaces[i].iid == guid) return GetTypeInfo(i, info);
        for (uint32_t i = 0; i < idl.coclasses.size(); ++i)
            if (idl.coclasses[i].clsid == guid) return GetTypeInfo(static_cast<uint32_t>(idl.interfaces.size()) + i, info);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetDocumentation(int32_t index, BSTR* name, BSTR* doc, uint32_t* helpContext, BSTR* helpFile) override {
        if (index == -1) {
            // The library itself has no help context or help file, only a name and a help string.
            if (helpContext) *helpContext = 0;
            if (helpFile) *helpFile = nullptr;
            if (!PutText(name, idl.name) || !PutText(doc, idl.help)) return E_OUTOFMEMORY;
            return S_OK;
        }
        ITypeInfo* info = nullptr;
        // Negative indices other than -1 name nothing.
        if (index < 0) return TYPE_E_ELEMENTNOTFOUND;
        HRESULT hr = GetTypeInfo(static_cast<uint32_t>(index), &info);
        if (FAILED(hr)) return hr;
        // Delegates to the type's own MEMBERID_NIL documentation, so the library and the type
        // report the same name and help.
        hr = info->GetDocumentation(MEMBERID_NIL, name, doc, helpContext, helpFile);
        info->Release();
        return hr;
    }
    HRESULT GetLibAttr(TLIBATTR** attr) override {
        if (!attr) return E_INVALIDARG;
        auto* a = new (std::nothrow) TLIBATTR{};
        // The out pointer is set before the fields are filled, so on failure it holds null;
        // wLibFlags stays zero from the value-initialisation.
        if (!(*attr = a)) return E_OUTOFMEMORY;
        a->guid = idl.libid;
        a->lcid = idl.lcid;
        a->wMajorVerNum = idl.majorVersion;
        a->wMinorVerNum = idl.minorVersion;
        return S_OK;
    }
    void ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }

private:
    std::atomic<ULONG> references_{1};
};

// The reference taken here keeps the library and its parsed data alive for as long as this type
// info lives; the destructor's Release may delete the library.
TypeInfo::TypeInfo(TypeLib* lib, uint32_t index) : lib_(lib), index_(index) { lib_->AddRef(); }
TypeInfo::~TypeInfo() { lib_->Release(); }

HRESULT TypeInfo::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ITypeInfo) {
        *object = static_cast<ITypeInfo*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

const IdlInterface* TypeInfo::Interface() const {
    return index_ < lib_->idl.interfaces.size() ? &lib_->idl.interfaces[index_] : nullptr;
}

// Used only when Interface() is null; index_ was checked against the total count in GetTypeInfo,
// so with 3 interfaces an index_ of 4 gives coclasses[1].
const IdlCoclass* TypeInfo::Coclass() const {
    return Interface() ? nullptr : &lib_->idl.coclasses[index_ - lib_->idl.interfaces.size()];
}

// Linear search: when a property's get and put share an id, the one declared first is returned.
const IdlMember* TypeInfo::FirstMember(MEMBERID memid) const {
    const IdlInterface* i = Interface();
    if (!i) return nullptr;
    for (const IdlMember& m : i->members)
        if (m.id == memid) return &m;
    return nullptr;
}

HRESULT TypeInfo::GetTypeAttr(TYPEATTR** attr) {
    if (!attr) return E_INVALIDARG;
    // The value-initialisation leaves unset fields at zero: a coclass reports no functions, and an
    // interface reports no implemented types and no variables.
    auto* a = new (std::nothrow) TYPEATTR{};
    if (!(*attr = a)) return E_OUTOFMEMORY;
    a->wMajorVerNum = lib_->idl.majorVersion;
    a->wMinorVerNum = lib_->idl.minorVersion;
    if (const IdlInterface* i = Interface()) {
        a->guid = i->iid;
        a->typekind = TKIND_DISPATCH;  // the dispatch view of a dual interface
        // Counts every member, each get and put separately, which matches the indices GetFuncDesc
        // accepts.
        a->cFuncs = static_cast<WORD>(i->members.size());
        a->wTypeFlags = static_cast<WORD>(TYPEFLAG_FDISPATCHABLE | (i->dual ? TYPEFLAG_FDUAL : 0) |
                                          (i->oleAutomation ? TYPEFLAG_FOLEAUTOMATION : 0));
    } else {
        const IdlCoclass* k = Coclass();
        a->guid = k->clsid;
        a->typekind = TKIND_COCLASS;
        a->cImplTypes = static_cast<WORD>(k->interfaces.size());
        a->wTypeFlags = TYPEFLAG_FCANCREATE | (k->control ? TYPEFLAG_FCONTROL : 0);
    }
    return S_OK;
}

HRESULT TypeInfo::GetFuncDesc(uint32_t index, FUNCDESC** desc) {
    if (!desc) return E_INVALIDARG;
    *desc = nullptr;
    const IdlInterface* i = Interface();
    if (!i || index >= i->members.size()) return TYPE_E_ELEMENTNOTFOUND;
    const IdlMember& m = i->members[index];
    auto* d = new (std::nothrow) FUNCDESC{};
    if (!d) return E_OUTOFMEMORY;
    d->memid = m.id;
    d->funckind = FUNC_DISPATCH;
    // The number is copied as is, so IDL invoke-kind values are read as INVOKEKIND values.
    d->invkind = static_cast<INVOKEKIND>(m.invokeKind);
    d->elemdescFunc = {VT_VOID, 0};
    size_t count = m.params.size();
    // A trailing retval parameter becomes the result, its VT_BYREF dropped, and stops counting as
    // a parameter: (long a, [retval] BSTR* r) gives cParams 1 and a VT_BSTR result.
    if (count > 0 && m.params.back().retval) {
        d->elemdescFunc = {static_cast<VARTYPE>(m.params.back().type & ~VT_BYREF), PARAMFLAG_FRETVAL};
        --count;
    }
    d->cParams = static_cast<int16_t>(count);
    // With no parameters lprgelemdescParam stays null from the value-initialisation, which
    // ReleaseFuncDesc's delete[] accepts; cParamsOpt and wFuncFlags stay zero.
    if (count > 0) {
        d->lprgelemdescParam = new (std::nothrow) ELEMDESC[count];
        if (!d->lprgelemdescParam) {
            delete d;
            return E_OUTOFMEMORY;
        }
        for (size_t p = 0; p < count; ++p) {
            const IdlParam& param = m.params[p];
            d->lprgelemdescParam[p] = {param.type, static_cast<WORD>((param.in ? PARAMFLAG_FIN : 0) |
                                                                     (param.out ? PARAMFLAG_FOUT : 0))};
        }
    }
    *desc = d;
    return S_OK;
}

// Writes the member's name and then its parameters' names, stopping at max; on an allocation
// failure every name already written is freed and *count returns to zero.
HRESULT TypeInfo::GetNames(MEMBERID memid, BSTR* names, uint32_t max, uint32_t* count) {
    if (!names || !count) return E_INVALIDARG;
    *count = 0;
    const IdlMember* m = FirstMember(memid);
    if (!m) return TYPE_E_ELEMENTNOTFOUND;
    std::vector<const std::string*> all{&m->name};
    size_t params = m->params.size();
    // A trailing retval parameter, or a put's value parameter, has no name here: a put of
    // Volume([in] long v) yields only "Volume", count 1.
    if (params > 0 && (m->params.back().retval || (m->invokeKind & (IDL_PROPERTYPUT | IDL_PROPERTYPUTREF)))) --params;
    for (size_t p = 0; p < params; ++p) all.push_back(&m->params[p].name);
    for (uint32_t n = 0; n < all.size() && n < max; ++n) {
        if (!PutText(&names[n], *all[n])) {
            for (uint32_t k = 0; k < n; ++k) SysFreeString(names[k]);
            *count = 0;
            return E_OUTOFMEMORY;
        }
        *count = n + 1;
    }
    return S_OK;
}

HRESULT TypeInfo::GetRefTypeOfImplType(uint32_t index, HREFTYPE* ref) {
    if (!ref) return E_INVALIDARG;
    // Only coclasses have implemented types; on an interface Coclass() is null, so the result is
    // not found.
    const IdlCoclass* k = Coclass();
    if (!k || index >= k->interfaces.size()) return TYPE_E_ELEMENTNOTFOUND;
    // A reference is the referred interface's index in the library.
    for (uint32_t i = 0; i < lib_->idl.interfaces.size(); ++i) {
        if (lib_->idl.interfaces[i].name == k->interfaces[index]) {
            *ref = i;
            return S_OK;
        }
    }
    return TYPE_E_ELEMENTNOTFOUND;  // the parser refuses such a coclass; kept for safety
}

// With defaultInterface 0 and defaultSource 1, index 0 gives DEFAULT, index 1 gives DEFAULT and
// SOURCE, and index 2 gives 0; a stored value that no index equals sets no flag.
HRESULT TypeInfo::GetImplTypeFlags(uint32_t index, int* flags) {
    if (!flags) return E_INVALIDARG;
    const IdlCoclass* k = Coclass();
    if (!k || index >= k->interfaces.size()) return TYPE_E_ELEMENTNOTFOUND;
    int i = static_cast<int>(index);
    *flags = (k->defaultInterface == i ? IMPLTYPEFLAG_FDEFAULT : 0) |
             (k->defaultSource == i ? IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE : 0);
    return S_OK;
}

HRESULT TypeInfo::GetIDsOfNames(OLECHAR** names, uint32_t count, MEMBERID* ids) {
    // A zero count succeeds without touching either pointer.
    if (count == 0) return S_OK;
    if (!names || !ids) return E_INVALIDARG;
    // Every id starts as DISPID_UNKNOWN, so any name left unresolved reads that value even when
    // others succeed.
    for (uint32_t n = 0; n < count; ++n) ids[n] = DISPID_UNKNOWN;
    const IdlInterface* i = Interface();
    if (!i || !names[0]) return DISP_E_UNKNOWNNAME;
    const IdlMember* member = nullptr;
    // The member is matched without case, and the first member in declared order wins.
    for (const IdlMember& m : i->members) {
        if (NameEqualsNoCase(names[0], m.name)) {
            member = &m;
            break;
        }
    }
    if (!member) return DISP_E_UNKNOWNNAME;
    ids[0] = member->id;
    HRESULT result = S_OK;
    // Parameter names resolve to their positions in the member's parameter list: names {"Seek",
    // "position"} for Seek(long position) give {Seek's id, 0}; an unknown one sets
    // DISP_E_UNKNOWNNAME while the rest are still filled.
    for (uint32_t n = 1; n < count; ++n) {
        bool found = false;
        for (size_t p = 0; names[n] && p < member->params.size() && !found; ++p) {
            if (NameEqualsNoCase(names[n], member->params[p].name)) {
                ids[n] = static_cast<MEMBERID>(p);
                found = true;
            }
        }
        if (!found) result = DISP_E_UNKNOWNNAME;
    }
    return result;
}

HRESULT TypeInfo::GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, uint32_t* helpContext, BSTR* helpFile) {
    const std::string* n = nullptr;
    const std::string* d = nullptr;
    // MEMBERID_NIL documents the type itself, its interface or coclass; any other id takes the
    // first member with that id.
    if (memid == MEMBERID_NIL) {
        const IdlInterface* i = Interface();
        n = i ? &i->name : &Coclass()->name;
        d = i ? &i->help : &Coclass()->help;
    } else if (const IdlMember* m = FirstMember(memid)) {
        n = &m->name;
        d = &m->help;
    } else {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    if (helpContext) *helpContext = 0;
    if (helpFile) *helpFile = nullptr;  // no help file: help strings only
    // Outputs are cleared before filling, so a failure never leaves earlier values in them.
    if (name) *name = nullptr;
    if (doc) *doc = nullptr;
    if (!PutText(name, *n) || !PutText(doc, *d)) {
        // If the name was made but the doc string failed, the name is freed too, so the caller is
        // left with nothing to free.
        if (name) {
            SysFreeString(*name);
            *name = nullptr;
        }
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** info) {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    // References only ever index interfaces, as GetRefTypeOfImplType makes them, so an index at or
    // past the interface count is refused.
    if (ref >= lib_->idl.interfaces.size()) return TYPE_E_ELEMENTNOTFOUND;
    return lib_->GetTypeInfo(ref, info);
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** lib, uint32_t* index) {
    if (!lib) return E_INVALIDARG;
    // The caller gets its own reference to release; *index is this type's position, valid for the
    // library's GetTypeInfo.
    lib_->AddRef();
    *lib = lib_;
    if (index) *index = index_;
    return S_OK;
}

}  // namespace

HRESULT CreateTypeLibFromIdl(const char* text, size_t size, ITypeLib** lib, std::string* error) {
    if (!lib) return E_POINTER;
    *lib = nullptr;
    auto* made = new (std::nothrow) TypeLib;
    if (!made) return E_OUTOFMEMORY;
    // On a parse failure Release drops the only reference and deletes the partly filled library;
    // *error carries IdlParse's text.
    if (!IdlParse(text, size, &made->idl, error)) {
        made->Release();
        return E_INVALIDARG;
    }
    *lib = made;
    return S_OK;
}
