#include "motion/motion_hooks.h"

#include "motion/motion_alarm.h"
#include "motion/motion_area.h"
#include "video/render_hooks.h"

namespace {

// The renderer does not look at the outcome: a dropped definition is not kept.
void DefineMotionArea(ControlState* state, int area, int left, int top, int right, int bottom) {
    MotionAreaDefine(state, area, left, top, right, bottom);
}

}  // namespace

void MotionRenderHooksInstall() {
    RenderHooks& hooks = RenderHooksGet();
    hooks.defineMotionArea = DefineMotionArea;
    hooks.saveAlarmSnapshot = MotionAlarmSnapshot;
}
