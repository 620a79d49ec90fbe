/*
 * Registers or unregisters the control by running two compiled-in registrar scripts over a
 * registry record. The scripts get variables built from the module path and the control's
 * identifiers. ControlRegister first requires an absolute path and then applies the edit inside
 * RegistryUpdate. The edit runs on a copy of the record, which replaces the original only when
 * both scripts succeed.
 */
#include "control/registration.h"

#include "control/ikv2.h"
#include "platform/os/resource_text.h"

std::vector<RegistrarVariable> ControlRegistrationVariables(const std::string& modulePath) {
    size_t slash = modulePath.rfind('/');
    // For example, "/usr/lib/x.so" gives "/usr/lib", "/x.so" gives "/", and "x.so" gives ".".
    std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? "/" : modulePath.substr(0, slash);
    return {
        {"MODULE", modulePath},
        {"MODULEDIR", folder},
        {"CLSID", GuidToString(CLSID_CKV2)},
        {"IID", GuidToString(IID_IKV2)},
        {"APPID", GuidToString(APPID_vistrel)},
        {"MODULEGUID", GuidToString(LIBID_vistrel)},
    };
}

bool ControlApplyRegistration(const std::string& modulePath, bool registering, Registry* registry,
                              std::string* error) {
    std::vector<RegistrarVariable> variables = ControlRegistrationVariables(modulePath);
    // Both scripts are checked on a copy first, so a fault in the second leaves nothing half done.
    Registry edited = *registry;
    for (const char* name : {"vistrel.rgs", "typelib.rgs"}) {
        const char* script = ResourceText(name);
        if (!script) {
            *error = std::string(name) + ": not compiled in";
            return false;
        }
        std::string why;
        if (!RegistrarApply(script, variables, registering, &edited, &why)) {
            *error = std::string(name) + ": " + why;
            return false;
        }
    }
    *registry = std::move(edited);
    return true;
}

HRESULT ControlRegister(const std::string& modulePath, const std::string& registryFile, bool registering,
                        std::string* error) {
    if (modulePath.empty() || modulePath[0] != '/') {
        *error = "the module path must be absolute: " + modulePath;
        return E_INVALIDARG;
    }
    // A false return from the callback, or a failure of the file itself, yields E_FAIL with the
    // reason in *error.
    bool ok = RegistryUpdate(registryFile, [&](Registry* registry, std::string* why) {
        return ControlApplyRegistration(modulePath, registering, registry, why);
    }, error);
    return ok ? S_OK : E_FAIL;
}
