/*
 * Holds the process's single hook set, built on first use as a function-local static.
 */
#include "video/render_hooks.h"

RenderHooks& RenderHooksGet() {
    static RenderHooks hooks;
    return hooks;
}
