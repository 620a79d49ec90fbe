// The module's entry points: the class factory for CKV2 and the unload check.
#include "control/ckv2.h"

long ControlObjectCount();

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!clsid || !iid) return E_INVALIDARG;
    if (!(*clsid == CLSID_CKV2)) return CLASS_E_CLASSNOTAVAILABLE;
    IClassFactory* factory = CreateClassFactory(&CKV2::Create);
    if (!factory) return E_OUTOFMEMORY;
    // The factory is made fresh each call. The caller's reference comes from QueryInterface, so
    // releasing the creation reference leaves the factory alive only when hr succeeds.
    HRESULT hr = factory->QueryInterface(*iid, object);
    factory->Release();
    return hr;
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    // Unloading is allowed only with no live control objects and no module locks.
    return ControlObjectCount() == 0 && ModuleLockCount() == 0 ? S_OK : S_FALSE;
}

}
