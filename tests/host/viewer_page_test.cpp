// The page's Add and Remove buttons, as a person uses them, on the headless window system: the
// dialog filled in, the camera kept and opened in a new cell of a grid laid out again, then
// taken out of the file and off the page. The control is the built module, loaded as kv2view
// loads it.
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
#include "platform/ui.h"
#include "platform/ui_controls.h"
#include "platform/ui_dialog.h"
#include "platform/ui_dialog_script.h"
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

TEST(PageButtons, AddOpensTheCameraInANewCellAndRemoveTakesItAway) {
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
    UiInit(true);
    std::atomic<bool> interrupted{false};
    {
        ViewerPage page;
        page.interrupted = &interrupted;
        page.keptPath = folder + "/vistrel/cameras";
        ASSERT_TRUE(PageOpen(&page, module.factory, {firstAddress}));
        module.factory->Release();
        ASSERT_TRUE(PageCall(&page, page.cells[0].get(), "Start", false, {}));
        PageRunFor(&page, 0.5);

        // The person presses Add and fills in the dialog; the password is given apart.
        UiQueueDialogSteps({{UiDialogStep::Kind::Text, kAddName, 0, 0, false, "yard"},
                            {UiDialogStep::Kind::Text, kAddAddress, 0, 0, false, addedAddress},
                            {UiDialogStep::Kind::Text, kAddPassword, 0, 0, false, "hunter2"},
                            {UiDialogStep::Kind::Press, IDOK}},
                           nullptr, nullptr);
        ASSERT_TRUE(UiClickControl(GetDlgItem(page.window, 1100)));
        PageRunFor(&page, 2);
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

        // The person selects the new cell by its label and presses Remove.
        UiInjectMouse(page.cells[1]->labelWindow, WM_LBUTTONDOWN, MK_LBUTTON, 5, 5);
        UiInjectMouse(page.cells[1]->labelWindow, WM_LBUTTONUP, 0, 5, 5);
        ASSERT_TRUE(UiClickControl(GetDlgItem(page.window, 1101)));
        PageRunFor(&page, 0.5);
        ASSERT_EQ(page.cells.size(), 1u);
        EXPECT_EQ(page.cells[0]->address, firstAddress);
        EXPECT_EQ(Contents(page.keptPath).find("yard"), std::string::npos) << Contents(page.keptPath);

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
