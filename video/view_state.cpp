#include "video/view_state.h"

#include <map>
#include <memory>

namespace {
std::mutex viewsLock;
std::map<const ControlState*, std::unique_ptr<VideoView>>& Views() {
    static auto* views = new std::map<const ControlState*, std::unique_ptr<VideoView>>;
    return *views;
}
}  // namespace

VideoView* VideoViewOf(ControlState* state) {
    std::lock_guard lock(viewsLock);
    auto& slot = Views()[state];
    if (!slot) slot = std::make_unique<VideoView>();
    return slot.get();
}

void VideoViewForget(ControlState* state) {
    std::lock_guard lock(viewsLock);
    Views().erase(state);
}
