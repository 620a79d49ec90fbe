// A started control (headless window) against kv2cam in this process: the live picture reaches
// the window stretched and adjusted by the default picture settings, and the camera's text
// items appear at their places, each shown or hidden by the ShowText flags.
#include <gtest/gtest.h>

#include "support/files_root.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control/ckv2.h"
#include "platform/gdi.h"
#include "platform/ui.h"
#include "sim/sim_camera.h"
#include "state/settings_table.h"
#include "picture/filters.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Every control of this program keeps its files in a folder of its own, never in the user's.
const auto* const kFilesRoot = ::testing::AddGlobalTestEnvironment(new FilesRootEnvironment("kv2_e2e_display"));

constexpr int kPictureWidth = 320, kPictureHeight = 240;  // shown twice as large
constexpr int kWindowWidth = 640, kWindowHeight = 480;

// The last finished picture of a window, as its viewer shows it (0x00RRGGBB, rows top-down).
struct Shot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint64_t generation = 0;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    // Pixels of exactly this colour in [x0, x1) x [y0, y1).
    int Count(uint32_t rgb, int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += At(x, y) == rgb;
        return n;
    }
};

Shot Take(HWND window) {
    Shot shot;
    std::shared_ptr<Surface> s = UiWindowSurface(window);
    std::lock_guard lock(s->lock);
    shot.width = s->width;
    shot.height = s->height;
    shot.pixels = s->presented;
    shot.generation = s->presentedGeneration;
    return shot;
}

// The next picture finished after this call.
Shot NextShot(HWND window, std::chrono::milliseconds limit = 5000ms) {
    const uint64_t seen = Take(window).generation;
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        Shot shot = Take(window);
        if (shot.generation > seen + 1) return shot;  // one full paint after the call
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

uint32_t Rgb(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

// A bar colour of the test pattern (red, green, blue) as the default picture settings show it.
uint32_t Adjusted(uint8_t r, uint8_t g, uint8_t b) {
    uint8_t pixel[3] = {b, g, r};
    uint8_t* rows[1] = {pixel};
    FilterSaturation(rows, 1, 1, 65);
    FilterBrightnessContrast(rows, 1, 1, 45, 60);
    return (uint32_t{pixel[2]} << 16) | (uint32_t{pixel[1]} << 8) | pixel[0];
}

bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift = 0; shift <= 16; shift += 8) {
        int d = static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

class DisplayE2e : public ::testing::Test {
protected:
    void SetUp() override {
        SimOptions options;
        options.port = 0;
        options.quiet = true;
        options.width = kPictureWidth;
        options.height = kPictureHeight;
        options.fps = 15;
        options.quality = 95;
        std::string error;
        camera_ = SimCameraStart(options, &error);
        ASSERT_NE(camera_, nullptr) << error;

        IKV2* k = nullptr;
        ASSERT_EQ(CKV2::Create(IID_IKV2, reinterpret_cast<void**>(&k)), S_OK);
        control_ = static_cast<CKV2*>(k);
        RECT r{0, 0, kWindowWidth, kWindowHeight};
        control_->InPlaceActivate(nullptr, &r);
        Text(&CKV2::put_IP, "127.0.0.1");
        control_->put_Port(SimCameraPort(camera_));
        Text(&CKV2::put_webcamID, "cam1");
        control_->put_video_on(1);
        control_->Start();
    }
    void TearDown() override {
        if (control_) {
            control_->Stop();
            control_->InPlaceDeactivate();
            control_->Release();
        }
        SimCameraStop(camera_);
    }
    void Text(HRESULT (CKV2::*put)(BSTR), const char* value) {
        BSTR b = BstrFromUtf8(value);
        (control_->*put)(b);
        SysFreeString(b);
    }
    HWND Window() { return control_->State().window; }

    SimCamera* camera_ = nullptr;
    CKV2* control_ = nullptr;
};

TEST_F(DisplayE2e, LivePicturesStretchedAndAdjusted) {
    Shot shot = NextShot(Window(), 10000ms);
    ASSERT_EQ(shot.width, kWindowWidth);
    ASSERT_EQ(shot.height, kWindowHeight);
    // The colour bars fill the upper two thirds of the pattern, eight across; at picture row
    // 130 neither the dial (above 120) nor the moving box (from 140) covers them, and the
    // overlay text is elsewhere. Picture (x, 130) shows at window (2x, 260).
    const struct {
        const char* name;
        uint8_t r, g, b;
    } bars[8] = {{"white", 235, 235, 235},  {"yellow", 235, 235, 16}, {"cyan", 16, 235, 235}, {"green", 16, 235, 16},
                 {"magenta", 235, 16, 235}, {"red", 235, 16, 16},     {"blue", 16, 16, 235},  {"black", 16, 16, 16}};
    for (int bar = 0; bar < 8; ++bar) {
        const uint32_t expected = Adjusted(bars[bar].r, bars[bar].g, bars[bar].b);
        for (int dx : {-12, 0, 12}) {
            const int x = 2 * (bar * kPictureWidth / 8 + kPictureWidth / 16) + dx;
            EXPECT_TRUE(Near(shot.At(x, 260), expected, 14))
                << bars[bar].name << " bar at " << x << ": shown " << std::hex << shot.At(x, 260) << " expected "
                << expected;
        }
    }
    // The grey ramp of the lower third runs from black on the left to white on the right.
    const uint32_t left = shot.At(4, 2 * 225) & 255, right = shot.At(kWindowWidth - 4, 2 * 225) & 255;
    EXPECT_LT(left, 40u);
    EXPECT_GT(right, 215u);
    // The pictures are live: later ones keep coming.
    EXPECT_GT(NextShot(Window()).generation, shot.generation);
}

// The four items kv2cam sends: the clock (line 0, left, green), the camera name (line 0,
// right, yellow), "LAN ok" (line 4, left, white) and "MD on" (line 4, right, red).
TEST_F(DisplayE2e, TextItemsFollowTheShowTextFlags) {
    const uint32_t green = Rgb(0x00FF00), yellow = Rgb(0x00FFFF), white = Rgb(0xFFFFFF), red = Rgb(0x0000FF);
    ASSERT_TRUE(NextShot(Window(), 10000ms).width == kWindowWidth);
    // Brightness 30 with contrast 50 lowers every byte by 20: no picture pixel keeps a 255,
    // so the pure colours of the items can only come from their text.
    ControlState& s = control_->State();
    SettingsValueSet(SettingsFind(&s, "brightness", 10), 30);
    SettingsValueSet(SettingsFind(&s, "contrast", 10), 50);
    HDC dc = GetDC(Window());
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    ReleaseDC(Window(), dc);
    const int line = metrics.tmHeight > 0 ? metrics.tmHeight : 16;
    struct Region {
        uint32_t colour;
        int x0, y0, x1, y1;
    };
    const Region clock{green, 0, 0, kWindowWidth / 2, line + 2};
    const Region name{yellow, kWindowWidth / 2, 0, kWindowWidth, line + 2};
    const Region lan{white, 0, 4 * line - 2, kWindowWidth / 2, 5 * line + 2};
    const Region md{red, kWindowWidth / 2, 4 * line - 2, kWindowWidth, 5 * line + 2};
    struct Case {
        uint8_t showText;
        bool clock, name, lan, md;
    } cases[] = {
        {0x00, true, false, false, false},  // left items without a filter word always show
        {0x01, true, true, false, true},    // right items
        {0x02, true, false, true, false},   // "LAN" items
        {0x1F, true, true, true, true},     // everything but the outline
    };
    auto inked = [](const Shot& s, const Region& r) { return s.Count(r.colour, r.x0, r.y0, r.x1, r.y1) >= 8; };
    for (const Case& c : cases) {
        control_->put_ShowText(c.showText);
        NextShot(Window());  // a paint that may have begun before the change
        const Shot shot = NextShot(Window());
        ASSERT_EQ(shot.width, kWindowWidth) << "no picture for flags " << int(c.showText);
        EXPECT_EQ(inked(shot, clock), c.clock) << "clock, flags " << int(c.showText);
        EXPECT_EQ(inked(shot, name), c.name) << "name, flags " << int(c.showText);
        EXPECT_EQ(inked(shot, lan), c.lan) << "LAN item, flags " << int(c.showText);
        EXPECT_EQ(inked(shot, md), c.md) << "MD item, flags " << int(c.showText);
    }
    // The outline draws white around the items: the clock's region gains white pixels.
    control_->put_ShowText(0x00);
    NextShot(Window());
    const int plain = NextShot(Window()).Count(white, clock.x0, clock.y0, clock.x1, clock.y1);
    control_->put_ShowText(0x20);
    NextShot(Window());
    const int outlined = NextShot(Window()).Count(white, clock.x0, clock.y0, clock.x1, clock.y1);
    EXPECT_GT(outlined, plain + 20);
}

}  // namespace
