// The module's entry points: the class factory for CKV2, the unload check, registration in
// the registry and the load/unload hook.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "control/ckv2.h"
#include "control/registration.h"
#include "platform/registry.h"

long ControlObjectCount();

namespace {

using BOOL = int;
using DWORD = uint32_t;
constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;

// The module's own absolute path, resolved when the module is loaded (DllMain); empty when
// the loader could not tell it. A plain array: it is set from the ELF constructor, which may
// run before the C++ initialisers of this file.
char modulePath[PATH_MAX];

// The path of the file that holds this code, with symbolic links resolved.
void FindModulePath(char (&out)[PATH_MAX]) {
    Dl_info info{};
    out[0] = '\0';
    if (!dladdr(reinterpret_cast<void*>(&FindModulePath), &info) || !info.dli_fname) return;
    if (!realpath(info.dli_fname, out)) out[0] = '\0';
}

HRESULT Register(bool registering) {
    if (modulePath[0] == '\0') FindModulePath(modulePath);
    if (modulePath[0] == '\0') return E_UNEXPECTED;
    std::string error;
    HRESULT hr = ControlRegister(modulePath, RegistryFilePath(), registering, &error);
    // The entry points return a result code only; the reason goes where a person can see it.
    if (FAILED(hr)) std::fprintf(stderr, "vistrel: %s\n", error.c_str());
    return hr;
}

}  // namespace

extern "C" {

// Creates the class factory of CKV2. CLASS_E_CLASSNOTAVAILABLE for another class,
// E_OUTOFMEMORY when the factory cannot be had. Any thread.
__attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID* clsid, const IID* iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!clsid || !iid) return E_INVALIDARG;
    if (!(*clsid == CLSID_CKV2)) return CLASS_E_CLASSNOTAVAILABLE;
    IClassFactory* factory = CreateClassFactory(&CKV2::Create);
    if (!factory) return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(*iid, object);
    factory->Release();
    return hr;
}

// S_OK when no object and no server lock is alive, S_FALSE otherwise. Any thread.
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return ControlObjectCount() == 0 && ModuleLockCount() == 0 ? S_OK : S_FALSE;
}

// Writes the class, its ProgIDs, its application and the type library into the registry
// file (RegistryFilePath) for this module's path. S_OK, or E_FAIL with the reason on stderr
// when the registry file is damaged or cannot be written. Any thread.
__attribute__((visibility("default"))) HRESULT DllRegisterServer() { return Register(true); }

// Removes what DllRegisterServer writes, never "CLSID", "AppID", "TypeLib" or "Interface"
// themselves. Results as DllRegisterServer. Any thread.
__attribute__((visibility("default"))) HRESULT DllUnregisterServer() { return Register(false); }

// The load and unload hook. Linux has no loader callback by this name, so the module calls it
// itself from its ELF constructor (DLL_PROCESS_ATTACH) and destructor (DLL_PROCESS_DETACH);
// there are no per-thread calls. On attach it records the module's path for registration;
// on detach there is nothing to release (process-wide locks live as long as the process).
// Returns 1 (TRUE) always. Called by the loader's thread.
__attribute__((visibility("default"))) BOOL DllMain(void*, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) FindModulePath(modulePath);
    return 1;
}

}  // extern "C"

namespace {
__attribute__((constructor)) void ModuleLoaded() { DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr); }
__attribute__((destructor)) void ModuleUnloaded() { DllMain(nullptr, DLL_PROCESS_DETACH, nullptr); }
}  // namespace
