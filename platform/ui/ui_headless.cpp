// The headless back-end: windows live in memory only. The window thread serves posted
// messages and repaint requests while it runs UiRunFor; tests call UpdateWindow themselves.
// Popup menus return the injected choice, or are cancelled. Controls keep their values in the
// window record; what a test does to them is delivered as the event a screen would report.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/ui/ui_backend.h"

namespace {

struct HeadlessBackend final : UiBackend {
    std::atomic<bool> quit{false};
    // Set by any thread that posts or asks for a repaint; the loop sleeps until then, so an
    // idle window thread costs no wake-ups.
    std::mutex wakeLock;
    std::condition_variable wakeUp;
    bool workWaiting = false;  // under wakeLock

    void Wake() {
        {
            std::lock_guard lock(wakeLock);
            workWaiting = true;
        }
        wakeUp.notify_one();
    }
    // Waits until work was announced, the deadline passed or the loop should quit.
    void WaitForWork(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(wakeLock);
        wakeUp.wait_until(lock, deadline, [this] { return workWaiting || quit.load(); });
        workWaiting = false;
    }
    void Serve() {
        UiDrainPosted();
        for (Window* w : UiTopLevelWindows()) UiUpdateTree(w);
    }

    bool IsScreen() const override { return false; }
    void WindowCreated(Window*) override {}
    void WindowDestroying(Window*) override {}
    void Show(Window*, bool) override {}
    void ControlChanged(Window*) override {}
    void UserAction(Window*, const UiControlEvent& action) override { UiDeliverControlEvent(action); }
    void RepaintPosted(Window*) override { Wake(); }
    void PostsPending() override { Wake(); }
    POINT Origin(Window*) override { return {0, 0}; }
    uint32_t TrackPopup(Menu*, int, int, Window*) override { return 0; }

    bool RunFor(double seconds) override {
        using Clock = std::chrono::steady_clock;
        // A negative time runs until Quit; the wait still ends now and then, as a guard.
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
        Serve();
        while (!quit && (seconds < 0 || Clock::now() < end)) {
            WaitForWork(seconds < 0 ? Clock::now() + std::chrono::seconds(1) : end);
            Serve();
        }
        return !quit;
    }

    bool ModalTurn(Window*) override {
        UiDrainPosted();
        for (Window* w : UiTopLevelWindows()) UiUpdateTree(w);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a script that waits does not spin
        return !quit;
    }

    void Quit() override {
        quit = true;
        Wake();
    }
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
