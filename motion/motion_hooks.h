// Plugs the motion work into the renderer's paint-time hooks.
#pragma once

// Sets the renderer's hooks for the motion-area definition and the alarm picture. Idempotent;
// safe from any thread. Called before the first paint of a started control.
void MotionRenderHooksInstall();
