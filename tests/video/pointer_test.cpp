// Pointer input through the window routing: selections, zoom, snapshot clicks, the popup.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/files.h"
#include "screen_fixture.h"
#include "state/state_text.h"
#include "state/view_state.h"
#include "video/pointer.h"

namespace {

// The state both window procedures route to; SetUp sets it because their signatures carry no state
// pointer.
ControlState* current = nullptr;

// The control's own window: mouse goes to the pointer code.
LRESULT OwnProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Every message to the parent goes to the pointer code, and 0 is returned for all of them.
    PointerMessage(current, window, message, wParam, lParam);
    return 0;
}
// The "Static" child: commands from the popup.
LRESULT StaticProc(HWND, UINT message, WPARAM wParam, LPARAM) {
    // Popup command 212 toggles zoom, and commands 224 to 227 select motion areas 1 to 4 (the id
    // minus 223).
    if (message == WM_COMMAND) {
        if (LOWORD(wParam) == 212) ZoomToggle(current);
        if (LOWORD(wParam) >= 224 && LOWORD(wParam) <= 227) SelectMotionArea(current, LOWORD(wParam) - 223);
    }
    return 0;
}

// Replaces the fixture's window with a "Static" child of a new "KV2Control" window. Popup commands
// reach StaticProc, and the tests expect mouse capture to land on `own`.
struct PointerFixture : ::testing::Test {
    ScreenFixture f;
    HWND own = nullptr;
    void SetUp() override {
        current = f.state.get();
        own = CreateWindowA("KV2Control", nullptr, 0, 0, 640, 480, OwnProc, nullptr);
        // The original window goes first, so from here on f.window and state->window both name the
        // child.
        DestroyWindow(f.window);
        f.window = CreateWindowA("Static", own, 0, 0, 640, 480, StaticProc, nullptr);
        f.state->window = f.window;
        f.state->videoOn = 1;
        // The popup is submenu 0 of menu 210, and ZoomChecked reads item 212's check mark from it.
        // TearDown destroys only the loaded menu.
        f.state->loadedMenu = LoadMenuA(210);
        f.state->popupMenu = GetSubMenu(f.state->loadedMenu, 0);
    }
    void TearDown() override {
        DestroyMenu(f.state->loadedMenu);
        DestroyWindow(own);
        f.window = nullptr;
    }
    // Press, one move with the button held, and release at the end point make a complete
    // rubber-band gesture.
    void Drag(int x0, int y0, int x1, int y1) {
        UiInjectMouse(f.window, WM_LBUTTONDOWN, MK_LBUTTON, x0, y0);
        UiInjectMouse(f.window, WM_MOUSEMOVE, MK_LBUTTON, x1, y1);
        UiInjectMouse(f.window, WM_LBUTTONUP, 0, x1, y1);
    }
    int32_t Mode() { return f.state->viewMode.load(); }
    int32_t Flag() { return f.state->viewFlag.load(); }
    bool ZoomChecked() { return GetMenuState(f.state->popupMenu, 212, MF_BYCOMMAND) & MF_CHECKED; }
};

TEST_F(PointerFixture, ZoomSelectionsAreAcceptedOnlyWhenLargeAndForward) {
    // Arming zoom sets mode 1 and flag 1 and checks the menu item.
    ZoomToggle(f.state.get());
    EXPECT_EQ(Mode(), 1);
    EXPECT_EQ(Flag(), 1);
    EXPECT_TRUE(ZoomChecked());
    // A selection only 10 wide, or one drawn backwards, is dropped while zoom stays armed (flag
    // 1).
    Drag(100, 100, 110, 300);  // 10 wide: discarded, still armed
    EXPECT_EQ(Flag(), 1);
    Drag(300, 250, 100, 100);  // backwards: discarded
    EXPECT_EQ(Flag(), 1);
    // The dropped drags still released the capture.
    EXPECT_EQ(GetCapture(), nullptr);
    Drag(100, 100, 300, 250);
    // Flag 3 marks a finished selection. The paint turns it into mode 1001 and clears the flag.
    EXPECT_EQ(Flag(), 3);
    RenderWindowPaint(f.state.get());
    EXPECT_EQ(Mode(), 1001);
    Drag(10, 10, 200, 200);  // zoomed: a drag starts nothing
    EXPECT_EQ(Mode(), 1001);
    EXPECT_EQ(Flag(), 0);
    // A second toggle leaves zoom altogether: mode 0 and the item unchecked.
    ZoomToggle(f.state.get());
    EXPECT_EQ(Mode(), 0);
    EXPECT_FALSE(ZoomChecked());
}

// Motion-area selections have no minimum size: a 2 x 2 drag finishes with flag 3 and keeps its raw
// corners.
TEST_F(PointerFixture, MotionAreaAcceptsSmallSelectionsAndZoomToggleSwitchesItOff) {
    SelectMotionArea(f.state.get(), 1);
    Drag(50, 50, 52, 52);
    EXPECT_EQ(Flag(), 3);
    RECT sel = VideoViewOf(f.state.get())->selection;
    EXPECT_EQ(sel.left, 50);
    EXPECT_EQ(sel.bottom, 52);
    // Toggling zoom while an area selection is armed clears mode and flag and leaves the item
    // unchecked, instead of starting a zoom.
    SelectMotionArea(f.state.get(), 2);
    ZoomToggle(f.state.get());
    EXPECT_EQ(Mode(), 0);
    EXPECT_EQ(Flag(), 0);
    EXPECT_FALSE(ZoomChecked());
}

// During a captured drag, a move to -20, -5 arrives as a value above 60000. The next paint's
// correction sets it to one past the start: 100 → 101 for both right and bottom.
TEST_F(PointerFixture, DragLeftOfTheWindowArrivesAbove60000AndIsCorrected) {
    SelectMotionArea(f.state.get(), 1);
    UiInjectMouse(f.window, WM_LBUTTONDOWN, MK_LBUTTON, 100, 100);
    EXPECT_EQ(GetCapture(), own);
    UiInjectMouse(f.window, WM_MOUSEMOVE, MK_LBUTTON, -20, -5);
    EXPECT_GT(VideoViewOf(f.state.get())->selection.right, 60000);
    RenderWindowPaint(f.state.get());
    EXPECT_EQ(VideoViewOf(f.state.get())->selection.right, 101);
    EXPECT_EQ(VideoViewOf(f.state.get())->selection.bottom, 101);
    UiInjectMouse(f.window, WM_LBUTTONUP, 0, -20, -5);
    EXPECT_EQ(GetCapture(), nullptr);
}

// A Ctrl+Shift click sets both snapshotRequest and snapshotSecond to 1. A Ctrl click while that
// request is pending changes neither. The click also asks for a repaint with erase.
TEST_F(PointerFixture, SnapshotClicksAskOnceAndKeepThePendingOne) {
    UiInjectMouse(f.window, WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL | MK_SHIFT, 5, 5);
    EXPECT_EQ(f.state->snapshotRequest.load(), 1);
    EXPECT_EQ(f.state->snapshotSecond.load(), 1);
    UiInjectMouse(f.window, WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, 5, 5);  // pending: ignored
    EXPECT_EQ(f.state->snapshotSecond.load(), 1);
    EXPECT_GT(UiPendingRepaints(f.window), 0);
    EXPECT_TRUE(UiEraseRequested(f.window));
}

// Shift with a right click shows no popup. The queued choice 212 is taken by the next popup, which
// opens at the click point owned by the child and toggles zoom through StaticProc. While stopping,
// no popup opens.
TEST_F(PointerFixture, RightClickShowsThePopupAndItsChoiceReachesTheChild) {
    const int before = UiLastPopup().count;
    UiInjectMouse(f.window, WM_RBUTTONDOWN, MK_RBUTTON | MK_SHIFT, 30, 40);  // with Shift: no menu
    EXPECT_EQ(UiLastPopup().count, before);
    UiInjectMenuChoice(212);
    UiInjectMouse(f.window, WM_RBUTTONDOWN, MK_RBUTTON, 30, 40);
    EXPECT_EQ(UiLastPopup().count, before + 1);
    EXPECT_EQ(UiLastPopup().x, 30);
    EXPECT_EQ(UiLastPopup().y, 40);
    EXPECT_EQ(UiLastPopup().owner, f.window);
    EXPECT_EQ(Mode(), 1);
    EXPECT_TRUE(ZoomChecked());
    f.state->stopping = 1;
    UiInjectMouse(f.window, WM_RBUTTONDOWN, MK_RBUTTON, 30, 40);
    EXPECT_EQ(UiLastPopup().count, before + 1);
}

// Collects every argument vector the launch hook receives. The hooks return true so each launch
// counts as done.
std::vector<std::vector<std::string>> launched;

TEST_F(PointerFixture, ClickWithVideoOffOpensTheBackgroundPicture) {
    // MapPath places the drive paths below this scratch root.
    setenv("KV2_ROOT", "/tmp/kv2-pointer-test", 1);
    std::filesystem::create_directories(MapPath("c:\\tmp\\webcam"));
    std::ofstream(MapPath("c:\\tmp\\webcam\\empty.jpg")) << "picture";
    UiSetLaunchHookForTesting([](const std::vector<std::string>& a) {
        launched.push_back(a);
        return true;
    });
    f.state->videoOn = 0;
    SelectMotionArea(f.state.get(), 1);
    // With video off, the click opens the picture file created above with xdg-open and its mapped
    // path.
    UiInjectMouse(f.window, WM_LBUTTONDOWN, MK_LBUTTON, 5, 5);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], (std::vector<std::string>{"xdg-open", MapPath("c:\\tmp\\webcam\\empty.jpg")}));
    // The flag stays 1 from SelectMotionArea because no selection began.
    EXPECT_EQ(Flag(), 1);  // no selection started
    // The hook and the record are reset so later tests see neither.
    UiSetLaunchHookForTesting(nullptr);
    launched.clear();
}

// A page may set any text as the background picture: only an existing file is opened.
TEST_F(PointerFixture, ClickLaunchesNothingButAnExistingPictureFile) {
    setenv("KV2_ROOT", "/tmp/kv2-pointer-test", 1);
    // A folder with a picture's name, so that existence alone is not enough to be opened.
    std::filesystem::create_directories(MapPath("c:\\tmp\\webcam\\folder.jpg"));
    UiSetLaunchHookForTesting([](const std::vector<std::string>& a) {
        launched.push_back(a);
        return true;
    });
    f.state->videoOn = 0;
    // Each text is either not a local path, starts like an option, is relative, names a missing
    // file or names the folder; none may launch anything.
    for (const char* path : {"http://example.invalid/x.jpg", "javascript:alert(1)", "--help", "-x c:\\tmp\\a.jpg",
                             "relative.jpg", "c:\\tmp\\webcam\\missing.jpg", "c:\\tmp\\webcam\\folder.jpg",
                             "file:///etc/passwd"}) {
        SCOPED_TRACE(path);
        TextFieldSet(f.state->backgroundPath, sizeof f.state->backgroundPath, path);
        UiInjectMouse(f.window, WM_LBUTTONDOWN, MK_LBUTTON, 5, 5);
        EXPECT_TRUE(launched.empty());
    }
    UiSetLaunchHookForTesting(nullptr);
}

}  // namespace
