// The headless back-end: windows live in memory only. The window thread serves posted
// messages and repaint requests while it runs UiRunFor; tests call UpdateWindow themselves.
// Popup menus return the injected choice, or are cancelled. Controls keep their values in the
// window record; what a test does to them is delivered as the event a screen would report.
#include <chrono>
#include <thread>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/ui_backend.h"

namespace {

struct HeadlessBackend final : UiBackend {
    std::atomic<bool> quit{false};

    bool IsScreen() const override { return false; }
    void WindowCreated(Window*) override {}
    void WindowDestroying(Window*) override {}
    void Show(Window*, bool) override {}
    void ControlChanged(Window*) override {}
    void UserAction(Window*, const UiControlEvent& action) override { UiDeliverControlEvent(action); }
    void RepaintPosted(Window*) override {}
    void PostsPending() override {}  // RunFor drains on its next turn
    POINT Origin(Window*) override { return {0, 0}; }
    uint32_t TrackPopup(Menu*, int, int, Window*) override { return 0; }

    bool RunFor(double seconds) override {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!quit && (seconds < 0 || std::chrono::steady_clock::now() < end)) {
            UiDrainPosted();
            for (Window* w : UiTopLevelWindows()) UiUpdateTree(w);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        UiDrainPosted();
        for (Window* w : UiTopLevelWindows()) UiUpdateTree(w);
        return !quit;
    }

    bool ModalTurn(Window*) override {
        UiDrainPosted();
        for (Window* w : UiTopLevelWindows()) UiUpdateTree(w);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a script that waits does not spin
        return !quit;
    }

    void Quit() override { quit = true; }
    void DialogsEnded() override {}  // the dialog loop looks at its run on every turn
    void* MessageBoxOpen(Window*, const char*, const char*, UINT, DialogRun*) override { return nullptr; }
    void MessageBoxClose(void*) override {}

    bool SaveScreenshot(Window* window, const char* path) override {
        std::vector<uint32_t> pixels;
        int w = 0, h = 0;
        UiCompose(window, &pixels, &w, &h);
        return UiWritePng(pixels, w, h, path);
    }
};

}  // namespace

UiBackend* UiHeadlessBackend() {
    // Never destroyed: a worker may still post to the window thread while the process exits.
    static HeadlessBackend* backend = new HeadlessBackend;
    return backend;
}

bool UiWritePng(const std::vector<uint32_t>& pixels, int width, int height, const char* path) {
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * height) return false;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (!pixbuf) return false;
    guchar* data = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < height; ++y) {
        guchar* row = data + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            uint32_t p = pixels[static_cast<size_t>(y) * width + x];
            row[x * 3] = static_cast<guchar>(p >> 16);
            row[x * 3 + 1] = static_cast<guchar>(p >> 8);
            row[x * 3 + 2] = static_cast<guchar>(p);
        }
    }
    GError* error = nullptr;
    gboolean ok = gdk_pixbuf_save(pixbuf, path, "png", &error, nullptr);
    if (error) g_error_free(error);
    g_object_unref(pixbuf);
    return ok;
}
