// libFuzzer target: any text as a type library source. A fault is reported by its line; a
// library read keeps the promises IdlParse makes: every coclass names defined interfaces and
// its default indexes stay within its list, and no interface has two members with the same
// id and invoke kind.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/idl.h"
#include "platform/os/resource_text.h"
#include "support/fuzz_support.h"

std::vector<std::string> FuzzSeeds() {
    const std::string idl = ResourceText("vistrel.idl");
    return {idl, idl.substr(0, idl.size() / 2), "library L { }"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IdlLibrary library;
    std::string error;
    if (!IdlParse(reinterpret_cast<const char*>(data), size, &library, &error)) {
        FUZZ_CHECK(error.rfind("line ", 0) == 0);
        return 0;
    }
    std::set<std::string> defined;
    for (const IdlInterface& i : library.interfaces) {
        defined.insert(i.name);
        std::set<std::pair<DISPID, WORD>> seen;
        for (const IdlMember& m : i.members) FUZZ_CHECK(seen.insert({m.id, m.invokeKind}).second);
    }
    for (const IdlCoclass& c : library.coclasses) {
        const int count = static_cast<int>(c.interfaces.size());
        for (const std::string& name : c.interfaces) FUZZ_CHECK(defined.count(name) == 1);
        FUZZ_CHECK(c.defaultInterface >= -1 && c.defaultInterface < count);
        FUZZ_CHECK(c.defaultSource >= -1 && c.defaultSource < count);
    }
    return 0;
}
