// libFuzzer target: any bytes as a camera's settings file, read by LoadOrSaveSettings under a
// temporary KV2_ROOT. After the load every name is NUL-terminated within its 16 bytes and is
// one of the nine keys, each key at most once; the snapshot counter "count" lies in 0..47;
// and saving the table and loading it again gives the same table.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/settings_file.h"
#include "platform/os/files.h"
#include "state/control_state.h"
#include "state/settings_table.h"
#include "state/state_text.h"
#include "support/fuzz_support.h"

namespace {

const char* const kKeys[] = {"count", "countmd", "brightness", "contrast", "saturation",
                             "sharpness", "smooth", "rotate", "awb"};

struct Harness {
    ControlLifetime life;
    std::unique_ptr<ControlState> s{new ControlState{}};
    std::string file;
    Harness() {
        const char* root = std::getenv("KV2_ROOT");
        if (!root || !*root) {
            static char made[] = "/tmp/kv2_fuzz_settings_XXXXXX";
            FUZZ_CHECK(mkdtemp(made) != nullptr);
            setenv("KV2_ROOT", made, 1);
        }
        life.addReference = [](void*) {};
        life.releaseReference = [](void*) {};
        ControlStateConstruct(s.get(), &life);
        TextFieldSet(s->cameraId, sizeof s->cameraId, "fuzz");
        file = MapPath("c:\\tmp\\webcam\\fuzzindex");
    }
};

struct Table {
    std::string names[kSettingsEntries];
    int32_t values[kSettingsEntries];
};

Table CheckedTable(ControlState* s) {
    Table t;
    for (int i = 0; i < kSettingsEntries; ++i) {
        const SettingsEntry& e = s->settings[i];
        FUZZ_CHECK(std::memchr(e.name, 0, sizeof e.name) != nullptr);
        t.names[i] = e.name;
        t.values[i] = e.value.load();
        if (t.names[i].empty()) continue;
        bool known = false;
        for (const char* key : kKeys) known = known || t.names[i] == key;
        FUZZ_CHECK(known);
        for (int j = 0; j < i; ++j) FUZZ_CHECK(t.names[j] != t.names[i]);
        if (t.names[i] == "count") FUZZ_CHECK(t.values[i] >= 0 && t.values[i] < 48);
    }
    return t;
}

void Load(ControlState* s) {
    s->stopping = 0;
    s->videoOn = 1;
    FUZZ_CHECK(LoadOrSaveSettings(s) == SettingsFileResult::Loaded);
}

}  // namespace

// A file as a save writes it, one with counters past the ring and numbers past 32 bits, and
// one with keys run together without separators.
std::vector<std::string> FuzzSeeds() {
    return {"count=3&\r\ncountmd=7&\r\nbrightness=45&\r\ncontrast=60&\r\nsaturation=65&\r\nsharpness=80&\r\n"
            "smooth=0&\r\nrotate=0&\r\nawb=0&\r\n",
            "count=-49&countmd=99999999999&brightness=+7&contrast= 3&awb=2147483648&",
            "countcountmdbrightness=1&rotate", std::string("count=5\0&awb=1&", 15)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness* h = new Harness;
    ControlState* s = h->s.get();
    FILE* f = std::fopen(h->file.c_str(), "wb");
    if (!f) {  // the first run makes the folders
        Load(s);
        f = std::fopen(h->file.c_str(), "wb");
    }
    FUZZ_CHECK(f != nullptr);
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    Load(s);
    const Table loaded = CheckedTable(s);
    s->stopping = 1;
    LoadOrSaveSettings(s);
    Load(s);
    const Table again = CheckedTable(s);
    for (int i = 0; i < kSettingsEntries; ++i) {
        FUZZ_CHECK(again.names[i] == loaded.names[i]);
        FUZZ_CHECK(again.values[i] == loaded.values[i]);
    }
    return 0;
}
