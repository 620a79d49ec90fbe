// Registration of the control in the classes root: the entries of resources/vistrel.rgs (the
// class, its ProgIDs, its application) and of resources/typelib.rgs (the type library).
#pragma once
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/registrar.h"

// The script variables for a module at modulePath: MODULE, MODULEDIR, CLSID, IID, APPID and
// MODULEGUID (the type library). Can't fail; any thread.
std::vector<RegistrarVariable> ControlRegistrationVariables(const std::string& modulePath);

// Applies both scripts to *registry, registering or unregistering. False with the script's
// name and line in *error when a compiled-in script is missing or damaged, and then
// *registry is as it was. Any thread that owns the record.
bool ControlApplyRegistration(const std::string& modulePath, bool registering, Registry* registry,
                              std::string* error);

// Registers (or unregisters) the module at modulePath in the registry file registryFile,
// under its lock. S_OK; E_INVALIDARG for a module path that is not absolute; E_FAIL with
// the reason in *error when the file is damaged or cannot be written. Any thread.
HRESULT ControlRegister(const std::string& modulePath, const std::string& registryFile, bool registering,
                        std::string* error);
