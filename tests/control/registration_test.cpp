// The registration entries compared exactly with the table they must match, the script
// form's faults, and unregistration leaving what others own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control/ikv2.h"
#include "control/registration.h"
#include "platform/registrar.h"
#include "platform/resource_text.h"
#include "support/temp_folder.h"

namespace {

// Absolute module path put into the scripts. ToolboxBitmap32 adds ", 1" to it, and HELPDIR is its
// folder.
const std::string kModule = "/opt/vistrel/lib/libvistrel.so";
// Class key, application id and type library id, as they appear in the expected table.
const std::string kClass = "CLSID\\{462CD4FB-7CCE-4B11-B0E6-E1291DE674AA}";
const std::string kApp = "{BAE40238-6E37-4003-A770-8C924BC34118}";
const std::string kLib = "{C0CB46DB-1923-48DE-9432-8820D4973DA3}";

// Key, value name ("" default, "-" the key has no value at all), value.
struct Entry {
    std::string key, name, value;
};

// Every entry one registration must write. "CLSID", "AppID", "TypeLib" and "Interface" appear as
// keys without values because they only hold subkeys.
const std::vector<Entry> kExpected = {
    {"vistrel.KV2.1", "", "CKV2 Object"},
    {"vistrel.KV2.1\\CLSID", "", "{462CD4FB-7CCE-4B11-B0E6-E1291DE674AA}"},
    {"vistrel.KV2", "", "CKV2 Object"},
    {"vistrel.KV2\\CLSID", "", "{462CD4FB-7CCE-4B11-B0E6-E1291DE674AA}"},
    {"vistrel.KV2\\CurVer", "", "vistrel.KV2.1"},
    {"CLSID", "-", ""},
    {kClass, "", "CKV2 Object"},
    {kClass, "AppID", kApp},
    {kClass + "\\ProgID", "", "vistrel.KV2.1"},
    {kClass + "\\VersionIndependentProgID", "", "vistrel.KV2"},
    {kClass + "\\InprocServer32", "", kModule},
    {kClass + "\\InprocServer32", "ThreadingModel", "apartment"},
    {kClass + "\\Control", "-", ""},
    {kClass + "\\ToolboxBitmap32", "", kModule + ", 1"},
    {kClass + "\\MiscStatus", "", "0"},
    {kClass + "\\MiscStatus\\1", "", "131473"},
    {kClass + "\\TypeLib", "", kLib},
    {kClass + "\\Version", "", "1.0"},
    {"AppID", "-", ""},
    {"AppID\\" + kApp, "", "vistrel"},
    {"AppID\\vistrel.DLL", "AppID", kApp},
    // The type library, kept minimal (resources/typelib.rgs).
    {"TypeLib", "-", ""},
    {"TypeLib\\" + kLib, "-", ""},
    {"TypeLib\\" + kLib + "\\1.0", "", "vistrel 1.0 型別程式庫"},
    {"TypeLib\\" + kLib + "\\1.0\\409", "-", ""},
    {"TypeLib\\" + kLib + "\\1.0\\409\\linux", "", kModule},
    {"TypeLib\\" + kLib + "\\1.0\\FLAGS", "", "0"},
    {"TypeLib\\" + kLib + "\\1.0\\HELPDIR", "", "/opt/vistrel/lib"},
    {"Interface", "-", ""},
    {"Interface\\{AEB8124C-1573-47CB-B8E4-EC9B152190BF}", "", "IKV2"},
    {"Interface\\{AEB8124C-1573-47CB-B8E4-EC9B152190BF}\\TypeLib", "", kLib},
    {"Interface\\{AEB8124C-1573-47CB-B8E4-EC9B152190BF}\\TypeLib", "Version", "1.0"},
};

// The registry as the same kind of list, every key once, so the comparison is exact both ways.
std::vector<Entry> Entries(const Registry& r) {
    // Each default value and each named value gives one entry. A key with neither still gives one
    // "-" entry, so empty keys are compared too.
    std::vector<Entry> out;
    for (const auto& [key, values] : r.keys) {
        if (values.hasDefault) out.push_back({key, "", values.defaultValue});
        for (const auto& [name, value] : values.named) out.push_back({key, name, value});
        if (!values.hasDefault && values.named.empty()) out.push_back({key, "-", ""});
    }
    return out;
}

// Sorting makes the comparison independent of map order and table order. Duplicates survive, so
// entry counts must match as well.
std::vector<std::string> Lines(std::vector<Entry> entries) {
    std::vector<std::string> lines;
    for (const Entry& e : entries) lines.push_back(e.key + " | " + e.name + " | " + e.value);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Registering twice into the same registry must give the same table, so registration is
// repeatable.
TEST(Registration, WritesExactlyTheTable) {
    Registry r;
    std::string error;
    ASSERT_TRUE(ControlApplyRegistration(kModule, true, &r, &error)) << error;
    EXPECT_EQ(Lines(Entries(r)), Lines(kExpected));
    // Registering again changes nothing.
    ASSERT_TRUE(ControlApplyRegistration(kModule, true, &r, &error)) << error;
    EXPECT_EQ(Lines(Entries(r)), Lines(kExpected));
}

// Leftovers under the class key, plus keys another class and application own. Registration
// replaces the class key whole, so "Implemented Categories" goes, and Control loses its default
// value and its subkey.
TEST(Registration, ReplacesWholeKeysAndUnregistersOnlyItsOwn) {
    Registry r;
    std::string error;
    // Left-overs of an older registration, and another vendor's class and application.
    RegistrySetValue(&r, kClass + "\\Implemented Categories\\{X}", "", "old");
    RegistrySetValue(&r, kClass + "\\Control", "", "old");
    RegistrySetValue(&r, kClass + "\\Control\\Sub", "", "old");
    RegistrySetValue(&r, "CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32", "", "/other.so");
    RegistrySetValue(&r, "AppID\\{OTHER}", "", "other");
    RegistrySetValue(&r, "AppID\\vistrel.DLL", "Kept", "someone else's value");
    ASSERT_TRUE(ControlApplyRegistration(kModule, true, &r, &error)) << error;
    EXPECT_EQ(RegistryFindKey(r, kClass + "\\Implemented Categories"), nullptr);  // class key replaced whole
    ASSERT_NE(RegistryFindKey(r, kClass + "\\Control"), nullptr);
    EXPECT_FALSE(RegistryFindKey(r, kClass + "\\Control")->hasDefault);
    EXPECT_EQ(RegistryFindKey(r, kClass + "\\Control\\Sub"), nullptr);

    // Unregistering removes every key the table names. The entry AppID\vistrel.DLL goes as well,
    // so its extra "Kept" value does not survive. The other class's keys, AppID\{OTHER} and the
    // four top-level keys remain.
    ASSERT_TRUE(ControlApplyRegistration(kModule, false, &r, &error)) << error;
    // The other class's parent key appears without values because setting a value on a deeper key
    // created it.
    std::vector<Entry> left = {
        {"CLSID", "-", ""},
        {"CLSID\\{00000000-1111-2222-3333-444444444444}", "-", ""},
        {"CLSID\\{00000000-1111-2222-3333-444444444444}\\InprocServer32", "", "/other.so"},
        {"AppID", "-", ""},
        {"AppID\\{OTHER}", "", "other"},
        {"TypeLib", "-", ""},
        {"Interface", "-", ""},
    };
    EXPECT_EQ(Lines(Entries(r)), Lines(left));
    // Unregistering what is not there is not an error.
    ASSERT_TRUE(ControlApplyRegistration(kModule, false, &r, &error)) << error;
    EXPECT_EQ(Lines(Entries(r)), Lines(left));
}

TEST(Registration, RegistryFileRoundTrip) {
    TempFolder folder;
    std::string file = folder.File("registry.reg");
    std::string error;
    // A relative module path is refused with E_INVALIDARG.
    EXPECT_EQ(ControlRegister("relative/libvistrel.so", file, true, &error), E_INVALIDARG);
    // Registration written to a file and loaded back must match the table. Unregistration in the
    // file leaves only the four top-level keys.
    ASSERT_EQ(ControlRegister(kModule, file, true, &error), S_OK) << error;
    Registry r;
    ASSERT_TRUE(RegistryLoad(file, &r, &error)) << error;
    EXPECT_EQ(Lines(Entries(r)), Lines(kExpected));
    ASSERT_EQ(ControlRegister(kModule, file, false, &error), S_OK) << error;
    ASSERT_TRUE(RegistryLoad(file, &r, &error)) << error;
    EXPECT_EQ(RegistrySubkeys(r, ""), (std::vector<std::string>{"AppID", "CLSID", "Interface", "TypeLib"}));
}

// Script faults are reported by line and leave the registry untouched.
TEST(Registrar, BadScriptsChangeNothing) {
    struct Case {
        const char* script;
        const char* error;
    };
    // Each script fails, with an error text that contains the expected fragment and, where given,
    // its line number.
    const Case cases[] = {
        {"HKLM\n{\n}\n", "line 1: only the classes root"},
        {"HKCR\n{\n\tKey = s 'open\n}\n", "line 3: quoted text does not end"},
        {"HKCR\n{\n\tKey = d '1'\n}\n", "line 3: only string values"},
        {"HKCR\n{\n\tKey = s '%NOPE%'\n}\n", "line 3: unknown variable %NOPE%"},
        {"HKCR\n{\n\tKey = s '%OPEN'\n}\n", "line 3: a % without"},
        {"HKCR\n{\n\tKey\n\t{\n", "a block does not end"},
        {"HKCR\n{\n\tval = s 'x'\n}\n", "line 3: expected a value name"},
        {"HKCR\n{\n\t'a\\b' = s 'x'\n}\n", "line 3: a key name must be"},
        {"HKCR Key\n", "line 1: expected { after HKCR"},
        {"HKCR\n{\n\t= s 'x'\n}\n", "line 3: expected a key name"},
    };
    for (const Case& c : cases) {
        Registry r;
        RegistrySetValue(&r, "Existing", "", "kept");
        std::string error;
        EXPECT_FALSE(RegistrarApply(c.script, {{"MODULE", "/m.so"}}, true, &r, &error)) << c.script;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.script << " -> " << error;
        // Only the "Existing" key remains, so a failing script applies nothing at all.
        EXPECT_EQ(r.keys.size(), 1u);
    }
    // Nesting is bounded.
    std::string deep = "HKCR\n{\n";
    for (int i = 0; i < 40; ++i) deep += "K\n{\n";
    for (int i = 0; i < 40; ++i) deep += "}\n";
    deep += "}\n";
    Registry r;
    std::string error;
    EXPECT_FALSE(RegistrarApply(deep.c_str(), {}, true, &r, &error));
    EXPECT_NE(error.find("nested too deep"), std::string::npos);
    // A null script fails; its error text is not checked.
    EXPECT_FALSE(RegistrarApply(nullptr, {}, true, &r, &error));
}

// Values are substituted after the script is read, so a path with quotes or % cannot change
// the script's structure.
TEST(Registrar, VariablesAreData) {
    Registry r;
    std::string error;
    // '%NAME%' inside a key name, '%V%' as a value, and '%%' as an escaped percent sign.
    const char* script = "HKCR { 'K %NAME%' = s '%V%' { val N = s '100%%' } }";
    // The value of V holds quotes, braces, "= s" and %Q%. It is stored as it stands, with no
    // second substitution and no change to the blocks.
    ASSERT_TRUE(RegistrarApply(script, {{"NAME", "x"}, {"V", "it's } { = s '%Q%'"}}, true, &r, &error)) << error;
    std::string v;
    EXPECT_TRUE(RegistryGetValue(r, "K x", "", &v));
    EXPECT_EQ(v, "it's } { = s '%Q%'");
    EXPECT_TRUE(RegistryGetValue(r, "K x", "N", &v));
    EXPECT_EQ(v, "100%");
}

TEST(Registration, ScriptsAreCompiledIn) {
    // Both scripts are found by name; an unknown name gives nullptr.
    EXPECT_NE(ResourceText("vistrel.rgs"), nullptr);
    EXPECT_NE(ResourceText("typelib.rgs"), nullptr);
    EXPECT_EQ(ResourceText("missing.rgs"), nullptr);
}

}  // namespace
