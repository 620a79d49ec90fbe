/*
 * Builds a camera from validated options: opens the request log and frame source in its shared
 * context, then starts each service of kSimServices in list order up to the null entry, keeping
 * the started ones. When a service fails to start, those already started are stopped in reverse
 * order and null is returned; stopping a running camera takes the same reverse path and then frees
 * it.
 */
#include "sim/sim_camera.h"

#include <memory>
#include <vector>

#include "sim/services.h"
#include "sim/sim_context.h"

struct SimCamera {
    SimContext context;
    std::vector<std::unique_ptr<SimService>> services;  // started ones, in start order
};

namespace {

void StopServices(SimCamera* camera) {
    // Sets the shared stop flag before stopping services, last started first.
    camera->context.stopping = 1;
    for (auto it = camera->services.rbegin(); it != camera->services.rend(); ++it) (*it)->Stop();
    camera->services.clear();
}

}  // namespace

SimCamera* SimCameraStart(const SimOptions& options, std::string* error) {
    std::string problem = SimValidateOptions(options);
    if (!problem.empty()) {
        *error = problem;
        return nullptr;
    }
    // Until release below, the unique_ptr frees the camera, and with it the log and frame source,
    // on every early return.
    auto camera = std::make_unique<SimCamera>();
    SimContext& c = camera->context;
    c.options = options;
    if (!c.log.Open(options.logPath, error)) return nullptr;
    c.frames = SimFrameSource::Open(options, error);
    if (!c.frames) return nullptr;
    for (const SimServiceFactory* make = kSimServices; *make; ++make) {
        std::unique_ptr<SimService> service = (*make)(&c);
        std::string why;
        if (!service->Start(&why)) {
            *error = std::string(service->Name()) + ": " + why;
            StopServices(camera.get());
            return nullptr;
        }
        camera->services.push_back(std::move(service));
    }
    return camera.release();
}

uint16_t SimCameraPort(const SimCamera* camera) { return camera->context.port; }

uint16_t SimCameraAudioPort(const SimCamera* camera) { return camera->context.audioPort.load(); }

uint32_t SimCameraFramesSent(const SimCamera* camera) { return camera->context.framesSent.load(); }

void SimCameraStop(SimCamera* camera) {
    if (!camera) return;
    StopServices(camera);
    delete camera;
}
