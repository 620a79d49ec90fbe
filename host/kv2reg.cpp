// kv2reg: registers and unregisters a control module in the registry, lists what is
// registered, and shows a class's entries and its members from its type library.
//   kv2reg MODULE | kv2reg -u MODULE | kv2reg --list | kv2reg --show PROGID
// Exit status: 0 done, 1 the operation failed, 2 a usage error.
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/module_loader.h"
#include "platform/registry.h"
#include "platform/typeinfo.h"
#include "platform/ui.h"
#include "resources/resource_ids.h"

namespace {

constexpr int kProjectNameString = IDS_PROJNAME;

const char* const kUsage =
    "usage: kv2reg MODULE          register the control module (its DllRegisterServer)\n"
    "       kv2reg -u MODULE       unregister it (DllUnregisterServer)\n"
    "       kv2reg --list          the registered classes and their modules\n"
    "       kv2reg --show PROGID   a class's registry entries and its members\n"
    "The registry is the file $KV2_REGISTRY_DIR/registry.reg, else\n"
    "${XDG_CONFIG_HOME:-~/.config}/vistrel/registry.reg.\n";

// Takes ownership: the BSTR is freed once converted, so the caller must neither use nor free it
// afterwards.
std::string Text(BSTR b) {
    std::string s = Utf8FromWide(b, SysStringLen(b));
    SysFreeString(b);
    return s;
}

std::string HexCode(HRESULT hr) {
    char code[16];
    // The HRESULT is printed as 8 unsigned hex digits, e.g. E_FAIL as 0x80004005.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    return code;
}

// Always 1, so callers can return it directly as the exit status.
int Fail(const std::string& what) {
    std::fprintf(stderr, "kv2reg: %s\n", what.c_str());
    return 1;
}

// Prints the load error itself, so callers only need to return 1.
bool LoadRegistry(Registry* registry) {
    std::string error;
    if (RegistryLoad(RegistryFilePath(), registry, &error)) return true;
    std::fprintf(stderr, "kv2reg: %s\n", error.c_str());
    return false;
}

int Register(const char* argument, bool registering) {
    char resolved[PATH_MAX];
    // The module is called by its absolute path, and a file that cannot be found fails here with
    // its errno before anything is loaded.
    if (!realpath(argument, resolved)) return Fail(std::string(argument) + ": " + std::strerror(errno));
    std::string error;
    HRESULT hr = CallModuleRegistration(resolved, registering, &error);
    // An error text from the loader wins over the HRESULT, since then the entry point may not have
    // run at all.
    if (!error.empty()) return Fail(error);
    if (FAILED(hr)) {
        return Fail(std::string(registering ? "DllRegisterServer" : "DllUnregisterServer") + " in " + resolved +
                    " failed (" + HexCode(hr) + ")");
    }
    std::printf("kv2reg: %s %s in %s\n", registering ? "registered" : "unregistered", resolved, RegistryFilePath().c_str());
    return 0;
}

int List() {
    Registry registry;
    if (!LoadRegistry(&registry)) return 1;
    int shown = 0;
    for (const std::string& clsid : RegistrySubkeys(registry, "CLSID")) {
        std::string key = "CLSID\\" + clsid, module, name, progId;
        // A class without a default InprocServer32 value has no module to show and is skipped. Its
        // name and ProgID are optional, and a missing ProgID prints as "-".
        if (!RegistryGetValue(registry, key + "\\InprocServer32", "", &module)) continue;
        RegistryGetValue(registry, key, "", &name);
        RegistryGetValue(registry, key + "\\VersionIndependentProgID", "", &progId);
        // A registered module that cannot be read is still listed, marked "(missing)".
        bool present = access(module.c_str(), R_OK) == 0;
        std::printf("%s  %s  \"%s\"  %s%s\n", clsid.c_str(), progId.empty() ? "-" : progId.c_str(), name.c_str(),
                    module.c_str(), present ? "" : "  (missing)");
        ++shown;
    }
    // Finding nothing is not a failure; the status stays 0.
    if (shown == 0) std::printf("kv2reg: no classes registered in %s\n", RegistryFilePath().c_str());
    return 0;
}

void PrintKey(const Registry& registry, const std::string& path) {
    const RegistryKeyValues* values = RegistryFindKey(registry, path);
    // An absent key prints nothing and its subkeys are not visited. Present keys are printed
    // depth-first, each followed by its subkeys.
    if (!values) return;
    std::printf("[%s]\n", path.c_str());
    if (values->hasDefault) std::printf("  @ = \"%s\"\n", values->defaultValue.c_str());
    for (const auto& [name, value] : values->named) std::printf("  %s = \"%s\"\n", name.c_str(), value.c_str());
    for (const std::string& sub : RegistrySubkeys(registry, path)) PrintKey(registry, path + "\\" + sub);
}

const char* KindName(INVOKEKIND kind) {
    switch (kind) {
    case INVOKE_PROPERTYGET: return "propget";
    case INVOKE_PROPERTYPUT: return "propput";
    case INVOKE_PROPERTYPUTREF: return "propputref";
    // INVOKE_FUNC and any other kind print as "method".
    default: return "method";
    }
}

// The type flags by name, as "0x1140 (dual, oleautomation, dispatchable)".
std::string TypeFlags(WORD flags) {
    static const struct {
        WORD flag;
        const char* name;
    } kNames[] = {{TYPEFLAG_FCANCREATE, "can-create"}, {TYPEFLAG_FCONTROL, "control"}, {TYPEFLAG_FDUAL, "dual"},
                  {TYPEFLAG_FOLEAUTOMATION, "oleautomation"}, {TYPEFLAG_FDISPATCHABLE, "dispatchable"}};
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04X", flags);
    std::string named;
    for (const auto& n : kNames)
        if (flags & n.flag) named += (named.empty() ? "" : ", ") + std::string(n.name);
    return std::string(hex) + " (" + named + ")";
}

// The library the class information comes from, and the class itself.
void PrintLibraryAndClass(ITypeInfo* coclass) {
    ITypeLib* lib = nullptr;
    TLIBATTR* libAttr = nullptr;
    BSTR name = nullptr, doc = nullptr;
    // The chain stops at the first failure. The checks below release only what was obtained.
    if (SUCCEEDED(coclass->GetContainingTypeLib(&lib, nullptr)) && SUCCEEDED(lib->GetLibAttr(&libAttr)) &&
        SUCCEEDED(lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr))) {
        std::printf("\nlibrary %s %s %u.%u locale 0x%04X \"%s\"\n", Text(name).c_str(), GuidToString(libAttr->guid).c_str(),
                    libAttr->wMajorVerNum, libAttr->wMinorVerNum, libAttr->lcid, Text(doc).c_str());
    }
    // The attributes belong to the library, so they are returned to it before the library itself
    // is released.
    if (libAttr) lib->ReleaseTLibAttr(libAttr);
    if (lib) lib->Release();
    char projectName[256];
    // The project name string is printed only when the string resource loads.
    if (LoadStringA(kProjectNameString, projectName, sizeof projectName) > 0)
        std::printf("string table %d: \"%s\"\n", kProjectNameString, projectName);
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(coclass->GetTypeAttr(&attr)) &&
        SUCCEEDED(coclass->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr))) {
        std::printf("coclass %s %s \"%s\" flags %s\n", Text(name).c_str(), GuidToString(attr->guid).c_str(),
                    Text(doc).c_str(), TypeFlags(attr->wTypeFlags).c_str());
    }
    // Released whenever GetTypeAttr succeeded, even if the documentation call failed.
    if (attr) coclass->ReleaseTypeAttr(attr);
}

// Lists the members of a class as a generic container finds them: create the object through
// its module, ask it for its class information and walk the default interface's functions.
int PrintMembers(const RegisteredClass& c) {
    std::string error;
    LoadedModule module = LoadClassFactory(c.modulePath, c.clsid, &error);
    if (!module.factory) return Fail(error);
    IUnknown* object = nullptr;
    HRESULT hr = module.factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object));
    // One object is all that is needed, so the factory reference is dropped right after creating
    // it.
    module.factory->Release();
    if (FAILED(hr)) return Fail("cannot create " + GuidToString(c.clsid));
    IProvideClassInfo* provide = nullptr;
    ITypeInfo* coclass = nullptr;
    ITypeInfo* interface = nullptr;
    HREFTYPE ref = 0;
    int status = 0;
    // Implemented interface 0 of the coclass is taken as the interface whose members are listed.
    if (FAILED(object->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&provide))) ||
        FAILED(provide->GetClassInfo(&coclass)) || FAILED(coclass->GetRefTypeOfImplType(0, &ref)) ||
        FAILED(coclass->GetRefTypeInfo(ref, &interface))) {
        status = Fail("the object gives no class information");
    } else {
        PrintLibraryAndClass(coclass);
        BSTR name = nullptr, doc = nullptr;
        TYPEATTR* attr = nullptr;
        interface->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr);
        interface->GetTypeAttr(&attr);
        std::printf("interface %s %s \"%s\" flags %s: %u members\n", Text(name).c_str(), GuidToString(attr->guid).c_str(),
                    Text(doc).c_str(), TypeFlags(attr->wTypeFlags).c_str(), attr->cFuncs);
        for (uint32_t i = 0; i < attr->cFuncs; ++i) {
            FUNCDESC* f = nullptr;
            // A function whose description cannot be had is skipped and the rest still print.
            if (FAILED(interface->GetFuncDesc(i, &f))) continue;
            interface->GetDocumentation(f->memid, &name, &doc, nullptr, nullptr);
            std::printf("  %4d  %-8s %-20s (%d params)  \"%s\"\n", f->memid, KindName(f->invkind), Text(name).c_str(),
                        f->cParams, Text(doc).c_str());
            interface->ReleaseFuncDesc(f);
        }
        interface->ReleaseTypeAttr(attr);
    }
    // Released in reverse order of acquisition, with the object last.
    if (interface) interface->Release();
    if (coclass) coclass->Release();
    if (provide) provide->Release();
    object->Release();
    return status;
}

int Show(const std::string& progId) {
    Registry registry;
    if (!LoadRegistry(&registry)) return 1;
    RegisteredClass c;
    std::string error;
    // Resolving fails before anything prints, so an unknown ProgID shows only the error.
    if (!ResolveProgId(registry, progId, &c, &error)) return Fail(error + " in " + RegistryFilePath());
    PrintKey(registry, progId);
    PrintKey(registry, "CLSID\\" + GuidToString(c.clsid));
    std::string libid, appId;
    // TypeLib and AppID keys print only when the class's CLSID key names them.
    if (RegistryGetValue(registry, "CLSID\\" + GuidToString(c.clsid) + "\\TypeLib", "", &libid))
        PrintKey(registry, "TypeLib\\" + libid);
    if (RegistryGetValue(registry, "CLSID\\" + GuidToString(c.clsid), "AppID", &appId)) PrintKey(registry, "AppID\\" + appId);
    // The exit status comes from creating the object, so the registry entries above are printed
    // even when that fails.
    return PrintMembers(c);
}

}  // namespace

int main(int argc, char** argv) {
    std::string a1 = argc > 1 ? argv[1] : "";
    if (argc == 2 && (a1 == "--help" || a1 == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && a1 == "--list") return List();
    if (argc == 3 && a1 == "--show") return Show(argv[2]);
    if (argc == 3 && a1 == "-u") return Register(argv[2], false);
    // Any single argument not starting with '-' is taken as a module path; a file whose name
    // starts with '-' needs a path such as "./-x".
    if (argc == 2 && !a1.empty() && a1[0] != '-') return Register(argv[1], true);
    // Every other combination of arguments is a usage error with status 2.
    std::fprintf(stderr, "kv2reg: %s\n%s", argc < 2 ? "nothing to do" : ("cannot use the arguments: " + a1).c_str(), kUsage);
    return 2;
}
