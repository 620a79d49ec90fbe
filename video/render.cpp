// The paint routine. One painter per control draws at a time (the entry gate); the front
// display buffer is never written while it is the front one, so it is read without a lock.
#include "video/render.h"

#include <atomic>

#include <cstdio>
#include <cstring>

#include "motion/motion_alarm.h"
#include "motion/motion_area.h"
#include "platform/ui/gdi.h"
#include "platform/ui/status_observer.h"
#include "platform/ui/ui.h"
#include "snapshot/snapshot.h"
#include "state/control_state.h"
#include "state/view_state.h"
#include "video/idle_picture.h"
#include "video/render_overlay.h"

namespace {

// What a paint reads of the front buffer, checked once: a header from a hostile frame could
// otherwise make the stretch read past the picture.
struct FrontPicture {
    BITMAPINFOHEADER info{};
    const uint8_t* pixels = nullptr;
    const uint8_t* cameraInfo = nullptr;
    uint32_t payloadLength = 0;
    int width = 0, height = 0;
    bool drawable = false;
};

FrontPicture ReadFront(ControlState* s) {
    FrontPicture f;
    const int index = s->display->current.load() & 1;
    const BitmapInfoHeader& h = s->display->bitmap[index].info;
    f.width = h.width;
    f.height = h.height;
    f.info.biSize = 40;
    f.info.biWidth = h.width;
    f.info.biHeight = h.height;
    f.info.biPlanes = 1;
    f.info.biBitCount = 24;
    f.pixels = s->display->buffers[index];
    f.cameraInfo = s->display->cameraInfo[index];
    f.payloadLength = s->display->frameRecord[index].payloadLength;
    f.drawable = h.bitCount == 24 && h.width > 0 && h.height > 0 && h.width <= kMaxPictureWidth &&
                 h.height <= kMaxPictureHeight && int64_t{h.width} * h.height * 3 <= kDisplayBufferSize;
    return f;
}

void DrawPicture(HDC dc, const FrontPicture& f, const RECT& r, uint32_t rop) {
    if (!f.drawable) return;
    StretchDIBits(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, 0, 0, f.width, f.height, f.pixels, &f.info,
                  DIB_RGB_COLORS, rop);
}

void DrawZoomed(HDC dc, const FrontPicture& f, const RECT& r, const RECT& selection, uint32_t rop) {
    if (!f.drawable) return;
    ZoomSource z = ZoomSourceFromSelection(selection, r, f.width, f.height);
    // The band is kept inside the window, but its left and top edges are where the button went
    // down, which a captured drag may have put outside.
    if (!ZoomSourceClip(&z, f.width, f.height)) return;
    StretchDIBits(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, z.x, z.y, z.width, z.height, f.pixels,
                  &f.info, DIB_RGB_COLORS, rop);
}

// The camera reports its regions in picture coordinates; they are drawn where that part of
// the picture is shown.
void DrawMotionRegions(HDC dc, const FrontPicture& f, const RECT& r) {
    const uint8_t* info = f.cameraInfo;
    for (int k = 0; k < 4; ++k) {
        const uint8_t* region = info + 136 + 10 * k;
        if (region[0] == 0) continue;
        auto u16 = [&](int at) { return static_cast<int>(region[at] | (region[at + 1] << 8)); };
        const POINT topLeft = PictureToWindow(u16(2), u16(4), r, f.width, f.height);
        const POINT bottomRight = PictureToWindow(u16(6), u16(8), r, f.width, f.height);
        const int left = topLeft.x, top = topLeft.y, right = bottomRight.x, bottom = bottomRight.y;
        const int colour = region[1];
        HPEN pen = nullptr;
        HGDIOBJ old = nullptr;
        if (colour <= 6) {
            pen = CreatePen(PS_SOLID, 0, kCameraColours[colour]);
            if (pen) old = SelectObject(dc, pen);  // without a pen the one selected draws
        }
        MoveToEx(dc, left, top, nullptr);
        LineTo(dc, right, top);
        MoveToEx(dc, right, top, nullptr);
        LineTo(dc, right, bottom);
        MoveToEx(dc, right, bottom, nullptr);
        LineTo(dc, left, bottom);
        MoveToEx(dc, left, bottom, nullptr);
        LineTo(dc, left, top);
        if (pen) {
            SelectObject(dc, old);
            DeleteObject(pen);
        }
    }
}

// The font of the camera's text items in window r: null when the context's own font is the
// one (a 640 x 480 window) or no font can be had (the items are then drawn in that one).
HFONT ItemFontFor(HDC dc, const RECT& r) {
    TEXTMETRICA tm{};
    if (!GetTextMetricsA(dc, &tm)) return nullptr;
    const int em = tm.tmHeight - tm.tmInternalLeading;
    const int scaled = TextItemEmPixels(em, r);
    if (scaled == em) return nullptr;
    return CreateFontA(-scaled, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "MS Shell Dlg");
}

// The renderer's entry gate: serialises the painters' entry, process-wide. Alive for the
// whole process, since a paint may come after the last Stop.
CRITICAL_SECTION renderGateLock;

void EnterGate(VideoView* view) {
    EnterCriticalSection(&renderGateLock);
    ++view->paintCounter;
    while (view->paintCounter.load() > 1) Sleep(30);
    LeaveCriticalSection(&renderGateLock);
}

// What one paint takes from the view, and what it leaves for the paint's end to carry out.
struct PaintStep {
    bool zoomed = false;
    RECT selection{};
    int motionArea = 0;       // 1..4: define this area from the selection
    RECT area{};              // that selection in picture coordinates
    bool band = false;        // draw the rubber band (the selection, corrected)
    bool regions = false;     // draw the camera's motion regions
    bool snapshot = false;    // the snapshot request was set when the paint began
    bool alarm = false;       // the camera reported motion: show and keep the alarm picture
};

// Moves the view one step, under the view's lock: a completed motion-area selection is
// taken (once, for pictures wider than 160) and a completed zoom selection becomes the
// zoomed view from the next paint on.
PaintStep TakeViewStep(ControlState* s, VideoView* view, const FrontPicture& front, const RECT& r) {
    PaintStep step;
    std::lock_guard lock(view->lock);
    const int32_t mode = s->viewMode.load();
    step.selection = view->selection;
    if (mode == kViewModeZoomed) {
        step.zoomed = true;
        return step;
    }
    if (mode >= kViewModeDefineArea1 && mode <= kViewModeDefineArea1 + 3 && front.width > 160) {
        step.motionArea = mode - kViewModeCompleted - kViewModeMotionArea1 + 1;
        step.area = SelectionToPicture(view->selection, r, front.width, front.height);
        s->viewMode = kViewModeNormal;  // also when no command slot is free: the request is not kept
    }
    const int32_t flag = s->viewFlag.load();
    if (flag >= kViewFlagDragging) {
        CorrectSelection(&view->selection, r);
        step.selection = view->selection;
        step.band = true;
    }
    if (flag == kViewFlagCompleted) {
        s->viewFlag = kViewFlagIdle;
        s->viewMode = s->viewMode.load() + kViewModeCompleted;
    }
    step.regions = s->viewFlag.load() == kViewFlagIdle;
    return step;
}

// Draws the picture, the selection or zoomed view, the overlays and the text items.
void DrawFrame(ControlState* s, HDC dc, bool windowPaint, const FrontPicture& front, const RECT& r,
               const PaintStep& step, uint32_t rop) {
    if (step.zoomed) {
        DrawZoomed(dc, front, r, step.selection, rop);
    } else {
        DrawPicture(dc, front, r, rop);
        if (step.band) {
            int oldMix = SetROP2(dc, R2_NOT);
            HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
            Rectangle(dc, step.selection.left, step.selection.top, step.selection.right, step.selection.bottom);
            SelectObject(dc, oldBrush);
            SetROP2(dc, oldMix);
        }
        if (step.regions && front.drawable) DrawMotionRegions(dc, front, r);
    }

    char status[kStatusTextSize];
    StatusTextGet(s, status, sizeof status);
    char line[kStatusTextSize + 48];
    if (s->stopping.load() == 1) {
        std::snprintf(line, sizeof line, "permission deny");
    } else {
        const int shownHeight = front.height == 112 ? 120 : front.height;
        std::snprintf(line, sizeof line, "%s %d %d %d", status, front.width, shownHeight,
                      static_cast<int>(front.payloadLength));
    }

    if (step.alarm) DrawPicture(dc, front, r, NOTSRCCOPY);

    // Scripts change the overlay flags while both painters read them.
    uint8_t flags[6];
    for (int i = 0; i < 6; ++i) flags[i] = s->showText[i].load(std::memory_order_relaxed);
    const bool outline = flags[kOutline] != 0;
    if (!windowPaint && flags[kStatusLine]) DrawOutlinedText(dc, outline, line, r, DT_BOTTOM | DT_SINGLELINE);
    // The camera lays its items out for a 640 x 480 window: in another size they are drawn
    // in proportion, so that a grid cell shows the whole date where the picture shows it.
    HFONT itemFont = ItemFontFor(dc, r);
    HGDIOBJ oldFont = itemFont ? SelectObject(dc, itemFont) : nullptr;
    for (int k = 0; k < 4; ++k) {
        TextItemLayout item;
        const uint8_t* raw = front.cameraInfo + 34 * k;
        if (raw[0] == 0) continue;
        bool draw = TextItemPrepare(raw, flags, &item);
        if (item.setColour) SetTextColor(dc, item.colour);
        if (draw) DrawOutlinedText(dc, outline, item.text, r, item.format);
    }
    if (itemFont) {
        SelectObject(dc, oldFont);
        DeleteObject(itemFont);
    }
}

// Carries out what waited for this paint: the motion-area definition, the snapshot and the
// alarm picture. One painter per control runs this at a time (the entry gate).
void CarryOutPending(ControlState* s, const PaintStep& step) {
    if (step.motionArea != 0) {
        // The renderer does not look at the outcome: a dropped definition is not kept.
        MotionAreaDefine(s, step.motionArea, step.area.left, step.area.top, step.area.right, step.area.bottom);
    }
    if (step.snapshot) SaveSnapshot(s);
    if (step.alarm) {
        MotionAlarmSnapshot(s);
        s->motionAlarm = 0;
    }
}

void Paint(ControlState* s, bool windowPaint, HDC threadDc) {
    VideoView* view = VideoViewOf(s);
    EnterGate(view);

    PAINTSTRUCT ps{};
    HDC dc = windowPaint ? BeginPaint(s->window, &ps) : threadDc;
    if (!dc) {
        --view->paintCounter;
        return;
    }
    SetTextColor(dc, 0xFF0000);
    SetBkMode(dc, TRANSPARENT);
    SetStretchBltMode(dc, COLORONCOLOR);

    // The status-text rectangle belongs to the decode thread, which refreshes it before each
    // frame; a window paint takes the client rectangle itself (the same value) instead of
    // reading a field another thread writes.
    RECT r{};
    if (windowPaint) {
        GetClientRect(s->window, &r);
    } else {
        const RECT& sr = s->statusRect;
        if (sr.left == 0 && sr.top == 0 && sr.right == 0 && sr.bottom == 0) GetClientRect(s->window, &s->statusRect);
        r = s->statusRect;
    }

    const bool snapshot = s->snapshotRequest.load() == 1;
    const FrontPicture front = ReadFront(s);
    PaintStep step = TakeViewStep(s, view, front, r);
    step.snapshot = snapshot;
    step.alarm = s->motionAlarm.load() == 1;
    DrawFrame(s, dc, windowPaint, front, r, step, snapshot ? NOTSRCCOPY : SRCCOPY);
    CarryOutPending(s, step);

    if (windowPaint) EndPaint(s->window, &ps);
    else GdiFlush(dc);  // the thread keeps its context: show this picture now
    --view->paintCounter;
}

}  // namespace

void RenderThreadPaint(ControlState* state, HDC threadDc, uint64_t frameArrivedUs) {
    if (!state) return;
    Paint(state, false, threadDc);
    int delayUs = -1;
    if (frameArrivedUs != 0) {
        const uint64_t now = MonotonicMicroseconds();
        const uint64_t delay = now > frameArrivedUs ? now - frameArrivedUs : 0;
        delayUs = delay > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(delay);
    }
    PublishFramePainted(state->window, delayUs);
}

void RenderWindowPaint(ControlState* state) {
    if (state) Paint(state, true, nullptr);
}

int RenderPaintDispatch(ControlState* state) {
    if (!state) return 0;
    if (state->currentFrameSlot.load() != nullptr) RenderWindowPaint(state);
    else IdlePaint(state);
    return 0;
}

void RequestRepaint(ControlState* state) {
    if (state && state->window) InvalidateRect(state->window, nullptr, true);
}
