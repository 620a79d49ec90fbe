// Menus as the back-ends and the resource loader see them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

struct MenuItem {
    std::string text;
    uint32_t id = 0;
    uint32_t state = 0;  // MF_CHECKED, MF_GRAYED, MF_DISABLED
    bool separator = false;
    Menu* popup = nullptr;  // owned
};

struct Menu {
    Menu* parent = nullptr;  // the menu this one is a sub-menu of
    std::vector<MenuItem> items;
};

// A deep copy (popups included) that the caller frees with UiMenuFreeCopy.
Menu UiMenuCopy(HMENU menu);
void UiMenuFreeCopy(Menu& copy);
// The back-end popups go to (the core's current back-end).
struct UiBackend;
UiBackend* UiBackendForMenus();
