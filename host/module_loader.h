// Finding a control the way a browser does: its ProgID through the registry to the class
// identifier and the module that serves it, then the module's class factory.
#pragma once
#include <string>

#include "platform/com/com.h"
#include "platform/com/registry.h"

struct RegisteredClass {
    std::string progId;      // the ProgID that was asked for
    CLSID clsid{};
    std::string modulePath;  // CLSID\{...}\InprocServer32's default value
};

// Resolves progId in registry: PROGID\CLSID, or, for a key without one, its CurVer's
// (followed at most 4 times), then the class's InprocServer32. False with a one-line reason
// in *error when a step is missing or a value is not what it must be (a GUID, an absolute
// path). Can't crash on any registry content; any thread.
bool ResolveProgId(const Registry& registry, const std::string& progId, RegisteredClass* out, std::string* error);

// A loaded module and a class factory from its DllGetClassObject for clsid. On failure
// (no such file, not a module, no entry point, no such class) the result has no factory and
// *error says why; nothing stays loaded. The module stays loaded for the process once a
// factory came out of it (the objects it makes live in its code). Any thread.
struct LoadedModule {
    void* handle = nullptr;
    IClassFactory* factory = nullptr;
};
LoadedModule LoadClassFactory(const std::string& modulePath, const CLSID& clsid, std::string* error);

// Calls a module's DllRegisterServer (or DllUnregisterServer). Returns its result, or
// E_FAIL with *error set when the module cannot be loaded or lacks the entry point.
HRESULT CallModuleRegistration(const std::string& modulePath, bool registering, std::string* error);

// The container's way to its control: progId through the registry file (RegistryFilePath)
// to its module and class, and that module's class factory. When the ProgID cannot be
// resolved and fallback is set, the module beside the running program (or in ../lib from
// it) with fallbackClsid is used instead. *note gets the one line to tell the person how
// the control was found. On failure the result has no factory and *error says why.
// Any thread.
LoadedModule LoadControlByProgId(const std::string& progId, bool fallback, const CLSID& fallbackClsid,
                                 std::string* note, std::string* error);
