// Menus from the menu resources in resources/*.rc (read by ui_resource.cpp), check marks and
// states, and the popup with injected choices for tests.
#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/ui_backend.h"
#include "platform/ui_menu.h"
#include "platform/ui_resource.h"

namespace {

std::mutex menuLock;  // menus are small and rarely touched: one lock for all
// Queue of choices from UiInjectMenuChoice. Each TrackPopupMenuEx call takes the oldest one
// instead of showing a menu, so injected choices are used first in, first out.
std::deque<uint32_t> injectedChoices;
// Holds the position and owner of the latest TrackPopupMenuEx call with a non-null menu, and a
// running count of those calls, whether the choice was injected or shown. UiLastPopup reads it
// under menuLock.
UiPopupRecord lastPopup;

// MF_BYPOSITION indexes this menu's own items only, and can return a popup or separator. By
// command it searches depth first, trying each item before descending into its submenu, so the
// first match in that order wins when ids repeat. Popups and separators never match an id.
MenuItem* FindItem(Menu* menu, uint32_t item, uint32_t flags) {
    if (!menu) return nullptr;
    if (flags & MF_BYPOSITION) return item < menu->items.size() ? &menu->items[item] : nullptr;
    for (MenuItem& m : menu->items) {
        if (!m.popup && !m.separator && m.id == item) return &m;
        if (m.popup)
            if (MenuItem* found = FindItem(m.popup, item, flags)) return found;
    }
    return nullptr;
}

}  // namespace

HMENU LoadMenuA(int resourceId) { return UiParseMenuResource(UiResourceScript(), resourceId); }

// Copies at most size - 1 characters and always terminates. A missing string gives an empty buffer
// and 0. Example: text "Open" with size 3 writes "Op" and returns 2.
int LoadStringA(int resourceId, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    std::string text;
    if (!UiParseStringResource(UiResourceScript(), resourceId, &text)) text.clear();
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

HMENU GetSubMenu(HMENU menu, int position) {
    std::lock_guard lock(menuLock);
    if (!menu || position < 0 || static_cast<size_t>(position) >= menu->items.size()) return nullptr;
    return menu->items[position].popup;
}

// The menu is unlinked from its parent's item first, so the parent no longer holds the freed
// submenu and a later UiFreeMenu of the parent skips it.
bool DestroyMenu(HMENU menu) {
    if (!menu) return false;
    std::lock_guard lock(menuLock);
    if (Menu* parent = menu->parent) {
        for (MenuItem& item : parent->items)
            if (item.popup == menu) item.popup = nullptr;
    }
    UiFreeMenu(menu);
    return true;
}

// flags both select the item (MF_BYPOSITION or by command) and carry the new check bit. The
// previous MF_CHECKED bit is returned, or 0xFFFFFFFF when no item matches.
uint32_t CheckMenuItem(HMENU menu, uint32_t item, uint32_t flags) {
    std::lock_guard lock(menuLock);
    MenuItem* m = FindItem(menu, item, flags);
    if (!m) return 0xFFFFFFFF;
    uint32_t old = m->state & MF_CHECKED;
    m->state = (m->state & ~MF_CHECKED) | (flags & MF_CHECKED);
    return old;
}

uint32_t EnableMenuItem(HMENU menu, uint32_t item, uint32_t flags) {
    std::lock_guard lock(menuLock);
    MenuItem* m = FindItem(menu, item, flags);
    if (!m) return 0xFFFFFFFF;
    uint32_t old = m->state & (MF_GRAYED | MF_DISABLED);
    m->state = (m->state & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return old;
}

uint32_t GetMenuState(HMENU menu, uint32_t item, uint32_t flags) {
    std::lock_guard lock(menuLock);
    MenuItem* m = FindItem(menu, item, flags);
    return m ? m->state : 0xFFFFFFFF;
}

Menu UiMenuCopy(HMENU menu) {
    std::lock_guard lock(menuLock);
    Menu copy;
    std::function<void(const Menu&, Menu&)> clone = [&](const Menu& from, Menu& to) {
        for (const MenuItem& item : from.items) {
            MenuItem c = item;
            c.popup = nullptr;
            if (item.popup) {
                c.popup = new Menu;
                clone(*item.popup, *c.popup);
            }
            to.items.push_back(std::move(c));
        }
    };
    if (menu) clone(*menu, copy);
    return copy;
}

void UiMenuFreeCopy(Menu& copy) {
    for (MenuItem& item : copy.items)
        if (item.popup) {
            UiMenuFreeCopy(*item.popup);
            delete item.popup;
        }
    copy.items.clear();
}

// An injected choice is used without showing anything. menuLock is released before the back-end
// runs its popup, which may run a nested main loop. With TPM_RETURNCMD the command is returned;
// otherwise a chosen command goes to the owner as WM_COMMAND and the result is 1 for a choice, 0
// for a cancel.
uint32_t TrackPopupMenuEx(HMENU menu, uint32_t flags, int x, int y, HWND owner, const void*) {
    if (!menu) return 0;
    uint32_t command = 0;
    bool injected = false;
    {
        std::lock_guard lock(menuLock);
        lastPopup.x = x;
        lastPopup.y = y;
        lastPopup.owner = owner;
        ++lastPopup.count;
        if (!injectedChoices.empty()) {
            command = injectedChoices.front();
            injectedChoices.pop_front();
            injected = true;
        }
    }
    if (!injected) {
        // The back-end shows a copy, so the menu may change while it is open.
        Menu copy = UiMenuCopy(menu);
        command = UiBackendForMenus()->TrackPopup(&copy, x, y, owner);
        UiMenuFreeCopy(copy);
    }
    if (flags & TPM_RETURNCMD) return command;
    if (command != 0 && owner) SendMessageA(owner, WM_COMMAND, command, 0);
    return command != 0 ? 1 : 0;
}

void UiInjectMenuChoice(uint32_t command) {
    std::lock_guard lock(menuLock);
    injectedChoices.push_back(command);
}

UiPopupRecord UiLastPopup() {
    std::lock_guard lock(menuLock);
    return lastPopup;
}
