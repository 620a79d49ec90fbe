#include "snapshot/snapshot.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "jpeg/jpeg_encoder.h"
#include "platform/files.h"
#include "platform/status_observer.h"
#include "state/camera_paths.h"
#include "state/control_state.h"
#include "state/settings_table.h"

namespace {

constexpr int kResizeEncodeMaxWidth = 704, kResizeEncodeMaxHeight = 576;
constexpr int kResizeMaxWidth = 640, kResizeMaxHeight = 480;

// The resize proper; sizes already checked.
void Resize(uint8_t* destination, const uint8_t* source, int newWidth, int newHeight, int sourceWidth,
            int sourceHeight) {
    for (int i = 0; i < newHeight; ++i) {
        const uint8_t* from = source + static_cast<size_t>(i * sourceHeight / newHeight) * sourceWidth * 3;
        uint8_t* to = destination + static_cast<size_t>(i) * newWidth * 3;
        for (int j = 0; j < newWidth; ++j) {
            // j x sourceWidth is exact in a double, so the quotient truncates like the
            // integer one: no column is picked off by one rounding step.
            int column = static_cast<int>(static_cast<double>(j) * sourceWidth / newWidth);
            std::memcpy(to + 3 * j, from + 3 * column, 3);
        }
    }
}

bool SizesValid(int newWidth, int newHeight, int sourceWidth, int sourceHeight, int maxWidth, int maxHeight) {
    return newWidth >= 1 && newHeight >= 1 && newWidth <= maxWidth && newHeight <= maxHeight &&
           sourceWidth >= 1 && sourceHeight >= 1 && sourceWidth <= kJpegEncodeMaxWidth &&
           sourceHeight <= kJpegEncodeMaxHeight;
}

std::string RingPath(int64_t number, const char* cameraId, const char* suffix) {
    char id[sizeof(ControlState::cameraId)];
    CameraIdForFileName(cameraId, id, sizeof id);
    return "c:\\tmp\\webcam\\" + std::to_string(number) + id + suffix;
}

}  // namespace

int32_t WriteBytesToFile(const char* path, const uint8_t* bytes, int32_t count) {
    FILE* f = FileOpen(path, "w+b");
    if (!f) return 0;
    size_t written = 0;
    if (bytes && count > 0) written = std::fwrite(bytes, 1, static_cast<size_t>(count), f);
    if (std::fclose(f) != 0) written = 0;
    return static_cast<int32_t>(written);
}

int ResizePicture(uint8_t* destination, const uint8_t* source, int newWidth, int newHeight,
                  int sourceWidth, int sourceHeight) {
    if (!destination || !source ||
        !SizesValid(newWidth, newHeight, sourceWidth, sourceHeight, kResizeMaxWidth, kResizeMaxHeight))
        return 0;
    Resize(destination, source, newWidth, newHeight, sourceWidth, sourceHeight);
    return 1;
}

int ResizeAndEncode(const uint8_t* source, int newWidth, int newHeight, int sourceWidth,
                    int sourceHeight, std::vector<uint8_t>& jpeg) {
    jpeg.clear();
    if (!source || !SizesValid(newWidth, newHeight, sourceWidth, sourceHeight, kResizeEncodeMaxWidth,
                               kResizeEncodeMaxHeight))
        return 0;
    std::vector<uint8_t> resized;
    try {
        resized.assign(static_cast<size_t>(newWidth) * newHeight * 3, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    Resize(resized.data(), source, newWidth, newHeight, sourceWidth, sourceHeight);
    return EncodeBitmapToJpeg(resized.data(), newWidth, newHeight, jpeg);
}

int SnapshotToJpeg(const uint8_t* picture, int width, int height, std::vector<uint8_t>& jpeg) {
    if (width == 160 && height == 112) return ResizeAndEncode(picture, 160, 120, width, height, jpeg);
    if (width >= 640 && height == 240) return ResizeAndEncode(picture, 640, 480, width, height, jpeg);
    return EncodeBitmapToJpeg(picture, width, height, jpeg);
}

void SaveSnapshot(ControlState* s) {
    s->snapshotRequest = 0;
    char id[sizeof(ControlState::cameraId)];
    CameraIdGet(s, id, sizeof id);  // a script may be changing it
    SettingsEntry* count = SettingsFind(s, "count", 4);
    int64_t n = count ? SettingsValueGet(count) : 0;

    // The front buffer is not written while it is in front, and the renderer lets one paint
    // of this control run at a time, so it can be read here without a copy.
    int front = s->display->current.load() & 1;
    const BitmapInfoHeader& info = s->display->bitmap[front].info;
    int width = info.width, height = info.height;
    std::vector<uint8_t> jpeg;
    if (width >= 1 && height >= 1 && static_cast<int64_t>(width) * height * 3 <= kDisplayBufferSize &&
        SnapshotToJpeg(s->display->buffers[front], width, height, jpeg) == 1) {
        const std::string path = RingPath(n, id, ".jpg");
        if (WriteBytesToFile(path.c_str(), jpeg.data(), static_cast<int32_t>(jpeg.size())) > 0)
            PublishFileSaved(s->window, SavedFileKind::Snapshot, path.c_str());  // the container tells the person
    }

    if (s->snapshotSecond == 1) {
        // The frame on screen: the decode thread keeps its slot until the next frame has
        // been painted, so the bytes are still that frame's. The header's length field is
        // bounded by the payload length and the slot.
        if (const uint8_t* slot = s->currentFrameSlot.load()) {
            uint32_t length = FrameU32(slot, kFrameFileLengthOffset);
            uint32_t payload = FrameU32(slot, kFrameLengthOffset);
            if (length > payload) length = payload;
            if (length > kMaxFramePayload) length = kMaxFramePayload;
            WriteBytesToFile(RingPath(n, id, "(org).jpg").c_str(), slot + kFrameHeaderSize,
                             static_cast<int32_t>(length));
        }
    }
    if (count) SettingsValueSet(count, static_cast<int32_t>((n + 1) % kSnapshotRingSize));
    s->snapshotRequest = 0;
    s->snapshotSecond = 0;
}
