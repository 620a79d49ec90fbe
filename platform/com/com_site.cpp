// A container's client site whose moniker names the page, and a generic class factory.
#include <cstring>
#include <new>
#include <string>

#include "platform/com/com.h"

namespace {

// Reference counting shared by the small objects below.
template <typename Interface>
struct RefCounted : Interface {
    // The count starts at one: the creator holds the first reference and hands it to the caller,
    // and the last Release deletes the object through the virtual destructor.
    std::atomic<ULONG> references{1};
    ULONG AddRef() override { return ++references; }
    ULONG Release() override {
        ULONG left = --references;
        if (left == 0) delete this;
        return left;
    }
    virtual ~RefCounted() = default;
};

struct PageMoniker final : RefCounted<IMoniker> {
    std::u16string name;
    // Answers only IUnknown and its own interface, adding a reference for the pointer it hands
    // out; the two objects below answer the same way.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IMoniker) {
            *object = static_cast<IMoniker*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Returns a zero-terminated copy of name in CoTaskMemAlloc memory, which the caller frees with
    // CoTaskMemFree; the bind context and the relative moniker are ignored.
    HRESULT GetDisplayName(IBindCtx*, IMoniker*, OLECHAR** out) override {
        if (!out) return E_POINTER;
        auto* copy = static_cast<OLECHAR*>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
        if (!copy) return E_OUTOFMEMORY;
        std::memcpy(copy, name.c_str(), (name.size() + 1) * sizeof(OLECHAR));
        *out = copy;
        return S_OK;
    }
};

struct PageSite final : RefCounted<IOleClientSite> {
    std::u16string address;
    bool failMoniker = false;
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
            *object = static_cast<IOleClientSite*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Only the container moniker is given, as a new PageMoniker that carries the site's address
    // and passes its one reference to the caller. failMoniker makes every request fail with
    // E_FAIL, and *moniker is null after any failure.
    HRESULT GetMoniker(uint32_t, uint32_t which, IMoniker** moniker) override {
        if (!moniker) return E_POINTER;
        *moniker = nullptr;
        if (failMoniker || which != OLEWHICHMK_CONTAINER) return E_FAIL;
        auto* m = new (std::nothrow) PageMoniker;
        if (!m) return E_OUTOFMEMORY;
        m->name = address;
        *moniker = m;
        return S_OK;
    }
};

// Count of outstanding locks taken through LockServer or ModuleLock, shared by every factory.
std::atomic<long> moduleLocks{0};

struct ClassFactory final : RefCounted<IClassFactory> {
    ObjectCreator creator = nullptr;
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        // Aggregation is refused; otherwise creator alone decides which object and interface are
        // returned.
        if (outer) return CLASS_E_NOAGGREGATION;
        return creator(iid, object);
    }
    HRESULT LockServer(bool lock) override {
        if (lock) ModuleLock();
        else ModuleUnlock();
        return S_OK;
    }
};

}  // namespace

IOleClientSite* CreatePageSite(const char* pageAddress, bool failMoniker) {
    auto* site = new (std::nothrow) PageSite;
    if (!site) return nullptr;
    // A null address gives an empty display name.
    site->address = WideFromUtf8(pageAddress ? pageAddress : "");
    site->failMoniker = failMoniker;
    return site;
}

IClassFactory* CreateClassFactory(ObjectCreator creator) {
    auto* factory = new (std::nothrow) ClassFactory;
    if (!factory) return nullptr;
    factory->creator = creator;
    return factory;
}

long ModuleLockCount() { return moduleLocks.load(); }
void ModuleLock() { ++moduleLocks; }
void ModuleUnlock() { --moduleLocks; }
