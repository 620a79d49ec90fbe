#include "record/record_journal.h"

#include <chrono>
#include <cstdio>

#include "platform/media/avi_repair.h"
#include "platform/os/files.h"
#include "platform/os/line_journal.h"
#include "state/camera_paths.h"
#include "state/state_text.h"
#include "state/worker.h"

namespace {

unsigned RepairThread(void* argument) {
    auto* s = static_cast<ControlState*>(argument);
    const std::string journal = RecordJournalPath(s);
    for (const std::string& path : LineJournalRead(journal)) {
        if (s->stopping.load()) break;  // the rest waits for the next start
        AviRepairReport report;
        const auto start = std::chrono::steady_clock::now();
        const HRESULT result = AviRepair(path.c_str(), &report);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // Being recorded (by another page of the same camera): it stays noted. No room for
        // the copy (a recording that filled the disk, the disk still full): said, and it stays
        // noted for a start with room. Gone, whole or repaired: struck out. Unreadable: struck
        // out with its line, never tried again.
        const bool exists = FileExists(path.c_str());
        if (result == E_ACCESSDENIED && exists) continue;
        if (exists) std::fprintf(stderr, "vistrel: %s\n", AviRepairDescribe(path.c_str(), result, report, ms).c_str());
        if (result == ERROR_DISK_FULL && exists) continue;
        LineJournalRemove(journal, path);
    }
    return 0;
}

}  // namespace

std::string RecordJournalPath(ControlState* s) {
    char id[sizeof s->cameraId], mapped[sizeof s->cameraId], name[sizeof s->cameraId + 40];
    CameraIdGet(s, id, sizeof id);
    CameraIdForFileName(id, mapped, sizeof mapped);
    std::snprintf(name, sizeof name, "c:\\tmp\\webcam\\%srecording", mapped);
    return MapPath(name);
}

void RecordJournalNote(ControlState* s, const std::string& path) {
    CreateDirectoryA("c:\\tmp");
    CreateDirectoryA("c:\\tmp\\webcam");
    LineJournalAdd(RecordJournalPath(s), path);
}

void RecordJournalClosed(ControlState* s, const std::string& path) {
    if (!AviNeedsRepair(path.c_str())) LineJournalRemove(RecordJournalPath(s), path);
}

void RecordRepairUnfinished(ControlState* s) {
    if (s->recorder.repairThread.load() || LineJournalRead(RecordJournalPath(s)).empty()) return;
    StartHelper(s, &s->recorder.repairThread, RepairThread);
}

bool RecordRepairWait(ControlState* s, uint32_t milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (s->recorder.repairThread.load()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        Sleep(10);
    }
    return true;
}
