// kv2reg and kv2view against a registry in a test folder: registering, listing, showing,
// unregistering, odd arguments, a damaged registry, and the container finding the control by
// its ProgID.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "control/ikv2.h"
#include "host/module_loader.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace {

// Each Tools gets its own temporary folder. The environment sends the registry, the root and the
// config folder there, so the programs never touch the real ones.
struct Tools {
    TempFolder folder;
    std::vector<std::string> env;
    Tools() {
        std::filesystem::create_directories(folder.path / "root");
        env = {"KV2_REGISTRY_DIR=" + folder.File("reg"), "KV2_ROOT=" + folder.File("root"),
               "XDG_CONFIG_HOME=" + folder.File("config")};  // no kept camera of the person running the tests
    }
    // Runs the built program with that environment and captures its output through output.txt.
    ProgramRun Run(const std::string& program, const std::vector<std::string>& args) {
        return RunProgram(program, args, env, folder.File("output.txt"));
    }
    // The canonical path of the built library. This is the form the registry is expected to store.
    std::string Module() const {
        return std::filesystem::canonical(std::filesystem::path(std::getenv("KV2_TEST_BIN_DIR")) / "host/libvistrel.so");
    }
    // Reads the registry file back as text, or an empty string if it has not been written.
    std::string RegistryText() {
        std::ifstream in(folder.File("reg/registry.reg"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST(Kv2reg, RegisterListShowUnregister) {
    Tools t;
    // A registry that has not been written yet lists no classes and still exits 0.
    ProgramRun r = t.Run("host/kv2reg", {"--list"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("no classes registered"), std::string::npos) << r.output;

    // The module is named through "/../" so the check below shows the stored path was resolved.
    r = t.Run("host/kv2reg", {std::getenv("KV2_TEST_BIN_DIR") + std::string("/host/../host/libvistrel.so")});
    ASSERT_EQ(r.status, 0) << r.output;
    // The registered path is the module's own resolved path, however it was named.
    std::string text = t.RegistryText();
    // The InprocServer32 default value is the canonical module path.
    EXPECT_NE(text.find("[CLSID\\{462CD4FB-7CCE-4B11-B0E6-E1291DE674AA}\\InprocServer32]\n@=\"" + t.Module() + "\""),
              std::string::npos) << text;

    r = t.Run("host/kv2reg", {"--list"});
    EXPECT_EQ(r.status, 0);
    // A --list line gives the CLSID, the ProgID, the quoted description and the module path,
    // separated by two spaces.
    EXPECT_NE(r.output.find("{462CD4FB-7CCE-4B11-B0E6-E1291DE674AA}  vistrel.KV2  \"CKV2 Object\"  " + t.Module()),
              std::string::npos) << r.output;

    // --show lists the entries and, from the object's type library, every member.
    r = t.Run("host/kv2reg", {"--show", "vistrel.KV2.1"});
    EXPECT_EQ(r.status, 0) << r.output;
    for (const char* expected : {"[vistrel.KV2.1\\CLSID]", "ThreadingModel = \"apartment\"", "@ = \"131473\"",
                                 "47 members", "  20  method   Start", "   4  propput  Port", "\"屬性 back_ground_img\"",
                                 "  33  method   Motor_cruise         (0 params)  \"method Motor_cruise\"",
                                 "  20  method   Start                (0 params)  \"方法 Start\"",
                                 "library vistrel {C0CB46DB-1923-48DE-9432-8820D4973DA3} 1.0 locale 0x0409 "
                                 "\"vistrel 1.0 型別程式庫\"",
                                 "string table 100: \"vistrel\"",
                                 "coclass CKV2 {462CD4FB-7CCE-4B11-B0E6-E1291DE674AA} \"KV2 Class\" flags 0x0002 (can-create)",
                                 "interface IKV2 {AEB8124C-1573-47CB-B8E4-EC9B152190BF} \"IKV2 介面\" flags 0x1140 (dual, "
                                 "oleautomation, dispatchable): 47 members",
                                 "[CLSID\\{462CD4FB-7CCE-4B11-B0E6-E1291DE674AA}\\TypeLib]\n  @ = \"{C0CB46DB-1923-48DE-9432-8820D4973DA3}\"",
                                 "[TypeLib\\{C0CB46DB-1923-48DE-9432-8820D4973DA3}\\1.0]\n  @ = \"vistrel 1.0 型別程式庫\""})
        EXPECT_NE(r.output.find(expected), std::string::npos) << expected << "\n" << r.output;

    // Unregistering removes the class's ProgID entries, but the top-level [CLSID] and [AppID] keys
    // stay.
    r = t.Run("host/kv2reg", {"-u", t.Module()});
    EXPECT_EQ(r.status, 0) << r.output;
    text = t.RegistryText();
    EXPECT_EQ(text.find("vistrel.KV2"), std::string::npos) << text;
    EXPECT_NE(text.find("[CLSID]"), std::string::npos) << text;
    EXPECT_NE(text.find("[AppID]"), std::string::npos) << text;
    // After unregistering, --show exits 1 and names the missing ProgID.
    r = t.Run("host/kv2reg", {"--show", "vistrel.KV2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("vistrel.KV2 is not registered"), std::string::npos) << r.output;
}

TEST(Kv2reg, OddArgumentsAndDamage) {
    Tools t;
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // Wrong argument forms exit 2 with usage text, --help exits 0, and a failing module, a failing
    // ProgID or an argument with a backslash exits 1.
    const Case cases[] = {
        {{}, 2, "usage:"},
        {{"--help"}, 0, "kv2reg --list"},
        {{"-u"}, 2, "usage:"},
        {{"--show"}, 2, "usage:"},
        {{"--list", "extra"}, 2, "usage:"},
        {{"--bogus"}, 2, "cannot use the arguments: --bogus"},
        {{"/no/such/module.so"}, 1, "/no/such/module.so: No such file or directory"},
        {{"-u", "/no/such/module.so"}, 1, "No such file"},
        {{"/etc/hostname"}, 1, "kv2reg: "},                       // not a module at all
        {{std::getenv("KV2_TEST_BIN_DIR") + std::string("/platform/libvistrel-platform.so")}, 1, "has no DllRegisterServer"},
        {{"--show", "no.Such"}, 1, "no.Such is not registered"},
        {{"--show", "a\\b"}, 1, "not a ProgID"},
    };
    for (const Case& c : cases) {
        ProgramRun r = t.Run("host/kv2reg", c.args);
        // Only the first argument is named in failures, or "(none)" when there is none.
        std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << shown << "\n" << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << shown << "\n" << r.output;
    }
    // A damaged registry is reported with its line and left exactly as it was.
    std::filesystem::create_directories(t.folder.path / "reg");
    // The third line is neither a key nor a value, so the registry cannot be read.
    std::ofstream(t.folder.File("reg/registry.reg")) << "[A]\n@=\"x\"\ngarbage\n";
    for (std::vector<std::string> args : {std::vector<std::string>{t.Module()}, {"--list"}, {"-u", t.Module()}}) {
        ProgramRun r = t.Run("host/kv2reg", args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("registry.reg:3: "), std::string::npos) << r.output;
    }
    // None of the commands rewrites the damaged file: it stays byte for byte as written.
    EXPECT_EQ(t.RegistryText(), "[A]\n@=\"x\"\ngarbage\n");
}

// The container creates the control by ProgID from the registry, falls back to the module
// beside it only when the default ProgID is not registered, and refuses an unknown --progid.
TEST(Kv2view, CreatesTheControlByProgId) {
    Tools t;
    // With nothing registered, the default ProgID falls back to the module beside kv2view and the
    // run still succeeds.
    ProgramRun r = t.Run("host/kv2view", {"--headless", "--seconds", "0", "--call", "Port"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("kv2view: vistrel.KV2 not found in the registry (vistrel.KV2 is not registered); using the module beside kv2view"),
              std::string::npos) << r.output;

    ASSERT_EQ(t.Run("host/kv2reg", {t.Module()}).status, 0);
    // After registering, both the plain and the versioned ProgID resolve to the same CLSID and
    // module.
    for (const char* progId : {"vistrel.KV2", "vistrel.KV2.1"}) {
        r = t.Run("host/kv2view", {"--headless", "--seconds", "0", "--progid", progId, "--call", "Port"});
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("kv2view: " + std::string(progId) + " is {462CD4FB-7CCE-4B11-B0E6-E1291DE674AA} in " + t.Module()),
                  std::string::npos) << r.output;
        EXPECT_NE(r.output.find("Port = "), std::string::npos) << r.output;
    }
    // An unregistered --progid other than the default gets no fallback and exits 1.
    r = t.Run("host/kv2view", {"--headless", "--seconds", "0", "--progid", "other.Control"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("cannot load the control other.Control: other.Control is not registered"), std::string::npos)
        << r.output;
    // A --progid with no value is a command-line error, exit 2.
    r = t.Run("host/kv2view", {"--progid"});
    EXPECT_EQ(r.status, 2);
}

// ProgID resolution over registries with missing, broken or odd entries.
TEST(ModuleLoader, ResolveProgIdCases) {
    const std::string clsid = "{462CD4FB-7CCE-4B11-B0E6-E1291DE674AA}";
    // The base registry maps A through CurVer to A.1, A.1 to the CLSID, and the CLSID to
    // /lib/m.so.
    auto base = [&] {
        Registry r;
        RegistrySetValue(&r, "A.1\\CLSID", "", clsid);
        RegistrySetValue(&r, "A\\CurVer", "", "A.1");
        RegistrySetValue(&r, "CLSID\\" + clsid + "\\InprocServer32", "", "/lib/m.so");
        return r;
    };
    struct Case {
        const char* what;
        std::function<void(Registry*)> edit;
        const char* progId;
        const char* error;  // null: resolves to /lib/m.so
    };
    // A CurVer that points back to A ends in "has no class identifier" rather than resolving. A
    // server path with no leading directory is refused.
    const Case cases[] = {
        {"direct", [](Registry*) {}, "A.1", nullptr},
        {"through CurVer", [](Registry*) {}, "A", nullptr},
        {"unknown", [](Registry*) {}, "B", "B is not registered"},
        {"empty", [](Registry*) {}, "", "not a ProgID"},
        {"CurVer to nothing", [](Registry* r) { RegistrySetValue(r, "A\\CurVer", "", "Gone"); }, "A", "Gone is not registered"},
        {"CurVer loop", [](Registry* r) { RegistrySetValue(r, "A\\CurVer", "", "A"); }, "A", "has no class identifier"},
        {"no CLSID", [](Registry* r) { RegistryDeleteKey(r, "A.1\\CLSID"); }, "A.1", "has no class identifier"},
        {"bad CLSID", [](Registry* r) { RegistrySetValue(r, "A.1\\CLSID", "", "{nope}"); }, "A", "is not a class identifier"},
        {"no server", [&](Registry* r) { RegistryDeleteKey(r, "CLSID\\" + clsid + "\\InprocServer32"); }, "A", "has no module"},
        {"relative server", [&](Registry* r) { RegistrySetValue(r, "CLSID\\" + clsid + "\\InprocServer32", "", "m.so"); }, "A",
         "is not an absolute path"},
    };
    for (const Case& c : cases) {
        // Each case edits a fresh copy of the base registry, so no edit carries over to the next
        // case.
        Registry r = base();
        c.edit(&r);
        RegisteredClass found;
        std::string error;
        bool ok = ResolveProgId(r, c.progId, &found, &error);
        if (!c.error) {
            EXPECT_TRUE(ok) << c.what << ": " << error;
            EXPECT_EQ(found.modulePath, "/lib/m.so") << c.what;
            // CLSID_CKV2 from ikv2.h must be the same class as the string `clsid` stored above.
            EXPECT_EQ(found.clsid, CLSID_CKV2) << c.what;
        } else {
            EXPECT_FALSE(ok) << c.what;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        }
    }
}

}  // namespace
