#include "camera/settings_file.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/files.h"
#include "snapshot/snapshot.h"
#include "state/camera_paths.h"
#include "state/control_state.h"
#include "state/settings_table.h"
#include "state/state_text.h"

namespace {

constexpr size_t kFileReadLimit = 10143;
constexpr size_t kTextSize = 10240;
static_assert(kFileReadLimit + sizeof kSettingsDefaultText <= kTextSize);

constexpr int kBlankWidth = 160, kBlankHeight = 120;

std::string SettingsPath(const char* cameraId) {
    char id[sizeof(ControlState::cameraId)];
    CameraIdForFileName(cameraId, id, sizeof id);
    return std::string("c:\\tmp\\webcam\\") + id + "index";
}

// The folder that "c:\" maps to, and the folders above it, so that c:\tmp can be made on a
// machine where the data folder does not exist yet.
void CreateDriveFolder() {
    std::string drive = MapPath("c:\\");
    for (size_t at = 1; at <= drive.size(); ++at)
        if (at == drive.size() || drive[at] == '/') CreateDirectoryA(drive.substr(0, at).c_str());
}

void CreateWebcamFolders() {
    CreateDriveFolder();
    CreateDirectoryA("c:\\tmp");
    CreateDirectoryA("c:\\tmp\\webcam");
}

// Writes the placeholder JPEG where no file exists. An empty placeholder (the blank picture
// could not be made) writes nothing.
void WritePlaceholder(const char* path, const std::vector<uint8_t>& jpeg) {
    if (jpeg.empty() || FileExists(path)) return;
    WriteBytesToFile(path, jpeg.data(), static_cast<int32_t>(jpeg.size()));
}

void Load(ControlState* s, const std::string& settingsPath, const char* cameraId) {
    std::vector<uint8_t> placeholder;
    MakeBlankJpeg(kBlankWidth, kBlankHeight, placeholder);
    std::vector<char> text(kTextSize, '\0');

    if (s->mdpc == 'y') {
        // The alarm folder sits in c:\tmp, which may not exist yet on a first run.
        CreateDriveFolder();
        CreateDirectoryA("c:\\tmp");
        CreateDirectoryA("c:\\tmp\\webmd");
    }
    if (!FileExists("c:\\tmp\\webcam\\empty.jpg")) {
        CreateWebcamFolders();
        WritePlaceholder("c:\\tmp\\webcam\\empty.jpg", placeholder);
    }
    if (!FileExists(settingsPath.c_str())) {
        CreateWebcamFolders();
    } else if (FILE* f = FileOpen(settingsPath.c_str(), "rb")) {
        size_t n = std::fread(text.data(), 1, kFileReadLimit, f);
        text[n] = '\0';
        std::fclose(f);
    }
    char id[sizeof(ControlState::cameraId)];
    CameraIdForFileName(cameraId, id, sizeof id);
    for (int n = 0; n < 48; ++n) {
        std::string path = "c:\\tmp\\webcam\\" + std::to_string(n) + id + ".jpg";
        WritePlaceholder(path.c_str(), placeholder);
    }
    // The text read ends at its first NUL; the defaults follow it, so values in the file
    // come first and win.
    std::strcat(text.data(), kSettingsDefaultText);
    SettingsParse(s, text.data());
    // The snapshot counter names files of a 48-file ring: a hand-edited or damaged value is
    // folded into it (modulo 48, never negative), so the ring never grows.
    if (SettingsEntry* count = SettingsFind(s, "count", 5)) {
        const int32_t folded = static_cast<int32_t>(((int64_t{SettingsValueGet(count)} % kSnapshotRingSize) + kSnapshotRingSize) %
                                                    kSnapshotRingSize);
        SettingsValueSet(count, folded);
    }
}

void Save(ControlState* s, const std::string& settingsPath) {
    if (s->settings[0].name[0] == '\0') return;  // never replace a file with nothing
    std::string text;
    char line[64];
    for (SettingsEntry& entry : s->settings) {
        if (entry.name[0] == '\0') break;
        std::snprintf(line, sizeof line, "%.*s=%d&\r\n", static_cast<int>(sizeof entry.name), entry.name,
                      SettingsValueGet(&entry));
        text += line;
    }
    // Written beside the file and renamed over it, so an interrupted save leaves the old
    // file whole instead of a truncated one.
    std::string temporary = settingsPath + ".new";
    FILE* f = FileOpen(temporary.c_str(), "w+b");
    if (!f) return;
    bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    written = std::fclose(f) == 0 && written;
    if (!written || std::rename(MapPath(temporary.c_str()).c_str(), MapPath(settingsPath.c_str()).c_str()) != 0)
        DeleteFileA(temporary.c_str());
}

}  // namespace

SettingsFileResult LoadOrSaveSettings(ControlState* s) {
    if (s->legacyPlatform)
        for (auto& flag : s->showText) flag = 1;
    if (s->stopping) {
        // The decision and the file are Start's: a script that turned the video off or
        // changed the camera ID meanwhile neither loses this table nor writes it into another
        // camera's file.
        if (s->settingsFile[0] == '\0') return SettingsFileResult::Skipped;
        Save(s, s->settingsFile);
        s->settingsFile[0] = '\0';
        return SettingsFileResult::Saved;
    }
    s->settingsFile[0] = '\0';
    if (s->videoOn != 1) {
        SettingsSetDefaults(s);
        return SettingsFileResult::Skipped;
    }
    char id[sizeof(ControlState::cameraId)];
    CameraIdGet(s, id, sizeof id);
    const std::string path = SettingsPath(id);
    Load(s, path, id);
    TextFieldSet(s->settingsFile, sizeof s->settingsFile, path.c_str());
    return SettingsFileResult::Loaded;
}
