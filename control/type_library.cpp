#include "control/type_library.h"

#include <cstdio>
#include <cstring>

#include "platform/os/resource_text.h"

HRESULT ControlTypeLib(ITypeLib** lib) {
    if (!lib) return E_POINTER;
    // Kept for the life of the process, like the process-wide locks: objects of any thread
    // may hand out type information at any time, up to the last moment.
    static ITypeLib* const shared = [] {
        const char* idl = ResourceText("vistrel.idl");
        ITypeLib* made = nullptr;
        std::string error = "not compiled in";
        if (!idl || FAILED(CreateTypeLibFromIdl(idl, std::strlen(idl), &made, &error)))
            std::fprintf(stderr, "vistrel: vistrel.idl: %s\n", error.c_str());
        return made;
    }();
    *lib = shared;
    if (!shared) return E_UNEXPECTED;
    shared->AddRef();
    return S_OK;
}
