// The resource reader: a tokenizer with the few preprocessor lines resource scripts use, and
// the MENU and DIALOGEX statements.
#include "platform/ui_resource.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <strings.h>

namespace {

// Bounds that keep hostile text cheap: nested includes and macros, expression depth, items.
constexpr int kMaxSources = 16;
constexpr int kMaxExpressionDepth = 8;
// Checked before each item is parsed, so a dialog holds at most this many items and one more makes
// the whole statement fail.
constexpr size_t kMaxDialogItems = 1024;
// A #define past this count is dropped without marking the lexer broken, so later uses of that
// name read as plain words.
constexpr size_t kMaxDefines = 4096;

// What windows.h and afxres.h give a script.
struct KnownName {
    const char* name;
    long value;
};
// KnownValue compares names exactly as written, case-sensitively, unlike keywords. A #define of
// the same name is expanded first and wins over this table.
constexpr KnownName kKnownNames[] = {
    {"IDOK", 1}, {"IDCANCEL", 2}, {"IDABORT", 3}, {"IDRETRY", 4}, {"IDIGNORE", 5}, {"IDYES", 6}, {"IDNO", 7},
    {"IDC_STATIC", -1},
    {"WS_OVERLAPPED", 0}, {"WS_POPUP", static_cast<long>(0x80000000u)}, {"WS_CHILD", 0x40000000},
    {"WS_MINIMIZE", 0x20000000}, {"WS_VISIBLE", 0x10000000}, {"WS_DISABLED", 0x08000000},
    {"WS_CLIPSIBLINGS", 0x04000000}, {"WS_CLIPCHILDREN", 0x02000000}, {"WS_MAXIMIZE", 0x01000000},
    {"WS_CAPTION", 0x00C00000}, {"WS_BORDER", 0x00800000}, {"WS_DLGFRAME", 0x00400000}, {"WS_VSCROLL", 0x00200000},
    {"WS_HSCROLL", 0x00100000}, {"WS_SYSMENU", 0x00080000}, {"WS_THICKFRAME", 0x00040000}, {"WS_GROUP", 0x00020000},
    {"WS_TABSTOP", 0x00010000}, {"WS_MINIMIZEBOX", 0x00020000}, {"WS_MAXIMIZEBOX", 0x00010000},
    {"WS_EX_DLGMODALFRAME", 0x1}, {"WS_EX_TOPMOST", 0x8}, {"WS_EX_TRANSPARENT", 0x20}, {"WS_EX_TOOLWINDOW", 0x80},
    {"WS_EX_WINDOWEDGE", 0x100}, {"WS_EX_CLIENTEDGE", 0x200}, {"WS_EX_CONTEXTHELP", 0x400},
    {"WS_EX_STATICEDGE", 0x20000}, {"WS_EX_APPWINDOW", 0x40000},
    {"DS_ABSALIGN", 0x1}, {"DS_SYSMODAL", 0x2}, {"DS_LOCALEDIT", 0x20}, {"DS_SETFONT", 0x40},
    {"DS_MODALFRAME", 0x80}, {"DS_NOIDLEMSG", 0x100}, {"DS_SETFOREGROUND", 0x200}, {"DS_3DLOOK", 0x4},
    {"DS_FIXEDSYS", 0x8}, {"DS_NOFAILCREATE", 0x10}, {"DS_CONTROL", 0x400}, {"DS_CENTER", 0x800},
    {"DS_CENTERMOUSE", 0x1000}, {"DS_CONTEXTHELP", 0x2000}, {"DS_SHELLFONT", 0x48},
    {"BS_PUSHBUTTON", 0x0}, {"BS_DEFPUSHBUTTON", 0x1}, {"BS_CHECKBOX", 0x2}, {"BS_AUTOCHECKBOX", 0x3},
    {"BS_RADIOBUTTON", 0x4}, {"BS_3STATE", 0x5}, {"BS_AUTO3STATE", 0x6}, {"BS_GROUPBOX", 0x7},
    {"BS_AUTORADIOBUTTON", 0x9}, {"BS_LEFTTEXT", 0x20}, {"BS_LEFT", 0x100}, {"BS_RIGHT", 0x200},
    {"BS_CENTER", 0x300}, {"BS_TOP", 0x400}, {"BS_BOTTOM", 0x800}, {"BS_VCENTER", 0xC00}, {"BS_MULTILINE", 0x2000},
    {"BS_NOTIFY", 0x4000}, {"BS_FLAT", 0x8000},
    {"ES_LEFT", 0x0}, {"ES_CENTER", 0x1}, {"ES_RIGHT", 0x2}, {"ES_MULTILINE", 0x4}, {"ES_UPPERCASE", 0x8},
    {"ES_LOWERCASE", 0x10}, {"ES_PASSWORD", 0x20}, {"ES_AUTOVSCROLL", 0x40}, {"ES_AUTOHSCROLL", 0x80},
    {"ES_NOHIDESEL", 0x100}, {"ES_OEMCONVERT", 0x400}, {"ES_READONLY", 0x800}, {"ES_WANTRETURN", 0x1000},
    {"ES_NUMBER", 0x2000},
    {"SS_LEFT", 0x0}, {"SS_CENTER", 0x1}, {"SS_RIGHT", 0x2}, {"SS_ICON", 0x3}, {"SS_BLACKRECT", 0x4},
    {"SS_SIMPLE", 0xB}, {"SS_LEFTNOWORDWRAP", 0xC}, {"SS_NOPREFIX", 0x80}, {"SS_NOTIFY", 0x100},
    {"SS_CENTERIMAGE", 0x200}, {"SS_SUNKEN", 0x1000},
    {"SBS_HORZ", 0x0}, {"SBS_VERT", 0x1}, {"SBS_TOPALIGN", 0x2}, {"SBS_BOTTOMALIGN", 0x4},
};

// A default Token has kind End, so Next returning {} means the end of the text, also when the
// lexer broke.
struct Token {
    enum Kind { End, Word, Number, String, Comma, Symbol } kind = End;
    std::string text;  // words upper-cased (keywords are not case-sensitive)
    std::string raw;   // as written
    // Set only for Number tokens, already wrapped to 32 bits.
    long number = 0;
};

// Reads from a stack of sources: the script, included headers and macro bodies being expanded.
// Next always reads from the top source and pops it when exhausted, so an include or macro
// continues where the outer text left off. Once broken is set, every parser below treats the
// statement as malformed.
struct Lexer {
    struct Source {
        const char* p;
        bool fromMacro;
    };
    std::vector<Source> sources;
    std::deque<std::string> texts;          // macro bodies being read (stable addresses)
    std::map<std::string, std::string> defines;
    bool broken = false;  // something could not be read: the statement is malformed

    explicit Lexer(const char* script) { sources.push_back({script, false}); }

    bool AtLineStart(const char* start, const char* p) {
        while (p > start && (p[-1] == ' ' || p[-1] == '\t')) --p;
        return p == start || p[-1] == '\n';
    }

    // Returns the text up to a comment or the newline, trailing blanks removed. p is left on the
    // newline, not past it; Next skips that as whitespace.
    std::string RestOfLine(const char*& p) {
        const char* start = p;
        while (*p && *p != '\n') {
            if (p[0] == '/' && (p[1] == '/' || p[1] == '*')) break;
            ++p;
        }
        std::string line(start, p);
        while (*p && *p != '\n') ++p;  // a comment ends the line's value
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
        return line;
    }

    // Skips spaces and tabs only, so a name never spans lines. Returns an empty string when p is
    // on anything but a letter, digit or underscore.
    static std::string Word(const char*& p) {
        while (*p == ' ' || *p == '\t') ++p;
        const char* start = p;
        while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') ++p;
        return std::string(start, p);
    }

    // Called with p on the '#'. Only define, undef and include change anything. A #define keeps
    // the rest of its line as raw text, tokenized later wherever the name appears. Example:
    // "#define IDM_OPEN 100" makes IDM_OPEN read as the Number 100.
    void Directive(const char*& p) {
        ++p;  // '#'
        std::string name = Word(p);
        if (name == "define") {
            std::string key = Word(p);
            std::string value = RestOfLine(p);
            // A later define of the same name replaces the earlier. An empty name or a full table
            // drops the line.
            if (!key.empty() && defines.size() < kMaxDefines) defines[key] = value;
        } else if (name == "undef") {
            defines.erase(Word(p));
            RestOfLine(p);
        } else if (name == "include") {
            std::string line = RestOfLine(p);
            // Quotes and angle brackets are both accepted, and any directory part is dropped, so
            // #include "res/resource.h" asks UiResourceHeader for resource.h.
            size_t open = line.find_first_of("\"<"), close = line.find_last_of("\">");
            if (open == std::string::npos || close == std::string::npos || close <= open) return;
            std::string file = line.substr(open + 1, close - open - 1);
            size_t slash = file.find_last_of("/\\");
            if (slash != std::string::npos) file = file.substr(slash + 1);
            const char* text = UiResourceHeader(file.c_str());
            if (!text) return;  // system headers: their names are known without them
            // Includes and macro expansions share this one depth limit. Going past it marks the
            // lexer broken rather than reading on.
            if (sources.size() >= kMaxSources) {
                broken = true;
                return;
            }
            sources.push_back({text, false});
        } else {
            RestOfLine(p);  // #pragma, #if and the like are not ours to run
        }
    }

    // Returns the next token after whitespace, comments, directives and macro expansion.
    Token Next() {
        for (;;) {
            const char*& p = sources.back().p;
            while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
            if (!*p) {
                // Only the script itself ends the stream. An exhausted header or macro body is
                // popped, and reading resumes in the text that included or named it.
                if (sources.size() == 1) return {};
                sources.pop_back();
                continue;
            }
            if (p[0] == '/' && p[1] == '/') {
                while (*p && *p != '\n') ++p;
                continue;
            }
            if (p[0] == '/' && p[1] == '*') {
                p += 2;
                while (*p && !(p[0] == '*' && p[1] == '/')) ++p;
                if (*p) p += 2;
                continue;
            }
            // A '#' is run as a directive wherever a token would start, not only at a line start.
            // Inside a macro body it falls through to Read and comes back as a one-character Word.
            if (*p == '#' && !sources.back().fromMacro) {
                Directive(p);
                continue;
            }
            Token t = Read(p);
            if (t.kind == Token::Word) {
                // Macros are looked up by their raw, case-sensitive spelling. The body is pushed
                // as a new source, so it is tokenized, and may expand further, before the text
                // after the name.
                auto it = defines.find(t.raw);
                if (it != defines.end()) {
                    if (sources.size() >= kMaxSources) {  // a macro that names itself
                        broken = true;
                        return {};
                    }
                    texts.push_back(it->second);
                    sources.push_back({texts.back().c_str(), true});
                    continue;
                }
            }
            return t;
        }
    }

    // Expects p on a non-space character and always advances it by at least one character, so Next
    // cannot loop on the same place.
    static Token Read(const char*& p) {
        Token t;
        if (*p == ',') {
            ++p;
            t.kind = Token::Comma;
            return t;
        }
        if (*p == '"') {
            ++p;
            t.kind = Token::String;
            while (*p) {
                // A doubled quote inside a string stands for one quote. An unterminated string
                // runs to the end of its source.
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
        // Braces become the words BEGIN and END, so both block styles parse alike.
        if (*p == '{' || *p == '}') {
            t.kind = Token::Word;
            t.text = t.raw = *p == '{' ? "BEGIN" : "END";
            ++p;
            return t;
        }
        // A minus directly before a digit is left to the number reader below, so "-1" is one
        // Number token. Any other minus is a one-character Symbol.
        if (std::strchr("|+()", *p) || (*p == '-' && !std::isdigit(static_cast<unsigned char>(p[1])))) {
            t.kind = Token::Symbol;
            t.text = t.raw = std::string(1, *p++);
            return t;
        }
        const char* start = p;
        if (*p == '-') ++p;
        while (*p && (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '.')) ++p;
        if (p == start) ++p;  // a character of no token: taken alone, so the reader moves on
        t.raw.assign(start, p);
        char* end = nullptr;
        errno = 0;
        long v = std::strtol(t.raw.c_str(), &end, 0);
        // Where long is 64 bits, 0xFFFFFFFF reads as 4294967295 and then wraps to -1. A value
        // beyond long's range sets ERANGE and becomes 0.
        if (end && (*end == '\0' || ((*end == 'L' || *end == 'l') && end[1] == '\0')) && end != t.raw.c_str()) {
            t.kind = Token::Number;
            // Resource numbers are 32-bit; larger ones wrap as the resource compiler's do.
            t.number = errno == ERANGE ? 0 : static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(v)));
        } else {
            t.kind = Token::Word;
            t.text = t.raw;
            for (char& c : t.text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return t;
    }
};

// A linear scan of the table with an exact, case-sensitive compare.
bool KnownValue(const std::string& raw, long* value) {
    for (const KnownName& k : kKnownNames)
        if (raw == k.name) {
            *value = k.value;
            return true;
        }
    return false;
}

// A value: number, known name, (expr), or NOT/- before one. The token after it is left in *next.
bool ReadTerm(Lexer& lex, Token t, long* value, bool* negated, Token* next, int depth);

// expr := term { ('|' | '+') term }. NOT terms clear bits from what the statement starts with:
// they are returned in *cleared.
bool ReadExpression(Lexer& lex, Token t, long* value, uint32_t* cleared, Token* next, int depth) {
    // Depth counts nested parentheses; past kMaxExpressionDepth the expression fails. Terms
    // combine as a bit set, with '+' acting like '|'. A NOT term clears its bits from what was set
    // before it and records them in clear. So "WS_CHILD | WS_VISIBLE | NOT WS_VISIBLE" gives
    // WS_CHILD, with WS_VISIBLE reported cleared. A later plain term sets those bits again.
    if (depth > kMaxExpressionDepth) return false;
    uint32_t set = 0, clear = 0;
    for (;;) {
        long v = 0;
        bool negated = false;
        if (!ReadTerm(lex, t, &v, &negated, &t, depth)) return false;
        if (negated) {
            clear |= static_cast<uint32_t>(v);
            set &= ~static_cast<uint32_t>(v);
        } else {
            set |= static_cast<uint32_t>(v);
        }
        if (t.kind == Token::Symbol && (t.text == "|" || t.text == "+")) {
            t = lex.Next();
            continue;
        }
        *value = static_cast<long>(static_cast<int32_t>(set));
        if (cleared) *cleared |= clear;
        *next = t;
        return true;
    }
}

// On success *next holds the token after the term, read here. On failure the lexer has already
// moved on by an unknown number of tokens, so callers give up the whole statement.
bool ReadTerm(Lexer& lex, Token t, long* value, bool* negated, Token* next, int depth) {
    if (t.kind == Token::Word && t.text == "NOT") {
        *negated = true;
        t = lex.Next();
    }
    if (t.kind == Token::Number) {
        *value = t.number;
    } else if (t.kind == Token::Word && KnownValue(t.raw, value)) {
    } else if (t.kind == Token::Symbol && t.text == "(") {
        // Bits cleared inside the parentheses stay in this local and are not passed to the
        // enclosing expression.
        uint32_t cleared = 0;
        Token close;
        if (!ReadExpression(lex, lex.Next(), value, &cleared, &close, depth + 1)) return false;
        if (close.kind != Token::Symbol || close.text != ")") return false;
    } else {
        return false;
    }
    *next = lex.Next();
    return true;
}

// A number or expression (coordinates, ids); the token after it goes to *next.
bool ReadNumber(Lexer& lex, Token t, long* value, Token* next) {
    uint32_t cleared = 0;
    return ReadExpression(lex, t, value, &cleared, next, 0);
}

// ---- MENU ----

uint32_t ReadMenuOptions(Lexer& lex, Token* next) {
    // Reads tokens until one is neither an option nor a comma, and hands that token back in *next.
    // Only CHECKED, GRAYED and INACTIVE change the state; the other listed words are accepted and
    // ignored.
    uint32_t state = 0;
    for (;;) {
        Token t = lex.Next();
        if (t.kind == Token::Comma) continue;
        if (t.kind == Token::Word && t.text == "CHECKED") state |= MF_CHECKED;
        else if (t.kind == Token::Word && t.text == "GRAYED") state |= MF_GRAYED;
        else if (t.kind == Token::Word && t.text == "INACTIVE") state |= MF_DISABLED;
        else if (t.kind == Token::Word && (t.text == "MENUBARBREAK" || t.text == "MENUBREAK" || t.text == "HELP" ||
                                           t.text == "DISCARDABLE" || t.text == "MOVEABLE" || t.text == "PURE" ||
                                           t.text == "LOADONCALL" || t.text == "PRELOAD" || t.text == "IMPURE" ||
                                           t.text == "FIXED")) {
        } else {
            *next = t;
            return state;
        }
    }
}

// Parses the items of a block whose BEGIN was read, up to its END. False on malformed input.
bool ParseMenuItems(Lexer& lex, Menu* menu, int depth) {
    // Allows at most 8 levels of POPUP blocks below the top. Items are appended as they are read,
    // even when a later one fails; UiParseMenuResource then frees the whole tree.
    if (depth > 8) return false;
    Token t = lex.Next();
    for (;;) {
        if (lex.broken) return false;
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
            // The comma between the text and the id is optional.
            if (id.kind == Token::Comma) id = lex.Next();
            if (id.kind != Token::Number) return false;
            item.id = static_cast<uint32_t>(id.number);
            // ReadMenuOptions leaves the token after the item in t, so the loop goes on without
            // another Next.
            item.state = ReadMenuOptions(lex, &t);
            menu->items.push_back(std::move(item));
            continue;
        }
        if (t.kind == Token::Word && t.text == "POPUP") {
            MenuItem item;
            Token text = lex.Next();
            if (text.kind != Token::String) return false;
            item.text = text.text;
            Token begin;
            item.state = ReadMenuOptions(lex, &begin);
            if (begin.kind != Token::Word || begin.text != "BEGIN") return false;
            item.popup = new Menu;
            item.popup->parent = menu;
            Menu* sub = item.popup;
            // The popup is stored in the item before its items are read, so a failure inside it
            // still leaves it reachable for UiFreeMenu.
            menu->items.push_back(std::move(item));
            if (!ParseMenuItems(lex, sub, depth + 1)) return false;
            t = lex.Next();
            continue;
        }
        // Also reached at the end of the text, since an End token is neither END nor an item, so
        // an unclosed block fails.
        return false;  // unknown statement or end of text
    }
}

// Moves the lexer just past "<resourceId> <keyword>"; false when there is no such statement.
bool FindStatement(Lexer& lex, int resourceId, std::initializer_list<const char*> keywords) {
    // Scans every token from the current position for a Number equal to resourceId, followed at
    // once by one of the keywords (given upper case, as Words are). Example: "100 MENU" matches
    // resourceId 100 with {"MENU"}, while "100 DIALOG" does not. An id written as a #define name
    // matches too, since it arrives as a Number.
    Token previous;
    for (Token t = lex.Next(); t.kind != Token::End && !lex.broken; previous = t, t = lex.Next()) {
        if (t.kind != Token::Word || previous.kind != Token::Number || previous.number != resourceId) continue;
        for (const char* k : keywords)
            if (t.text == k) return true;
    }
    return false;
}

// ---- DIALOGEX ----

struct ItemKeyword {
    const char* keyword;
    const char* className;
    uint32_t style;  // besides WS_CHILD | WS_VISIBLE
    bool hasText;
};
// Searched by ParseDialogItem with the upper-cased keyword. hasText says whether a text, or a
// resource id in its place, comes before the item's id.
constexpr ItemKeyword kItemKeywords[] = {
    {"LTEXT", "Static", 0x0 | WS_GROUP, true},
    {"RTEXT", "Static", 0x2 | WS_GROUP, true},
    {"CTEXT", "Static", 0x1 | WS_GROUP, true},
    {"PUSHBUTTON", "Button", BS_PUSHBUTTON | WS_TABSTOP, true},
    {"DEFPUSHBUTTON", "Button", BS_DEFPUSHBUTTON | WS_TABSTOP, true},
    {"CHECKBOX", "Button", BS_CHECKBOX | WS_TABSTOP, true},
    {"AUTOCHECKBOX", "Button", BS_AUTOCHECKBOX | WS_TABSTOP, true},
    {"STATE3", "Button", 0x5 | WS_TABSTOP, true},
    {"AUTO3STATE", "Button", 0x6 | WS_TABSTOP, true},
    {"RADIOBUTTON", "Button", BS_RADIOBUTTON, true},
    {"AUTORADIOBUTTON", "Button", BS_AUTORADIOBUTTON, true},
    {"GROUPBOX", "Button", 0x7, true},
    {"EDITTEXT", "Edit", 0x00800000 | WS_TABSTOP, false},  // WS_BORDER
    {"SCROLLBAR", "ScrollBar", SBS_HORZ, false},
    {"LISTBOX", "ListBox", 0x00800000 | 0x1, false},  // WS_BORDER | LBS_NOTIFY
    {"COMBOBOX", "ComboBox", 0x0, false},
    {"ICON", "Static", 0x3, true},
};

// Clamps to the signed 16-bit range: 40000 becomes 32767 and -40000 becomes -32768.
int Units(long v) { return static_cast<int>(std::clamp<long>(v, -32768, 32767)); }

// Reads "n, n, n, n" (dialog units) starting with t; the token after them goes to *next.
bool ReadRect(Lexer& lex, Token t, DialogUnits* rect, Token* next) {
    // Each coordinate may be a full expression. The three commas between them are required, and
    // the token after the fourth value is returned.
    long v[4];
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (t.kind != Token::Comma) return false;
            t = lex.Next();
        }
        if (!ReadNumber(lex, t, &v[i], &t)) return false;
    }
    *rect = {Units(v[0]), Units(v[1]), Units(v[2]), Units(v[3])};
    *next = t;
    return true;
}

// Optional ", style [, exstyle [, helpid]]" after an item; the token after them goes to *next.
bool ReadItemStyles(Lexer& lex, Token t, DialogItemTemplate* item, Token* next) {
    // Reads up to three comma-separated values. The style is merged into the keyword's defaults,
    // and its NOT terms can remove default bits; the exstyle replaces; the help id is read and
    // dropped. Example: EDITTEXT with ES_AUTOHSCROLL | NOT WS_TABSTOP gives WS_CHILD | WS_VISIBLE
    // | WS_BORDER | ES_AUTOHSCROLL.
    for (int i = 0; t.kind == Token::Comma && i < 3; ++i) {
        long v = 0;
        uint32_t cleared = 0;
        if (!ReadExpression(lex, lex.Next(), &v, &cleared, &t, 0)) return false;
        if (i == 0) item->style = (item->style & ~cleared) | static_cast<uint32_t>(v);
        else if (i == 1) item->exStyle = static_cast<uint32_t>(v);
    }
    *next = t;
    return true;
}

// Handles two grammars. CONTROL names its own class and style, while the short keywords take both
// from kItemKeywords. Both start from WS_CHILD | WS_VISIBLE. On success *next holds the token that
// begins the next item, or END.
bool ParseDialogItem(Lexer& lex, const Token& keyword, DialogItemTemplate* item, Token* next) {
    Token t = lex.Next();
    item->style = WS_CHILD | WS_VISIBLE;
    auto textOrId = [&](std::string* text) {
        if (t.kind == Token::String) {
            *text = t.text;
            t = lex.Next();
        } else {
            long ignored = 0;  // a resource id in place of a text (ICON 101, ...)
            if (!ReadNumber(lex, t, &ignored, &t)) return false;
        }
        if (t.kind != Token::Comma) return false;
        t = lex.Next();
        return true;
    };
    auto id = [&]() {
        long v = 0;
        if (!ReadNumber(lex, t, &v, &t) || t.kind != Token::Comma) return false;
        item->id = v == 0xFFFF ? -1 : static_cast<int>(v);  // IDC_STATIC may be written either way
        t = lex.Next();
        return true;
    };
    if (keyword.text == "CONTROL") {
        // CONTROL "text", id, class, style, x, y, cx, cy [, exstyle [, helpid]]
        if (!textOrId(&item->text) || !id()) return false;
        // The class may be quoted or a bare word. A bare word keeps its spelling as written (raw),
        // not the upper-cased text, so the normalization below can match it.
        if (t.kind == Token::String || t.kind == Token::Word) item->className = t.kind == Token::String ? t.text : t.raw;
        else return false;
        t = lex.Next();
        if (t.kind != Token::Comma) return false;
        long style = 0;
        uint32_t cleared = 0;
        if (!ReadExpression(lex, lex.Next(), &style, &cleared, &t, 0) || t.kind != Token::Comma) return false;
        // CONTROL's only defaults are WS_CHILD | WS_VISIBLE, and a NOT term in its style can
        // remove them.
        item->style = (item->style & ~cleared) | static_cast<uint32_t>(style);
        if (!ReadRect(lex, lex.Next(), &item->rect, &t)) return false;
        if (t.kind == Token::Comma) {
            long ex = 0;
            if (!ReadExpression(lex, lex.Next(), &ex, nullptr, &t, 0)) return false;
            item->exStyle = static_cast<uint32_t>(ex);
            if (t.kind == Token::Comma && !ReadNumber(lex, lex.Next(), &ex, &t)) return false;  // help id
        }
    } else {
        const ItemKeyword* k = nullptr;
        for (const ItemKeyword& c : kItemKeywords)
            if (keyword.text == c.keyword) k = &c;
        if (!k) return false;
        item->className = k->className;
        item->style |= k->style;
        // Items without text, such as EDITTEXT, go straight to the id.
        if (k->hasText && !textOrId(&item->text)) return false;
        if (!id() || !ReadRect(lex, t, &item->rect, &t) || !ReadItemStyles(lex, t, item, &t)) return false;
    }
    // Known classes are spelled one way, whatever the script wrote.
    for (const char* known : {"Button", "Edit", "Static", "ScrollBar", "ListBox", "ComboBox"})
        if (strcasecmp(item->className.c_str(), known) == 0) item->className = known;
    // The kind is derived after the class spelling is normalized, since UiControlKindFor compares
    // exact names.
    item->kind = UiControlKindFor(item->className, item->style);
    *next = t;
    return true;
}

// Reads the header after the DIALOG or DIALOGEX keyword, then the optional statements, then the
// items. STYLE replaces the default style whole rather than adding to it, so its NOT terms have
// nothing to clear.
bool ParseDialog(Lexer& lex, DialogTemplate* dialog) {
    // [memory options] x, y, cx, cy [, helpid]
    Token t = lex.Next();
    while (t.kind == Token::Word && (t.text == "DISCARDABLE" || t.text == "MOVEABLE" || t.text == "PURE" ||
                                     t.text == "LOADONCALL" || t.text == "PRELOAD" || t.text == "FIXED" ||
                                     t.text == "IMPURE"))
        t = lex.Next();
    if (!ReadRect(lex, t, &dialog->rect, &t)) return false;
    if (t.kind == Token::Comma) {
        long helpId = 0;
        if (!ReadNumber(lex, lex.Next(), &helpId, &t)) return false;
    }
    dialog->style = 0x80000000u | 0x00800000 | 0x00080000;  // without STYLE: WS_POPUP | WS_BORDER | WS_SYSMENU
    // Optional statements up to BEGIN.
    while (!(t.kind == Token::Word && t.text == "BEGIN")) {
        if (t.kind != Token::Word || lex.broken) return false;
        const std::string statement = t.text;
        t = lex.Next();
        if (statement == "STYLE" || statement == "EXSTYLE") {
            long v = 0;
            uint32_t cleared = 0;
            if (!ReadExpression(lex, t, &v, &cleared, &t, 0)) return false;
            if (statement == "STYLE") dialog->style = static_cast<uint32_t>(v);
            else dialog->exStyle = static_cast<uint32_t>(v);
        } else if (statement == "CAPTION") {
            if (t.kind != Token::String) return false;
            dialog->caption = t.text;
            t = lex.Next();
        } else if (statement == "FONT") {
            // FONT size, "name" [, weight, italic [, charset]]
            long v = 0;
            if (!ReadNumber(lex, t, &v, &t) || t.kind != Token::Comma) return false;
            dialog->fontPointSize = static_cast<int>(std::clamp<long>(v, 0, 1000));
            t = lex.Next();
            if (t.kind != Token::String) return false;
            dialog->fontName = t.text;
            t = lex.Next();
            for (int i = 0; t.kind == Token::Comma && i < 3; ++i) {
                if (!ReadNumber(lex, lex.Next(), &v, &t)) return false;
                if (i == 0) dialog->fontWeight = static_cast<int>(std::clamp<long>(v, 0, 1000));
                if (i == 1) dialog->fontItalic = v != 0;
            }
        } else if (statement == "MENU" || statement == "CLASS") {
            t = lex.Next();  // a name or number: not used by dialogs here
        } else if (statement == "LANGUAGE") {
            long v = 0;
            if (!ReadNumber(lex, t, &v, &t) || t.kind != Token::Comma || !ReadNumber(lex, lex.Next(), &v, &t))
                return false;
        } else if (statement == "CHARACTERISTICS" || statement == "VERSION") {
            long v = 0;
            if (!ReadNumber(lex, t, &v, &t)) return false;
        } else {
            return false;
        }
    }
    t = lex.Next();
    while (!(t.kind == Token::Word && t.text == "END")) {
        // Running past the item limit or a broken lexer fails the whole dialog rather than
        // truncating it.
        if (t.kind != Token::Word || lex.broken || dialog->items.size() >= kMaxDialogItems) return false;
        DialogItemTemplate item;
        if (!ParseDialogItem(lex, t, &item, &t)) return false;
        dialog->items.push_back(std::move(item));
    }
    // Catches a lexer that broke while the last item's tokens were being read.
    return !lex.broken;
}

}  // namespace

// Maps a class and style to the control kinds the back-ends handle; everything else is None. Edit
// with ES_MULTILINE | ES_READONLY gives EditMultiLineReadOnly, with ES_MULTILINE alone None, and
// without ES_MULTILINE Edit. A ScrollBar gets HScrollBar only when its lowest style bit is clear.
// Class names are compared exactly, so callers pass the normalized spelling.
UiControlKind UiControlKindFor(const std::string& className, uint32_t style) {
    if (className == "Button") {
        switch (style & BS_TYPEMASK) {
        case BS_PUSHBUTTON: case BS_DEFPUSHBUTTON: return UiControlKind::PushButton;
        case BS_CHECKBOX: case BS_AUTOCHECKBOX: case 0x5: case 0x6: return UiControlKind::CheckBox;
        case BS_RADIOBUTTON: case BS_AUTORADIOBUTTON: return UiControlKind::RadioButton;
        default: return UiControlKind::None;  // group boxes and owner-drawn buttons
        }
    }
    if (className == "Edit") {
        const bool multiLine = (style & ES_MULTILINE) != 0, readOnly = (style & ES_READONLY) != 0;
        if (multiLine && readOnly) return UiControlKind::EditMultiLineReadOnly;
        return multiLine ? UiControlKind::None : UiControlKind::Edit;
    }
    if (className == "Static") return (style & 0x1F) <= 0x2 || (style & 0x1F) == 0xB || (style & 0x1F) == 0xC
                                          ? UiControlKind::Static
                                          : UiControlKind::None;
    if (className == "ScrollBar") return (style & 0x1) ? UiControlKind::None : UiControlKind::HScrollBar;
    return UiControlKind::None;
}

// *out is reset first, so it is empty after every failure. It receives the dialog only when the
// whole statement parsed.
bool UiParseDialogResource(const char* script, int resourceId, DialogTemplate* out) {
    if (!out) return false;
    *out = {};
    if (!script) return false;
    Lexer lex(script);
    if (!FindStatement(lex, resourceId, {"DIALOGEX", "DIALOG"})) return false;
    DialogTemplate dialog;
    dialog.id = resourceId;
    if (!ParseDialog(lex, &dialog)) return false;
    *out = std::move(dialog);
    return true;
}

bool UiLoadDialogResource(int resourceId, DialogTemplate* out) {
    return UiParseDialogResource(UiResourceScript(), resourceId, out);
}

// Returns a new tree the caller owns and frees with UiFreeMenu, for example through DestroyMenu.
// Returns nullptr when the script has no such menu or it is malformed.
Menu* UiParseMenuResource(const char* script, int resourceId) {
    if (!script) return nullptr;
    Lexer lex(script);
    if (!FindStatement(lex, resourceId, {"MENU"})) return nullptr;
    auto* menu = new Menu;
    Token next;
    ReadMenuOptions(lex, &next);  // memory options such as DISCARDABLE
    if (next.kind != Token::Word || next.text != "BEGIN" || !ParseMenuItems(lex, menu, 0)) {
        UiFreeMenu(menu);
        return nullptr;
    }
    return menu;
}

// Scans STRINGTABLE blocks in order and returns the first entry with the id. A malformed block
// stops the search with false, even if a later block holds the id.
bool UiParseStringResource(const char* script, int id, std::string* out) {
    if (!script || !out) return false;
    Lexer lex(script);
    for (Token t = lex.Next(); t.kind != Token::End && !lex.broken; t = lex.Next()) {
        if (t.kind != Token::Word || t.text != "STRINGTABLE") continue;
        Token begin;
        ReadMenuOptions(lex, &begin);  // memory options such as DISCARDABLE
        if (begin.kind != Token::Word || begin.text != "BEGIN") return false;
        for (;;) {
            Token number = lex.Next();
            if (number.kind == Token::Word && number.text == "END") break;
            if (number.kind != Token::Number || lex.broken) return false;
            Token text = lex.Next();
            // The comma between the number and the string is optional, as in MENUITEM.
            if (text.kind == Token::Comma) text = lex.Next();
            if (text.kind != Token::String) return false;
            if (number.number == id) {
                *out = text.text;
                return true;
            }
        }
    }
    return false;
}

// Frees submenus depth first. An item whose popup was set to nullptr, as DestroyMenu does for its
// parent, is skipped.
void UiFreeMenu(Menu* menu) {
    if (!menu) return;
    for (MenuItem& item : menu->items) UiFreeMenu(item.popup);
    delete menu;
}
