// The page as a person uses it, on the headless window system: Add (the dialog filled in, the
// camera kept and opened in a new cell of a grid laid out again), a maximised window the grid
// follows, a double click that shows one camera alone and back, then Remove. The control is
// the built module, loaded as kv2view loads it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include "control/ikv2.h"
#include "host/add_camera_dialog.h"
#include "host/module_loader.h"
#include "host/viewer_page.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_controls.h"
#include "platform/ui/ui_dialog.h"
#include "platform/ui/ui_dialog_script.h"
#include "sim/sim_camera.h"

namespace {

std::string Contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

SimCamera* SmallCamera() {
    SimOptions o;
    o.port = 0;
    o.audioPort = 0;
    o.quiet = true;
    o.width = 320;
    o.height = 240;
    o.fps = 10;
    std::string error;
    SimCamera* camera = SimCameraStart(o, &error);
    EXPECT_NE(camera, nullptr) << error;
    return camera;
}

TEST(PageAsAPersonUsesIt, AddMaximiseDoubleClickRemove) {
    const char* dir = std::getenv("KV2_TEST_BIN_DIR");
    ASSERT_NE(dir, nullptr);
    std::string folder = ::testing::TempDir() + "page_XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    SimCamera* first = SmallCamera();
    SimCamera* added = SmallCamera();
    ASSERT_TRUE(first && added);
    const std::string firstAddress = "http://127.0.0.1:" + std::to_string(SimCameraPort(first)) + "/index.htm?Video=y&webcamID=b1";
    const std::string addedAddress = "http://127.0.0.1:" + std::to_string(SimCameraPort(added)) + "/index.htm?Video=y&webcamID=b2";

    std::string error;
    LoadedModule module = LoadClassFactory(std::string(dir) + "/host/libvistrel.so", CLSID_CKV2, &error);
    ASSERT_NE(module.factory, nullptr) << error;
    UiInit(nullptr);
    std::atomic<bool> interrupted{false};
    {
        ViewerPage page;
        page.interrupted = &interrupted;
        page.keptPath = folder + "/vistrel/cameras";
        ASSERT_TRUE(PageOpen(&page, module.factory, {firstAddress}));
        module.factory->Release();
        ASSERT_TRUE(PageCall(&page, page.cells[0].get(), "Start", false, {}));
        PageRunFor(&page, 0.5);

        // The person presses Add and fills in the dialog; the password is given apart, and
        // reading its field back gives dots, never the password.
        std::string reads;
        UiQueueDialogSteps({{UiDialogStep::Kind::Text, kAddName, 0, 0, false, "yard"},
                            {UiDialogStep::Kind::Text, kAddAddress, 0, 0, false, addedAddress},
                            {UiDialogStep::Kind::Text, kAddPassword, 0, 0, false, "hunter2"},
                            {UiDialogStep::Kind::Read, kAddPassword},
                            {UiDialogStep::Kind::Press, IDOK}},
                           [](bool, const std::string& line, void* context) { *static_cast<std::string*>(context) += line + "\n"; },
                           &reads);
        ASSERT_TRUE(UiClickControl(GetDlgItem(page.window, 1100)));
        PageRunFor(&page, 2);
        EXPECT_EQ(reads, std::to_string(kAddPassword) + ": ***\n");
        EXPECT_EQ(Contents(page.keptPath).find("yard=" + addedAddress + "&Pwd=hunter2\n") != std::string::npos, true)
            << Contents(page.keptPath);
        ASSERT_EQ(page.cells.size(), 2u);
        EXPECT_EQ(page.cells[0]->address, firstAddress);
        EXPECT_EQ(page.cells[1]->name, "yard");
        RECT second{};
        GetWindowRect(page.cells[1]->cell, &second);
        EXPECT_EQ(second.right - second.left, 320);  // two cameras share a grid of 320 x 240 cells
        for (auto& c : page.cells) {
            EXPECT_TRUE(c->started) << c->number;  // the running camera runs again, the new one too
            EXPECT_GT(c->arrived.load(), 3u) << c->number;
        }
        RECT client{};
        GetClientRect(page.window, &client);
        EXPECT_EQ(client.bottom, 240 + 20 + 90);  // the page took the size for two cameras

        // The person maximises the window: the grid follows, and the controls' pictures with it.
        UiInjectResize(page.window, 1280, 1000, true);
        PageRunFor(&page, 0.3);
        RECT r{};
        GetWindowRect(page.cells[1]->cell, &r);
        EXPECT_EQ(r.left, 640);
        EXPECT_EQ(r.right - r.left, 640);
        EXPECT_EQ(r.bottom - r.top, 910 - 20);
        GetClientRect(page.cells[1]->controlWindow, &r);
        EXPECT_EQ(r.right, 640);
        EXPECT_EQ(r.bottom, 890);
        GetWindowRect(GetDlgItem(page.window, 1101), &r);
        EXPECT_EQ(r.top, 910 + 2 * 30);  // Remove, on the bottom row

        // A double click on the first camera shows it alone; another brings the grid back.
        UiInjectMouse(page.cells[0]->controlWindow, WM_LBUTTONDOWN, MK_LBUTTON, 50, 50);
        UiInjectMouse(page.cells[0]->controlWindow, WM_LBUTTONUP, 0, 50, 50);
        UiInjectMouse(page.cells[0]->controlWindow, WM_LBUTTONDBLCLK, MK_LBUTTON, 50, 50);
        UiInjectMouse(page.cells[0]->controlWindow, WM_LBUTTONUP, 0, 50, 50);
        PageRunFor(&page, 0.3);
        GetWindowRect(page.cells[0]->cell, &r);
        EXPECT_EQ(r.right - r.left, 1280);
        EXPECT_EQ(r.bottom - r.top, 890);
        GetWindowRect(page.cells[1]->cell, &r);
        EXPECT_EQ(r.right - r.left, 0);
        UiInjectMouse(page.cells[0]->controlWindow, WM_LBUTTONDBLCLK, MK_LBUTTON, 50, 50);
        UiInjectMouse(page.cells[0]->controlWindow, WM_LBUTTONUP, 0, 50, 50);
        PageRunFor(&page, 0.3);
        GetWindowRect(page.cells[0]->cell, &r);
        EXPECT_EQ(r.right - r.left, 640);
        GetWindowRect(page.cells[1]->cell, &r);
        EXPECT_EQ(r.right - r.left, 640);

        // The person selects the new cell by its label and presses Remove.
        UiInjectMouse(page.cells[1]->labelWindow, WM_LBUTTONDOWN, MK_LBUTTON, 5, 5);
        UiInjectMouse(page.cells[1]->labelWindow, WM_LBUTTONUP, 0, 5, 5);
        ASSERT_TRUE(UiClickControl(GetDlgItem(page.window, 1101)));
        PageRunFor(&page, 0.5);
        ASSERT_EQ(page.cells.size(), 1u);
        EXPECT_EQ(page.cells[0]->address, firstAddress);
        EXPECT_EQ(Contents(page.keptPath).find("yard"), std::string::npos) << Contents(page.keptPath);
        GetWindowRect(page.cells[0]->cell, &r);
        EXPECT_EQ(r.right - r.left, 1280);  // the person's size stays: one camera fills it

        // A camera given on the command line is not in the file: Remove says so and keeps it.
        ASSERT_TRUE(UiClickControl(GetDlgItem(page.window, 1101)));
        PageRunFor(&page, 0.3);
        EXPECT_EQ(page.cells.size(), 1u);
        PageStopAll(&page);
        PageClose(&page);
    }
    UiShutdown();
    SimCameraStop(first);
    SimCameraStop(added);
}

}  // namespace
