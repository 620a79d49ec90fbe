// kv2view: the container. Loads the control module, creates CKV2 through its class factory for
// each camera, attaches a client site whose moniker names the page address, creates the
// control's window in a cell of the page, runs the scripted steps through IDispatch the way a
// page's script would, and runs until the window closes or the time is up. A dialog still
// open when the time is up or on Ctrl-C is ended before Stop.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "control/ikv2.h"
#include "host/command_line.h"
#include "host/kept_cameras.h"
#include "host/repair_command.h"
#include "host/module_loader.h"
#include "host/shutdown_watcher.h"
#include "host/viewer_page.h"
#include "host/viewer_steps.h"
#include "platform/files.h"
#include "platform/ui.h"
#include "platform/ui_dialog.h"
#include "sim/sim_camera.h"

namespace {

// The signal handler's only way to the run: set once in main before the handlers go in.
ShutdownWatcher* signalWatcher = nullptr;

void OnSignal(int) {
    if (signalWatcher) signalWatcher->Interrupt();
}

// The embedded simulated cameras viewed when no camera is named.
struct DemoCameras {
    std::vector<SimCamera*> cameras;
    ~DemoCameras() {
        for (SimCamera* c : cameras) SimCameraStop(c);
    }
    // Starts count cameras on free loopback ports and appends their page addresses; false
    // with a message on stderr when one cannot be started.
    bool Start(int count, ViewerPrinter* printer, std::vector<std::string>* addresses) {
        for (int n = 1; n <= count; ++n) {
            SimOptions simOptions;
            simOptions.port = 0;
            simOptions.audioPort = 0;
            simOptions.quiet = true;
            if (count > 1) {
                simOptions.cameraNumber = n;
                simOptions.cameraName += std::to_string(n);
            }
            std::string simError;
            SimCamera* camera = SimCameraStart(simOptions, &simError);
            if (!camera) {
                printer->Err("kv2view: cannot start the simulated camera: " + simError);
                return false;
            }
            cameras.push_back(camera);
            // Sound from the first only, as several cameras on one page would be set up.
            const std::string id = count > 1 ? "demo" + std::to_string(n) : "demo";
            addresses->push_back("http://127.0.0.1:" + std::to_string(SimCameraPort(camera)) +
                                 "/index.htm?Video=y&Audio=" + (n == 1 ? "y" : "n") +
                                 "&AudioPort=" + std::to_string(SimCameraAudioPort(camera)) + "&webcamID=" + id);
            printer->Out("kv2view: viewing the simulated camera at 127.0.0.1:" + std::to_string(SimCameraPort(camera)));
        }
        return true;
    }
};

// The cameras of the run: the command line's addresses, then those of --cameras FILE; with
// neither, the kept cameras. Exit code 2 with a message when they cannot be had.
int ChooseCameras(const ViewerOptions& options, ViewerPrinter* printer, std::vector<std::string>* addresses,
                  std::vector<std::string>* names) {
    std::string error;
    *addresses = options.pageAddresses;
    names->assign(addresses->size(), "");
    if (!options.camerasFile.empty() && !ReadCamerasFile(options.camerasFile, addresses, &error)) {
        printer->Err("kv2view: " + error);
        return 2;
    }
    if (addresses->size() > static_cast<size_t>(kMaxViewerControls)) {
        printer->Err("kv2view: more than " + std::to_string(kMaxViewerControls) + " cameras");
        return 2;
    }
    if (!options.camerasFile.empty() && addresses->empty()) {
        printer->Err("kv2view: " + options.camerasFile + " holds no page address");
        return 2;
    }
    if (!addresses->empty() || options.demo > 0) return 0;
    // A person's own cameras; a damaged line is said and skipped, the others open.
    const std::string kept = KeptCamerasPath();
    std::vector<KeptCamera> cameras;
    std::vector<std::string> damaged;
    if (!kept.empty() && ::access(kept.c_str(), F_OK) == 0 && !KeptCamerasRead(kept, &cameras, &damaged, &error))
        printer->Err("kv2view: " + error);
    for (const std::string& line : damaged) printer->Err("kv2view: " + line + " (skipped)");
    for (const KeptCamera& camera : cameras) {
        if (addresses->size() >= static_cast<size_t>(kMaxViewerControls)) {
            printer->Err("kv2view: " + kept + ": only the first " + std::to_string(kMaxViewerControls) + " cameras are opened");
            break;
        }
        addresses->push_back(camera.address);
        names->push_back(camera.name);
    }
    if (addresses->empty())
        printer->Out("kv2view: no kept cameras; add yours with: kv2view --add NAME=http://HOST:PORT/index.htm?Video=y"
                     " (or the Add button)");
    return 0;
}

// --add and --remove: the kept cameras file edited from a shell.
int EditKeptCameras(const ViewerOptions& options, ViewerPrinter* printer) {
    const std::string kept = KeptCamerasPath();
    std::string error;
    if (kept.empty()) {
        printer->Err("kv2view: no folder for the kept cameras (HOME and XDG_CONFIG_HOME are unset)");
        return 1;
    }
    if (!options.addCamera.empty()) {
        const size_t eq = options.addCamera.find('=');
        const std::string name = options.addCamera.substr(0, eq), address = options.addCamera.substr(eq + 1);
        if (!KeptCamerasAdd(kept, name, address, &error)) {
            printer->Err("kv2view: --add: " + error);
            return 1;
        }
        printer->Out("kv2view: added " + name + " to " + kept);
        return 0;
    }
    if (!KeptCamerasRemove(kept, options.removeCamera, &error)) {
        printer->Err("kv2view: --remove: " + error);
        return 1;
    }
    printer->Out("kv2view: removed " + options.removeCamera + " from " + kept);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ViewerPage page;
    ViewerOptions options;
    std::string error;
    if (!ParseViewerOptions(argc, argv, &options, &error)) {
        page.printer.Err("kv2view: " + error + "\n" + kViewerUsage);
        return 2;
    }
    if (options.help) {
        std::fputs(kViewerUsage, stdout);
        return 0;
    }
    if (!options.repair.empty()) return RunRepair(options.repair);
    if (!options.addCamera.empty() || !options.removeCamera.empty()) return EditKeptCameras(options, &page.printer);
    std::vector<std::string> addresses, names;
    if (int code = ChooseCameras(options, &page.printer, &addresses, &names)) return code;
    page.keptPath = KeptCamerasPath();
    const int demo = addresses.empty() ? std::max(1, options.demo) : 0;
    if (!ViewerTargetsValid(options, demo > 0 ? demo : static_cast<int>(addresses.size()), &error)) {
        page.printer.Err("kv2view: " + error);
        return 2;
    }
    ShutdownWatcher watcher;
    page.interrupted = &watcher.interrupted;
    page.endDialogsTarget = &watcher.page;
    signalWatcher = &watcher;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    DemoCameras demoCameras;
    if (!demoCameras.Start(demo, &page.printer, &addresses)) return 1;

    // As a browser does: the ProgID through the registry to the module and its class factory.
    std::string note, loadError;
    LoadedModule module = LoadControlByProgId(options.progId, !options.progIdGiven, CLSID_CKV2, &note, &loadError);
    if (!note.empty()) page.printer.Out("kv2view: " + note);
    if (!module.factory) {
        page.printer.Err("kv2view: cannot load the control " + options.progId + ": " + loadError);
        return 1;
    }
    const bool screen = UiInit(options.headless);
    if (!screen && !options.headless) page.printer.Out("kv2view: no display could be opened; running headless");
    page.printStatusLines = !screen;
    page.printer.Out("kv2view: snapshots and settings go under " + FilesRoot());

    bool failed = !PageOpen(&page, module.factory, addresses, names);
    module.factory->Release();
    watcher.Begin();
    PageRunSteps(&page, options, &watcher, &failed);
    UiEndAllDialogs(IDCANCEL);
    watcher.End();
    PageStopAll(&page);

    if (!options.screenshot.empty()) {
        // One camera: its control's picture, as always; several: the whole grid.
        HWND shot = page.cells.size() == 1 ? page.cells[0]->controlWindow : page.window;
        if (shot && UiSaveScreenshot(shot, options.screenshot.c_str())) {
            page.printer.Out("kv2view: screenshot saved to " + options.screenshot);
        } else {
            page.printer.Err("kv2view: cannot save the screenshot to " + options.screenshot);
            failed = true;
        }
    }
    PageClose(&page);
    UiShutdown();
    signalWatcher = nullptr;
    return failed ? 1 : 0;
}
