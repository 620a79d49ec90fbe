// The interface definition language, read far enough to build a type library from it: dual
// interfaces of HRESULT members with id(), propget/propput/propputref and helpstring
// attributes, automation parameter types, and a library block with coclasses. Anything else
// (unions, typedefs, enums, structures) is refused with its line, never guessed at.
#pragma once
#include <string>
#include <vector>

#include "platform/com.h"

enum IdlInvokeKind : WORD { IDL_FUNC = 1, IDL_PROPERTYGET = 2, IDL_PROPERTYPUT = 4, IDL_PROPERTYPUTREF = 8 };

struct IdlParam {
    std::string name;
    VARTYPE type = VT_EMPTY;  // VT_BYREF added for a pointer to a value type
    bool in = false, out = false, retval = false;
};

struct IdlMember {
    std::string name;
    DISPID id = 0;
    WORD invokeKind = IDL_FUNC;
    std::string help;
    std::vector<IdlParam> params;  // as declared, the retval parameter included
};

struct IdlInterface {
    std::string name, base, help;
    GUID iid{};
    bool dual = false;
    bool oleAutomation = false;  // [oleautomation], or implied by [dual] as MIDL does
    std::vector<IdlMember> members;
};

struct IdlCoclass {
    std::string name, help;
    GUID clsid{};
    bool control = false;
    std::vector<std::string> interfaces;  // as listed
    int defaultInterface = -1;            // index into interfaces, -1 when none is [default]
    int defaultSource = -1;               // index of the [default, source] one, -1 when none
};

struct IdlLibrary {
    std::string name, help;
    GUID libid{};
    WORD majorVersion = 0, minorVersion = 0;
    uint32_t lcid = 0;  // [lcid(N)], decimal or 0x hex; 0 (neutral) without it
    std::vector<IdlInterface> interfaces;  // defined anywhere in the text, in order
    std::vector<IdlCoclass> coclasses;
};

// Help strings are UTF-8 and may hold any language.
// Parses text (at most size bytes, at most 256 KiB, stops at a NUL). On a fault returns
// false with "line N: what is wrong" in *error; *out is then unspecified. Checks that the
// text has one library block, that every coclass names defined interfaces, and that no
// interface has two members with the same id and invoke kind. Bounded work; never crashes.
// Any thread.
bool IdlParse(const char* text, size_t size, IdlLibrary* out, std::string* error);
