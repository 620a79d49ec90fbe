// The resource reader: MENU, DIALOGEX and STRINGTABLE statements out of resource scripts (resources/*.rc,
// compiled in). It knows the preprocessor lines such scripts use: `#define NAME value`,
// `#undef`, and `#include "file"` of the headers in resources/ (so resources/resource_ids.h
// serves code and scripts alike); other `#` lines are skipped. Names of the system's styles and
// ids (WS_*, BS_*, ES_*, SS_*, SBS_*, DS_*, IDOK, IDCANCEL, IDC_STATIC) are known without a
// header. Bad text never crashes: a statement that cannot be read is reported as absent.
//
// Any thread: the reader only reads its arguments.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui_controls.h"
#include "platform/ui_menu.h"

// Dialog units: x, y, width, height as written.
struct DialogUnits {
    int x = 0, y = 0, width = 0, height = 0;
};

struct DialogItemTemplate {
    std::string className;  // "Button", "Edit", "Static", "ScrollBar", or as written in CONTROL
    std::string text;
    int id = 0;  // IDC_STATIC is -1
    uint32_t style = 0, exStyle = 0;
    DialogUnits rect;
    UiControlKind kind = UiControlKind::None;  // None: no typed control for it (group box...)
};

struct DialogTemplate {
    int id = 0;
    DialogUnits rect;
    uint32_t style = 0, exStyle = 0;
    std::string caption;
    std::string fontName;
    int fontPointSize = 0, fontWeight = 0;
    bool fontItalic = false;
    std::vector<DialogItemTemplate> items;
};

// Reads the DIALOGEX (or DIALOG) statement with this id; false when it is absent or cannot be
// read (out is then left empty).
bool UiParseDialogResource(const char* script, int resourceId, DialogTemplate* out);
// The dialog from the compiled-in scripts.
bool UiLoadDialogResource(int resourceId, DialogTemplate* out);
// Parses the MENU statement with the given id; null when absent or malformed. Free with
// UiFreeMenu.
Menu* UiParseMenuResource(const char* script, int resourceId);
void UiFreeMenu(Menu* menu);
// The text of string-table entry id from the STRINGTABLE statements (every one is searched);
// false when there is none or the table cannot be read.
bool UiParseStringResource(const char* script, int id, std::string* out);
// The typed control a dialog item makes, from its class and style.
UiControlKind UiControlKindFor(const std::string& className, uint32_t style);

// The compiled-in resource texts (generated at configure time): the scripts joined, and the
// header of that name from resources/ (null when there is none).
const char* UiResourceScript();
const char* UiResourceHeader(const char* name);
