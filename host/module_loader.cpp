/*
 * Turns a ProgID into a loaded class factory. ResolveProgId walks the registry from the ProgID,
 * through CurVer links, to the class identifier and its InprocServer32 path. LoadClassFactory
 * opens that module and asks its DllGetClassObject for an IClassFactory. LoadControlByProgId
 * chains the two and falls back to a module next to the program when resolution fails.
 * CallModuleRegistration uses the same opening step. Each failure leaves a one-line reason in
 * *error.
 */
#include "host/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

bool ResolveProgId(const Registry& registry, const std::string& progId, RegisteredClass* out, std::string* error) {
    out->progId = progId;
    // A backslash would let the ProgID reach another part of the registry once "\CLSID" or
    // "\CurVer" is appended, so it is refused along with the empty string.
    if (progId.empty() || progId.find('\\') != std::string::npos) {
        *error = "not a ProgID: \"" + progId + "\"";
        return false;
    }
    std::string key = progId;
    std::string clsidText;
    // Each pass without a CLSID value follows one CurVer link, and hops counts the links taken. A
    // chain A -> A.2 -> A.3 ends at A.3 with hops 2, and the check at hops 4 refuses a fifth link,
    // which also ends CurVer loops.
    for (int hops = 0; !RegistryGetValue(registry, key + "\\CLSID", "", &clsidText); ++hops) {
        std::string next;
        if (!RegistryFindKey(registry, key)) {
            *error = key + " is not registered";
            return false;
        }
        if (hops >= 4 || !RegistryGetValue(registry, key + "\\CurVer", "", &next) || next.empty() ||
            next.find('\\') != std::string::npos) {
            *error = key + " has no class identifier (no CLSID key)";
            return false;
        }
        key = next;
    }
    if (!GuidFromString(clsidText, &out->clsid)) {
        *error = key + "\\CLSID is not a class identifier: \"" + clsidText + "\"";
        return false;
    }
    // The server key is built from the parsed GUID, not clsidText, so the path uses GuidToString's
    // form whatever spelling the CLSID value had.
    std::string server = "CLSID\\" + GuidToString(out->clsid) + "\\InprocServer32";
    if (!RegistryGetValue(registry, server, "", &out->modulePath)) {
        *error = "class " + GuidToString(out->clsid) + " of " + progId + " has no module (no " + server + ")";
        return false;
    }
    if (out->modulePath.empty() || out->modulePath[0] != '/') {
        *error = server + " is not an absolute path: \"" + out->modulePath + "\"";
        return false;
    }
    return true;
}

namespace {

// dlopen by path only: a name without '/' would be looked up on the library path instead.
void* OpenModule(const std::string& path, std::string* error) {
    if (path.find('/') == std::string::npos) {
        *error = path + ": not a path to a module";
        return nullptr;
    }
    // Global: the module and the container share the platform libraries' window system. Never
    // unmapped: the media libraries the module brings (SDL2, FFmpeg) keep process-lifetime
    // state that must outlive any close of the module.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    if (!handle) {
        const char* why = dlerror();
        *error = why ? why : path + ": cannot be loaded";
    }
    return handle;
}

}  // namespace

LoadedModule LoadClassFactory(const std::string& modulePath, const CLSID& clsid, std::string* error) {
    LoadedModule loaded;
    void* handle = OpenModule(modulePath, error);
    if (!handle) return loaded;
    using GetClassObject = HRESULT (*)(const CLSID*, const IID*, void**);
    auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(handle, "DllGetClassObject"));
    IClassFactory* factory = nullptr;
    // Without the entry point, hr is set to E_FAIL so it always has a value; the message then
    // names the missing DllGetClassObject instead of a code.
    HRESULT hr = getClassObject ? getClassObject(&clsid, &IID_IClassFactory, reinterpret_cast<void**>(&factory)) : E_FAIL;
    if (!getClassObject || FAILED(hr) || !factory) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        *error = modulePath + (getClassObject ? " has no class factory for " + GuidToString(clsid) + " (" + code + ")"
                                              : " is not a component module (no DllGetClassObject)");
        dlclose(handle);
        return loaded;
    }
    loaded.handle = handle;
    loaded.factory = factory;
    return loaded;
}

HRESULT CallModuleRegistration(const std::string& modulePath, bool registering, std::string* error) {
    void* handle = OpenModule(modulePath, error);
    if (!handle) return E_FAIL;
    const char* name = registering ? "DllRegisterServer" : "DllUnregisterServer";
    auto entry = reinterpret_cast<HRESULT (*)()>(dlsym(handle, name));
    if (!entry) {
        *error = modulePath + " has no " + name;
        dlclose(handle);
        return E_FAIL;
    }
    HRESULT hr = entry();
    dlclose(handle);
    return hr;
}

namespace {

// The folder of the running program; "." when it cannot be told.
std::string ProgramFolder() {
    char exe[4096];
    // readlink does not terminate the text, so one byte is kept back for the '\0' written below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return ".";
    exe[n] = '\0';
    std::string path = exe;
    return path.substr(0, path.rfind('/'));
}

}  // namespace

LoadedModule LoadControlByProgId(const std::string& progId, bool fallback, const CLSID& fallbackClsid,
                                 std::string* note, std::string* error) {
    Registry registry;
    RegisteredClass found;
    std::string why;
    std::string file = RegistryFilePath();
    if (RegistryLoad(file, &registry, &why) && ResolveProgId(registry, progId, &found, &why)) {
        *note = progId + " is " + GuidToString(found.clsid) + " in " + found.modulePath;
        // Once the ProgID resolves, a module that then fails to load is reported as is; the
        // fallback applies only when loading the registry or resolving fails.
        return LoadClassFactory(found.modulePath, found.clsid, error);
    }
    if (!fallback) {
        *error = why + " (registry " + file + ")";
        return {};
    }
    std::string folder = ProgramFolder();
    std::string beside = folder + "/libvistrel.so";
    // When the module is not in the program's folder, the ../lib path is used without a check, and
    // a missing file there shows up as LoadClassFactory's error.
    if (access(beside.c_str(), F_OK) != 0) beside = folder + "/../lib/libvistrel.so";
    *note = progId + " not found in the registry (" + why + "); using the module beside kv2view: " + beside;
    return LoadClassFactory(beside, fallbackClsid, error);
}
