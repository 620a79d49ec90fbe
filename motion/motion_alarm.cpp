#include "motion/motion_alarm.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "platform/files.h"
#include "platform/status_observer.h"
#include "snapshot/snapshot.h"
#include "state/camera_paths.h"
#include "state/settings_table.h"

namespace {

// How many taken numbers an alarm picture skips at most before it writes over one.
constexpr int kAlarmProbeLimit = 1000;

// An alarm on every frame writes about 13 GB an hour: below this much free space on the alarm
// folder's filesystem no picture is written (the count still advances, as for any failed write).
std::atomic<uint64_t> freeFloor{64ull << 20};
std::atomic<bool> floorReported{false};

bool RoomForAlarmPictures() {
    const uint64_t free = DiskFreeBytes("c:\\tmp\\webmd");
    // 0: the folder cannot be asked (missing): the write itself then fails as before.
    if (free == 0 || free >= freeFloor.load()) return true;
    if (!floorReported.exchange(true))
        std::fprintf(stderr, "vistrel: under %llu MiB free for alarm pictures in c:\\tmp\\webmd; not saving them\n",
                     static_cast<unsigned long long>(freeFloor.load() >> 20));
    return false;
}

}  // namespace

std::string MotionAlarmPath(int64_t number, const char* cameraId) {
    char id[sizeof(ControlState::cameraId)];
    CameraIdForFileName(cameraId, id, sizeof id);
    return "c:\\tmp\\webmd\\" + std::to_string(number) + id + "md.jpg";
}

void MotionAlarmSnapshot(ControlState* s) {
    char id[sizeof(ControlState::cameraId)];
    CameraIdGet(s, id, sizeof id);  // a script may be changing it
    SettingsEntry* count = SettingsFind(s, "countmd", 7);
    int32_t n = count ? SettingsValueGet(count) : 0;
    // The count reaches the settings file only at Stop: after a crash the next run starts
    // from an older count. Numbers whose picture exists are skipped, a bounded number of them,
    // so an alarm picture never replaces an earlier one.
    for (int probe = 0; probe < kAlarmProbeLimit && FileExists(MotionAlarmPath(n, id).c_str()); ++probe)
        n = n == INT32_MAX ? 0 : n + 1;

    // The front buffer is not written while it is in front, and the renderer lets one paint
    // of this control run at a time, so it is read in place.
    const int front = s->display->current.load() & 1;
    const BitmapInfoHeader& info = s->display->bitmap[front].info;
    const int width = info.width, height = info.height;
    std::vector<uint8_t> jpeg;
    if (width >= 1 && height >= 1 && int64_t{width} * height * 3 <= kDisplayBufferSize && RoomForAlarmPictures() &&
        SnapshotToJpeg(s->display->buffers[front], width, height, jpeg) == 1) {
        const std::string path = MotionAlarmPath(n, id);
        if (WriteBytesToFile(path.c_str(), jpeg.data(), static_cast<int32_t>(jpeg.size())) > 0)
            PublishFileSaved(s->window, SavedFileKind::AlarmPicture, path.c_str());  // the container tells the person
    }

    // The count has no upper limit of its own; at the end of its range it starts again at 0
    // rather than overflow into negative file numbers.
    if (count) SettingsValueSet(count, n == INT32_MAX ? 0 : n + 1);
}

void MotionAlarmSetFreeFloorForTesting(uint64_t bytes) {
    freeFloor = bytes;
    floorReported = false;
}
