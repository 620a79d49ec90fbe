/*
 * Checks the file-backed registry. RegistryUpdate reads the file, runs an edit callback and writes
 * only when that callback returns true; RegistryLoad reads it back for RegistryGetValue,
 * RegistryFindKey and RegistrySubkeys. The cases cover escaping, key path normalising, subtree
 * deletion and refusing a damaged file with its name and line. They also cover updates from
 * several threads at once and where RegistryFilePath looks in the environment.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/registry.h"
#include "support/temp_folder.h"

namespace {

// Read in binary, so line endings are compared exactly.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next line reads it.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(Registry, WriteReadBackAndDelete) {
    TempFolder folder;
    std::string file = folder.File("sub/registry.reg");  // the folder is created on first write
    std::string error;
    // Values that need escaping survive the round trip; parents become keys.
    ASSERT_TRUE(RegistryUpdate(file, [](Registry* r, std::string*) {
        RegistrySetValue(r, "vistrel.KV2", "", "CKV2 Object");
        RegistrySetValue(r, "CLSID\\{X}\\InprocServer32", "", "/path with \"quotes\"\\and\\back\\slashes");
        RegistrySetValue(r, "CLSID\\{X}\\InprocServer32", "ThreadingModel", "apartment");
        // Leading, doubled and trailing backslashes are dropped: the key reads back as
        // CLSID\{X}\Multi.
        RegistrySetValue(r, "\\CLSID\\\\{X}\\Multi\\", "Lines", "one\ntwo");
        RegistryCreateKey(r, "CLSID\\{X}\\Control");
        return true;
    }, &error)) << error;

    Registry r;
    ASSERT_TRUE(RegistryLoad(file, &r, &error)) << error;
    std::string v;
    EXPECT_TRUE(RegistryGetValue(r, "vistrel.KV2", "", &v));
    EXPECT_EQ(v, "CKV2 Object");
    EXPECT_TRUE(RegistryGetValue(r, "CLSID\\{X}\\InprocServer32", "", &v));
    EXPECT_EQ(v, "/path with \"quotes\"\\and\\back\\slashes");
    EXPECT_TRUE(RegistryGetValue(r, "CLSID\\{X}\\InprocServer32", "ThreadingModel", &v));
    EXPECT_EQ(v, "apartment");
    EXPECT_TRUE(RegistryGetValue(r, "CLSID\\{X}\\Multi", "Lines", &v));
    EXPECT_EQ(v, "one\ntwo");
    ASSERT_NE(RegistryFindKey(r, "CLSID"), nullptr);
    // Made only as a parent, so it holds no default value.
    EXPECT_FALSE(RegistryFindKey(r, "CLSID")->hasDefault);
    ASSERT_NE(RegistryFindKey(r, "CLSID\\{X}\\Control"), nullptr);
    EXPECT_FALSE(RegistryGetValue(r, "CLSID\\{X}\\Control", "", &v));
    // Sorted names of direct children only; "" lists the top-level keys.
    EXPECT_EQ(RegistrySubkeys(r, "CLSID\\{X}"), (std::vector<std::string>{"Control", "InprocServer32", "Multi"}));
    EXPECT_EQ(RegistrySubkeys(r, ""), (std::vector<std::string>{"CLSID", "vistrel.KV2"}));

    // Deleting a key takes its subtree and leaves siblings whose names merely start alike.
    ASSERT_TRUE(RegistryUpdate(file, [](Registry* reg, std::string*) {
        // These names start with CLSID\{X} but no backslash follows, so they aren't in its
        // subtree.
        RegistrySetValue(reg, "CLSID\\{X}.1", "", "sibling");
        RegistrySetValue(reg, "CLSID\\{X}Z", "", "sibling");
        return RegistryDeleteKey(reg, "CLSID\\{X}");
    }, &error)) << error;
    ASSERT_TRUE(RegistryLoad(file, &r, &error)) << error;
    EXPECT_EQ(RegistryFindKey(r, "CLSID\\{X}"), nullptr);
    EXPECT_EQ(RegistryFindKey(r, "CLSID\\{X}\\InprocServer32"), nullptr);
    EXPECT_NE(RegistryFindKey(r, "CLSID\\{X}.1"), nullptr);
    EXPECT_NE(RegistryFindKey(r, "CLSID\\{X}Z"), nullptr);
    EXPECT_FALSE(RegistryDeleteKey(&r, "CLSID\\{X}"));
    EXPECT_FALSE(RegistryDeleteKey(&r, ""));
    // A path of only backslashes normalises to nothing and is refused.
    EXPECT_FALSE(RegistrySetValue(&r, "\\\\", "", "x"));
    EXPECT_FALSE(RegistrySetValue(&r, "A\nB", "", "x"));  // one key per line in the file
    EXPECT_FALSE(RegistryCreateKey(&r, "A\rB"));
}

TEST(Registry, MissingFileIsEmptyAndFailedEditWritesNothing) {
    TempFolder folder;
    std::string file = folder.File("registry.reg");
    Registry r;
    std::string error;
    // A missing file loads as an empty registry, not an error.
    EXPECT_TRUE(RegistryLoad(file, &r, &error));
    EXPECT_TRUE(r.keys.empty());
    EXPECT_FALSE(RegistryUpdate(file, [](Registry* reg, std::string* e) {
        RegistrySetValue(reg, "A", "", "x");
        *e = "refused";
        return false;
    }, &error));
    // The callback's own error text is passed out, and the file isn't created.
    EXPECT_EQ(error, "refused");
    EXPECT_FALSE(std::filesystem::exists(file));
}

// A damaged file is reported with its name and line, and is never replaced by an update.
TEST(Registry, DamagedFileNamesFileAndLine) {
    struct Case {
        const char* text;
        int line;
    };
    const Case cases[] = {
        {"@=\"value before any key\"\n", 1},
        {"; comment\n[A]\n@=\"ok\"\n[B\n", 4},
        {"[A]\n\"name\"=unquoted\n", 2},
        {"[A]\n\"unterminated=\"x\n", 2},
        {"[A]\n@=\"bad escape \\q\"\n", 2},
        {"[A]\n@=\"x\" trailing\n", 2},
        {"[]\n", 1},
        {"[A]\n\"\"=\"empty name\"\n", 2},
        {"[A]\njunk\n", 2},
        {"[A]\n@\"missing equals\"\n", 2},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        std::string file = folder.File("registry.reg");
        WriteFile(file, c.text);
        Registry r;
        std::string error;
        EXPECT_FALSE(RegistryLoad(file, &r, &error)) << c.text;
        // rfind at 0 tests for the prefix "path:line: ".
        EXPECT_EQ(error.rfind(file + ":" + std::to_string(c.line) + ": ", 0), 0u) << c.text << " -> " << error;
        EXPECT_TRUE(r.keys.empty());
        bool edited = false;
        // On a damaged file the callback never runs and the file's bytes stay as they were.
        EXPECT_FALSE(RegistryUpdate(file, [&](Registry*, std::string*) { return edited = true; }, &error));
        EXPECT_FALSE(edited);
        EXPECT_EQ(ReadFile(file), c.text);
    }
    // Binary junk and an over-large file are refused whole.
    TempFolder folder;
    std::string file = folder.File("registry.reg");
    // The explicit length 12 keeps the embedded NUL.
    WriteFile(file, std::string("[A]\n@=\"x\0y\"\n", 12));
    Registry r;
    std::string error;
    EXPECT_FALSE(RegistryLoad(file, &r, &error));
    EXPECT_NE(error.find(file), std::string::npos);
    // 5 << 20 is 5 MiB of ';', over the stated 4 MiB limit.
    WriteFile(file, "[A]\n" + std::string(5 << 20, ';'));
    EXPECT_FALSE(RegistryLoad(file, &r, &error));
    EXPECT_NE(error.find("4 MiB"), std::string::npos);
}

// Registrations at the same time each see the others' entries: none is lost to a race
// between reading and replacing the file. flock locks per open file, so threads that each
// open the lock file contend exactly as processes do.
TEST(Registry, RegistrationsAtOnceLoseNothing) {
    TempFolder folder;
    std::string file = folder.File("registry.reg");
    // 4 writers of 25 keys, each key its own read, edit and write of the file.
    constexpr int kWriters = 4, kEach = 25;
    std::vector<std::thread> writers;
    std::vector<int> failures(kWriters, 0);
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                std::string error;
                std::string key = "W";
                key += std::to_string(w);
                key += '\\';
                key += std::to_string(i);
                // Key W<w>\<i> gets a default value equal to its path.
                if (!RegistryUpdate(file, [&](Registry* r, std::string*) { return RegistrySetValue(r, key, "", key); }, &error))
                    ++failures[w];
            }
        });
    }
    for (auto& t : writers) t.join();
    Registry r;
    std::string error;
    ASSERT_TRUE(RegistryLoad(file, &r, &error)) << error;
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_EQ(failures[w], 0);
        // Each W<w> must end up with all 25 children.
        EXPECT_EQ(RegistrySubkeys(r, "W" + std::to_string(w)).size(), static_cast<size_t>(kEach));
    }
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path))
        EXPECT_TRUE(entry.path().filename() == "registry.reg" || entry.path().filename() == "registry.reg.lock")
            << entry.path();
}

// KV2_REGISTRY_DIR comes first, then XDG_CONFIG_HOME/vistrel, then HOME/.config/vistrel; each is
// unset before the next is tried.
TEST(Registry, FilePathFollowsEnvironment) {
    ::setenv("KV2_REGISTRY_DIR", "/tmp/kv2-somewhere", 1);
    EXPECT_EQ(RegistryFilePath(), "/tmp/kv2-somewhere/registry.reg");
    ::unsetenv("KV2_REGISTRY_DIR");
    ::setenv("XDG_CONFIG_HOME", "/tmp/kv2-config", 1);
    EXPECT_EQ(RegistryFilePath(), "/tmp/kv2-config/vistrel/registry.reg");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "/tmp/kv2-home", 1);
    EXPECT_EQ(RegistryFilePath(), "/tmp/kv2-home/.config/vistrel/registry.reg");
}

}  // namespace
