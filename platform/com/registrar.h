// Registration scripts: the keys and values a module writes into the classes root, as data
// (resources/*.rgs) rather than code. The script form:
//   HKCR { ITEM... }                       the classes root (also HKEY_CLASSES_ROOT)
//   [NoRemove|ForceRemove|Delete] NAME [= s 'TEXT'] [{ ITEM... }]    a key, its default value
//   val NAME = s 'TEXT'                    a named value of the enclosing key
// NAME is a bare word or 'quoted'; in quoted text '' stands for one quote. // starts a comment.
// %NAME% in names and texts is replaced by the variable's value, %% by one %.
// Registering creates every key and value (ForceRemove keys are deleted first, Delete keys
// only deleted). Unregistering deletes every key the script names with all under it, except
// NoRemove keys, which stay while the items inside them are unregistered.
#pragma once
#include <string>
#include <vector>

#include "platform/com/registry.h"

struct RegistrarVariable {
    std::string name;  // without the % signs
    std::string value;
};

// Applies script to *registry (registering, or unregistering when registering is false).
// The script is checked whole first: a syntax error, an unknown variable or nesting deeper
// than 32 returns false with "line N: what is wrong" in *error and leaves *registry as it
// was. Any thread that owns the record.
bool RegistrarApply(const char* script, const std::vector<RegistrarVariable>& variables, bool registering,
                    Registry* registry, std::string* error);
