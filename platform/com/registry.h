// The classes root of the registry: keys named by paths ("CLSID\{...}\InprocServer32"), each
// with an optional default string value and named string values. It lives in one
// human-readable file (registry.reg, see RegistryFilePath), read whole and written whole:
// written to a temporary file and renamed, under an exclusive lock on a lock file beside it,
// so two registrations at once never lose or corrupt each other's entries.
//
// File format (line by line; blank lines and lines starting with ';' are ignored):
//   [CLSID\{462CD4FB-7CCE-4B11-B0E6-E1291DE674AA}]     a key, by its full path
//   @="CKV2 Object"                                    its default value
//   "AppID"="{BAE40238-6E37-4003-A770-8C924BC34118}"   a named value
// Quoted text escapes '\' as \\, '"' as \" and a line break as \n. Names compare exactly
// (case matters). Every parent of a key is a key too.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

struct RegistryKeyValues {
    bool hasDefault = false;
    std::string defaultValue;
    std::map<std::string, std::string> named;
};

// The whole classes root: key path -> its values. Paths have no leading, trailing or doubled
// '\'. Only the routines below keep the "every parent is a key" invariant.
struct Registry {
    std::map<std::string, RegistryKeyValues> keys;
};

// The registry file: $KV2_REGISTRY_DIR/registry.reg when that is set (tests), else
// ${XDG_CONFIG_HOME:-$HOME/.config}/vistrel/registry.reg. Can't fail; any thread.
std::string RegistryFilePath();

// Reads the file at path. A missing file is an empty registry. A damaged one (bad line,
// over 4 MiB, unreadable) returns false with "PATH:LINE: what is wrong" in *error and leaves
// *out empty. Any thread; takes no lock (the file is only ever replaced whole).
bool RegistryLoad(const std::string& path, Registry* out, std::string* error);

// Loads the file at path, applies edit, and writes the result back atomically, all under an
// exclusive lock, creating the folder when needed. When the file is damaged or edit returns
// false nothing is written and false comes back with the reason in *error. Blocks while
// another process holds the lock. Any thread.
bool RegistryUpdate(const std::string& path, const std::function<bool(Registry*, std::string*)>& edit,
                    std::string* error);

// Text of a registry in the file format (what RegistryUpdate writes). Can't fail.
std::string RegistryFormat(const Registry& registry);

// Key edits on a registry in memory. Paths are normalised (outer and doubled '\' dropped);
// an empty path, or one with a line break, is refused (false). Creating a key creates its parents. Any thread that owns
// the record.
bool RegistryCreateKey(Registry* registry, const std::string& path);
// Sets a value; name "" is the default value. Creates the key. False for an empty path.
bool RegistrySetValue(Registry* registry, const std::string& path, const std::string& name,
                      const std::string& value);
// Deletes a key with everything under it; false when there was no such key.
bool RegistryDeleteKey(Registry* registry, const std::string& path);

// Lookups. Null / false when the key or value is absent.
const RegistryKeyValues* RegistryFindKey(const Registry& registry, const std::string& path);
bool RegistryGetValue(const Registry& registry, const std::string& path, const std::string& name,
                      std::string* value);
// Names of the direct subkeys of path ("" for the top level), in order.
std::vector<std::string> RegistrySubkeys(const Registry& registry, const std::string& path);
