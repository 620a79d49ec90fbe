// Menus from the menu resources in resources/*.rc (the MENU statement of resource scripts),
// check marks and states, and the popup with injected choices for tests.
#include <cctype>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/ui_backend.h"
#include "platform/ui_menu.h"

// The text of resources/*.rc, compiled in (generated at configure time).
const char* UiResourceScript();

namespace {

std::mutex menuLock;  // menus are small and rarely touched: one lock for all
std::deque<uint32_t> injectedChoices;
UiPopupRecord lastPopup;

// ---- A tokenizer for resource scripts: strings, numbers, words, braces; comments skipped. ----
struct Token {
    enum Kind { End, Word, Number, String, Comma } kind = End;
    std::string text;
    long number = 0;
};

struct Lexer {
    const char* p;
    Token Next() {
        for (;;) {
            while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
            if (p[0] == '/' && p[1] == '/') {
                while (*p && *p != '\n') ++p;
            } else if (p[0] == '/' && p[1] == '*') {
                p += 2;
                while (*p && !(p[0] == '*' && p[1] == '/')) ++p;
                if (*p) p += 2;
            } else if (*p == '#') {  // preprocessor lines are not ours to run
                while (*p && *p != '\n') ++p;
            } else {
                break;
            }
        }
        Token t;
        if (!*p) return t;
        if (*p == ',') {
            ++p;
            t.kind = Token::Comma;
            return t;
        }
        if (*p == '"') {
            ++p;
            t.kind = Token::String;
            while (*p) {
                if (p[0] == '"' && p[1] == '"') {
                    t.text += '"';
                    p += 2;
                } else if (*p == '"') {
                    ++p;
                    break;
                } else {
                    t.text += *p++;
                }
            }
            return t;
        }
        if (*p == '{' || *p == '}') {
            t.kind = Token::Word;
            t.text = *p == '{' ? "BEGIN" : "END";
            ++p;
            return t;
        }
        const char* start = p;
        while (*p && !std::isspace(static_cast<unsigned char>(*p)) && *p != ',' && *p != '"') ++p;
        t.text.assign(start, p);
        char* end = nullptr;
        long v = std::strtol(t.text.c_str(), &end, 0);
        if (end && *end == '\0' && !t.text.empty()) {
            t.kind = Token::Number;
            t.number = v;
        } else {
            t.kind = Token::Word;
            for (char& c : t.text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return t;
    }
};

// Reads options after an item (", CHECKED, GRAYED ...") and returns the token after them.
uint32_t ReadOptions(Lexer& lex, Token* next) {
    uint32_t state = 0;
    for (;;) {
        Token t = lex.Next();
        if (t.kind == Token::Comma) continue;
        if (t.kind == Token::Word && t.text == "CHECKED") state |= MF_CHECKED;
        else if (t.kind == Token::Word && t.text == "GRAYED") state |= MF_GRAYED;
        else if (t.kind == Token::Word && t.text == "INACTIVE") state |= MF_DISABLED;
        else if (t.kind == Token::Word && (t.text == "MENUBARBREAK" || t.text == "MENUBREAK" || t.text == "HELP" ||
                                           t.text == "DISCARDABLE" || t.text == "MOVEABLE" || t.text == "PURE" ||
                                           t.text == "LOADONCALL" || t.text == "PRELOAD")) {
        } else {
            *next = t;
            return state;
        }
    }
}

void FreeMenu(Menu* menu);

// Parses the items of a block whose BEGIN was read, up to its END. False on malformed input.
bool ParseItems(Lexer& lex, Menu* menu, int depth) {
    if (depth > 8) return false;
    Token t = lex.Next();
    for (;;) {
        if (t.kind == Token::Word && t.text == "END") return true;
        if (t.kind == Token::Word && t.text == "MENUITEM") {
            MenuItem item;
            Token text = lex.Next();
            if (text.kind == Token::Word && text.text == "SEPARATOR") {
                item.separator = true;
                menu->items.push_back(std::move(item));
                t = lex.Next();
                continue;
            }
            if (text.kind != Token::String) return false;
            item.text = text.text;
            Token id = lex.Next();
            if (id.kind == Token::Comma) id = lex.Next();
            if (id.kind != Token::Number) return false;
            item.id = static_cast<uint32_t>(id.number);
            item.state = ReadOptions(lex, &t);
            menu->items.push_back(std::move(item));
            continue;
        }
        if (t.kind == Token::Word && t.text == "POPUP") {
            MenuItem item;
            Token text = lex.Next();
            if (text.kind != Token::String) return false;
            item.text = text.text;
            Token begin;
            item.state = ReadOptions(lex, &begin);
            if (begin.kind != Token::Word || begin.text != "BEGIN") return false;
            item.popup = new Menu;
            item.popup->parent = menu;
            Menu* sub = item.popup;
            menu->items.push_back(std::move(item));
            if (!ParseItems(lex, sub, depth + 1)) return false;
            t = lex.Next();
            continue;
        }
        return false;  // unknown statement or end of text
    }
}

void FreeMenu(Menu* menu) {
    for (MenuItem& item : menu->items)
        if (item.popup) FreeMenu(item.popup);
    delete menu;
}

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

Menu* UiParseMenuResource(const char* script, int resourceId) {
    if (!script) return nullptr;
    Lexer lex{script};
    Token previous;
    for (Token t = lex.Next(); t.kind != Token::End; previous = t, t = lex.Next()) {
        if (t.kind == Token::Word && t.text == "MENU" && previous.kind == Token::Number && previous.number == resourceId) {
            auto* menu = new Menu;
            Token next;
            ReadOptions(lex, &next);  // memory options such as DISCARDABLE
            if (next.kind != Token::Word || next.text != "BEGIN" || !ParseItems(lex, menu, 0)) {
                FreeMenu(menu);
                return nullptr;
            }
            return menu;
        }
    }
    return nullptr;
}

HMENU LoadMenuA(int resourceId) { return UiParseMenuResource(UiResourceScript(), resourceId); }

HMENU GetSubMenu(HMENU menu, int position) {
    std::lock_guard lock(menuLock);
    if (!menu || position < 0 || static_cast<size_t>(position) >= menu->items.size()) return nullptr;
    return menu->items[position].popup;
}

bool DestroyMenu(HMENU menu) {
    if (!menu) return false;
    std::lock_guard lock(menuLock);
    if (Menu* parent = menu->parent) {
        for (MenuItem& item : parent->items)
            if (item.popup == menu) item.popup = nullptr;
    }
    FreeMenu(menu);
    return true;
}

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
