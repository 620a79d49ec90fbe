// libFuzzer target: any bytes as the registry file. A damaged file is refused with its
// reason and an empty registry; a file read gives key paths without leading, trailing or
// doubled '\', whose parents are keys too, and writing it out and reading that back gives
// the same registry.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/com/registry.h"
#include "support/fuzz_support.h"

namespace {

std::string TempFile() {
    char made[] = "/tmp/kv2_fuzz_registry_XXXXXX";
    const int fd = mkstemp(made);
    FUZZ_CHECK(fd >= 0);
    close(fd);
    return made;
}

void Write(const std::string& path, const void* bytes, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    std::fwrite(bytes, 1, size, f);
    std::fclose(f);
}

bool Same(const Registry& a, const Registry& b) {
    if (a.keys.size() != b.keys.size()) return false;
    for (auto i = a.keys.begin(), j = b.keys.begin(); i != a.keys.end(); ++i, ++j)
        if (i->first != j->first || i->second.hasDefault != j->second.hasDefault ||
            (i->second.hasDefault && i->second.defaultValue != j->second.defaultValue) || i->second.named != j->second.named)
            return false;
    return true;
}

}  // namespace

// A registry as the module registers itself, written by RegistryFormat.
std::vector<std::string> FuzzSeeds() {
    Registry r;
    RegistryCreateKey(&r, "CLSID\\{462CD4FB-7CCE-4B11-B0E6-E1291DE674AA}\\InprocServer32");
    RegistrySetValue(&r, "CLSID\\{462CD4FB-7CCE-4B11-B0E6-E1291DE674AA}", "", "CKV2 \"Object\"\n\\");
    RegistrySetValue(&r, "CLSID\\{462CD4FB-7CCE-4B11-B0E6-E1291DE674AA}\\InprocServer32", "ThreadingModel", "Apartment");
    return {RegistryFormat(r), "; comment\n\n[A]\n@=\"x\"\n[A\\B]\n\"n\"=\"v\"\n"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = TempFile();
    Write(path, data, size);
    Registry registry;
    std::string error;
    if (!RegistryLoad(path, &registry, &error)) {
        FUZZ_CHECK(!error.empty() && registry.keys.empty());
        return 0;
    }
    for (const auto& [key, values] : registry.keys) {
        FUZZ_CHECK(!key.empty() && key.front() != '\\' && key.back() != '\\');
        FUZZ_CHECK(key.find("\\\\") == std::string::npos);
        const size_t cut = key.rfind('\\');
        if (cut != std::string::npos) FUZZ_CHECK(registry.keys.count(key.substr(0, cut)) == 1);
    }
    const std::string text = RegistryFormat(registry);
    Write(path, text.data(), text.size());
    Registry again;
    FUZZ_CHECK(RegistryLoad(path, &again, &error));
    FUZZ_CHECK(Same(registry, again));
    return 0;
}
