/*
 * Loads, draws and releases a control's background picture, and paints the window while no frame
 * has been taken. With video on, IdlePaint fills the window black and centres the status text in
 * white. With video off, it stretches the background picture, if one is loaded, over the client
 * area. Both loaders release the old picture before trying, so a failed load leaves the field
 * null.
 */
#include "video/idle_picture.h"

#include <cstdio>
#include <vector>

#include "platform/os/files.h"
#include "platform/ui/gdi.h"
#include "platform/ui/picture.h"
#include "platform/ui/ui.h"
#include "state/control_state.h"

namespace {
// 64 << 20 is 67108864 bytes. Empty or larger files are refused before anything is allocated.
constexpr long kMaxPictureFile = 64L << 20;
}

int LoadPictureFromMemory(const uint8_t* bytes, size_t length, Picture** picture) {
    if (!picture) return 0;
    ReleaseBackgroundPicture(picture);
    *picture = PictureLoadFromMemory(bytes, length);
    return *picture ? 1 : 0;
}

int LoadBackgroundPicture(const char* path, Picture** picture) {
    if (!picture) return 0;
    // The old picture is released even when the path is null or the file cannot be opened.
    ReleaseBackgroundPicture(picture);
    if (!path) return 0;
    FILE* file = FileOpen(path, "rb");
    if (!file) return 0;
    int result = 0;
    // The length comes from seeking to the end. A failed seek or a short read leaves the result at
    // 0.
    if (std::fseek(file, 0, SEEK_END) == 0) {
        long length = std::ftell(file);
        if (length > 0 && length <= kMaxPictureFile && std::fseek(file, 0, SEEK_SET) == 0) {
            std::vector<uint8_t> bytes(static_cast<size_t>(length));
            if (std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size())
                result = LoadPictureFromMemory(bytes.data(), bytes.size(), picture);
        }
    }
    // Once the file has been opened, it is closed on every path.
    std::fclose(file);
    return result;
}

bool RenderBackgroundPicture(HDC dc, const RECT& rect, const Picture* picture) {
    if (!dc || !picture) return false;
    return PictureRender(picture, dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
}

void ReleaseBackgroundPicture(Picture** picture) {
    if (!picture || !*picture) return;
    PictureRelease(*picture);
    *picture = nullptr;
}

void IdlePaint(ControlState* s) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(s->window, &ps);
    if (!dc) return;
    RECT client{};
    GetClientRect(s->window, &client);
    if (s->videoOn.load()) {
        // The previous brush is selected back into the context so it is not left holding the stock
        // brush.
        HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
        Rectangle(dc, client.left, client.top, client.right, client.bottom);
        SelectObject(dc, oldBrush);
        SetTextColor(dc, 0xFFFFFF);
        SetTextAlign(dc, TA_CENTER | TA_BASELINE);
        SetBkMode(dc, TRANSPARENT);
        char status[kStatusTextSize];
        StatusTextGet(s, status, sizeof status);
        TextOutA(dc, (client.left + client.right) / 2, (client.top + client.bottom) / 2, status, -1);
    } else if (s->backgroundPicture) {
        RenderBackgroundPicture(dc, client, s->backgroundPicture);
    }
    EndPaint(s->window, &ps);
}
