// The resource reader: DIALOGEX statements into dialog templates, names from #define and the
// shared header, and bad text that is refused without harm.
#include <gtest/gtest.h>

#include <string>

#include "platform/ui_resource.h"
#include "resources/resource_ids.h"

namespace {

constexpr const char* kScript = R"rc(
#include "resource_ids.h"
#define IDC_BRIGHT_BAR      1001
#define IDC_BRIGHT_VALUE    1002   // the number beside the bar
#define IDC_AUTO            1003
#define IDC_MODE_A          1004
#define IDC_MODE_B          1005
#define IDC_NOTES           1006
#define TEST_DIALOG         300
#pragma code_page(1252)

TEST_DIALOG DIALOGEX DISCARDABLE 0, 0, 200, 120
STYLE DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU
EXSTYLE WS_EX_TOOLWINDOW
CAPTION "Picture ""settings"""
FONT 8, "MS Shell Dlg", 400, 0, 0x1
BEGIN
    DEFPUSHBUTTON   "OK",IDOK,143,7,50,14
    PUSHBUTTON      "Cancel",IDCANCEL,143,24,50,14
    LTEXT           "Brightness",IDC_STATIC,7,9,40,8
    SCROLLBAR       IDC_BRIGHT_BAR,50,7,80,10
    EDITTEXT        IDC_BRIGHT_VALUE,50,20,30,14,ES_AUTOHSCROLL | ES_NUMBER
    CONTROL         "Automatic",IDC_AUTO,"Button",BS_AUTOCHECKBOX | WS_TABSTOP,7,40,60,10
    CONTROL         "Mode A",IDC_MODE_A,"Button",BS_AUTORADIOBUTTON | WS_GROUP,7,55,50,10
    CONTROL         "Mode B",IDC_MODE_B,button,BS_AUTORADIOBUTTON,60,55,50,10
    EDITTEXT        IDC_NOTES,7,70,186,40,ES_MULTILINE | ES_READONLY | WS_VSCROLL | NOT WS_TABSTOP
    GROUPBOX        "Frame",IDC_STATIC,2,2,196,116
END

301 DIALOG 10, 20, 30, 40
{
    CTEXT "other", -1, 0, 0, 30, 8
}

IDR_POPUP_MENU MENU
BEGIN
    POPUP "popup"
    BEGIN
        MENUITEM "zoom", IDM_ZOOM, CHECKED
    END
END
)rc";

constexpr uint32_t kChild = WS_CHILD | WS_VISIBLE;
// The window-style bits WS_BORDER and WS_VSCROLL and the edit-style bit ES_NUMBER, spelled as
// numbers.
constexpr uint32_t kBorder = 0x00800000, kVScroll = 0x00200000, kNumber = 0x2000;

TEST(DialogResource, ControlsComeWithIdsClassesStylesAndDialogUnits) {
    DialogTemplate d;
    // Id 300 comes from the script's own #define TEST_DIALOG, not from a literal.
    ASSERT_TRUE(UiParseDialogResource(kScript, 300, &d));
    EXPECT_EQ(d.id, 300);
    EXPECT_EQ(d.rect.width, 200);
    EXPECT_EQ(d.rect.height, 120);
    // These are DS_SETFONT, DS_MODALFRAME, WS_POPUP, WS_CAPTION and WS_SYSMENU OR-ed together, so
    // each name on the STYLE line must map to its Win32 bit.
    EXPECT_EQ(d.style, 0x40u | 0x80u | 0x80000000u | 0x00C00000u | 0x00080000u);
    EXPECT_EQ(d.exStyle, 0x80u);
    // A doubled quote inside a resource string reads back as one quote character.
    EXPECT_EQ(d.caption, "Picture \"settings\"");
    EXPECT_EQ(d.fontName, "MS Shell Dlg");
    EXPECT_EQ(d.fontPointSize, 8);
    EXPECT_EQ(d.fontWeight, 400);
    EXPECT_FALSE(d.fontItalic);

    struct Expected {
        const char* className;
        const char* text;
        int id;
        UiControlKind kind;
        uint32_t style;
        DialogUnits rect;
    };
    // Items are listed in script order and show the styles each statement adds on its own.
    // EDITTEXT adds a border and WS_TABSTOP, and the buttons add WS_TABSTOP. LTEXT adds WS_GROUP,
    // and IDOK, IDCANCEL and IDC_STATIC become 1, 2 and -1. The lower-case class "button" of Mode
    // B reads back as "Button". "NOT WS_TABSTOP" takes the default tab stop off the notes box.
    // GROUPBOX is a Button with style 0x7 (BS_GROUPBOX) and no control kind.
    const Expected expected[] = {
        {"Button", "OK", 1, UiControlKind::PushButton, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, {143, 7, 50, 14}},
        {"Button", "Cancel", 2, UiControlKind::PushButton, kChild | BS_PUSHBUTTON | WS_TABSTOP, {143, 24, 50, 14}},
        {"Static", "Brightness", -1, UiControlKind::Static, kChild | WS_GROUP, {7, 9, 40, 8}},
        {"ScrollBar", "", 1001, UiControlKind::HScrollBar, kChild | SBS_HORZ, {50, 7, 80, 10}},
        {"Edit", "", 1002, UiControlKind::Edit, kChild | kBorder | WS_TABSTOP | ES_AUTOHSCROLL | kNumber, {50, 20, 30, 14}},
        {"Button", "Automatic", 1003, UiControlKind::CheckBox, kChild | BS_AUTOCHECKBOX | WS_TABSTOP, {7, 40, 60, 10}},
        {"Button", "Mode A", 1004, UiControlKind::RadioButton, kChild | BS_AUTORADIOBUTTON | WS_GROUP, {7, 55, 50, 10}},
        {"Button", "Mode B", 1005, UiControlKind::RadioButton, kChild | BS_AUTORADIOBUTTON, {60, 55, 50, 10}},
        {"Edit", "", 1006, UiControlKind::EditMultiLineReadOnly, kChild | kBorder | ES_MULTILINE | ES_READONLY | kVScroll,
         {7, 70, 186, 40}},
        {"Button", "Frame", -1, UiControlKind::None, kChild | 0x7, {2, 2, 196, 116}},
    };
    // A count mismatch stops the test before the loop, which indexes both arrays by the same i.
    ASSERT_EQ(d.items.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const DialogItemTemplate& item = d.items[i];
        EXPECT_EQ(item.className, expected[i].className);
        EXPECT_EQ(item.text, expected[i].text);
        EXPECT_EQ(item.id, expected[i].id);
        EXPECT_EQ(item.kind, expected[i].kind);
        EXPECT_EQ(item.style, expected[i].style);
        EXPECT_EQ(item.rect.x, expected[i].rect.x);
        EXPECT_EQ(item.rect.y, expected[i].rect.y);
        EXPECT_EQ(item.rect.width, expected[i].rect.width);
        EXPECT_EQ(item.rect.height, expected[i].rect.height);
    }

    // The plain DIALOG form with braces, picked by its id among the others.
    ASSERT_TRUE(UiParseDialogResource(kScript, 301, &d));
    // Parsing into the same DialogTemplate again must replace the earlier dialog's fields and
    // items, not add to them.
    EXPECT_EQ(d.rect.x, 10);
    EXPECT_EQ(d.rect.height, 40);
    ASSERT_EQ(d.items.size(), 1u);
    EXPECT_EQ(d.items[0].id, -1);
    // CTEXT gives the Static centre style (SS_CENTER, 0x1) together with WS_GROUP.
    EXPECT_EQ(d.items[0].style, kChild | 0x1 | WS_GROUP);
}

TEST(DialogResource, MenusReadTheSharedNames) {
    // IDR_POPUP_MENU is not defined in the script, so the reader must take it from the included
    // shared header.
    Menu* menu = UiParseMenuResource(kScript, IDR_POPUP_MENU);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->items.size(), 1u);
    ASSERT_NE(menu->items[0].popup, nullptr);
    EXPECT_EQ(menu->items[0].popup->items[0].id, static_cast<uint32_t>(IDM_ZOOM));
    // The CHECKED option becomes the MF_CHECKED state bit on the item.
    EXPECT_EQ(menu->items[0].popup->items[0].state, MF_CHECKED);
    UiFreeMenu(menu);
    // The compiled-in scripts reach the header the code uses.
    ASSERT_NE(UiResourceHeader("resource_ids.h"), nullptr);
    EXPECT_EQ(UiResourceHeader("no_such.h"), nullptr);
    HMENU loaded = LoadMenuA(IDR_POPUP_MENU);
    ASSERT_NE(loaded, nullptr);
    // Win32's GetMenuState returns -1 for an absent item, so 0 means the compiled-in menu has
    // IDM_MOTION_SET with no state flags.
    EXPECT_EQ(GetMenuState(loaded, IDM_MOTION_SET, MF_BYCOMMAND), 0u);
    DestroyMenu(loaded);
}

TEST(StringResource, EntriesOfEveryTableAndTheCompiledInName) {
    // The ids are given in three ways: by macro, by a number followed by a comma, and inside a
    // second brace-delimited table. The "eight" entry checks that a trailing space and doubled
    // quotes survive.
    const char* script = "#define IDS_A 7\nSTRINGTABLE DISCARDABLE\nBEGIN\n IDS_A \"seven\"\n 8, \"eight \"\"quoted\"\"\"\nEND\n"
                         "STRINGTABLE { 100 \"hundred\" }\n";
    struct Case {
        int id;
        bool found;
        const char* text;
    } cases[] = {{7, true, "seven"}, {8, true, "eight \"quoted\""}, {100, true, "hundred"}, {9, false, ""}};
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(UiParseStringResource(script, c.id, &text), c.found) << c.id;
        if (c.found) EXPECT_EQ(text, c.text);
    }
    // Each string is refused for one reason: an id with no text, an undefined name as id, no
    // BEGIN, or no END.
    for (const char* bad : {"STRINGTABLE BEGIN 1 END", "STRINGTABLE BEGIN x \"a\" END", "STRINGTABLE 1 \"a\"",
                            "STRINGTABLE BEGIN 1 \"a\""}) {
        std::string text;
        EXPECT_FALSE(UiParseStringResource(bad, 2, &text)) << bad;
    }
    // The module's entry 100 is the project and type library name; LoadStringA cuts to the buffer.
    char name[16];
    // LoadStringA returns the number of characters copied, without the terminator.
    EXPECT_EQ(LoadStringA(100, name, sizeof name), 7);
    EXPECT_STREQ(name, "vistrel");
    // A 4-byte buffer holds three characters and the terminating zero.
    EXPECT_EQ(LoadStringA(100, name, 4), 3);
    EXPECT_STREQ(name, "vis");
    // An absent id returns 0 and still leaves an empty string in the buffer.
    EXPECT_EQ(LoadStringA(99999, name, sizeof name), 0);
    EXPECT_STREQ(name, "");
}

TEST(DialogResource, BadTextIsRefusedOrBounded) {
    // Forty nested parentheses around one number are refused as too deep, though the expression
    // itself is valid.
    const std::string deep = "300 DIALOGEX 0,0," + std::string(40, '(') + "1" + std::string(40, ')') + ",1 BEGIN END";
    // Two thousand controls go past the reader's limit on items in one dialog.
    const std::string many = [] {
        std::string s = "300 DIALOGEX 0,0,1,1 BEGIN\n";
        for (int i = 0; i < 2000; ++i) s += "LTEXT \"x\",1,0,0,1,1\n";
        return s + "END";
    }();
    struct Case {
        const char* name;
        std::string script;
    };
    const Case refused[] = {
        {"absent", "301 DIALOGEX 0,0,1,1 BEGIN END"},
        {"empty", ""},
        {"no END", "300 DIALOGEX 0,0,10,10\nBEGIN\n PUSHBUTTON \"a\",1,0,0,1,1\n"},
        {"unknown style name", "300 DIALOGEX 0,0,1,1 STYLE WS_NOPE BEGIN END"},
        {"unknown statement", "300 DIALOGEX 0,0,1,1 COLOUR 3 BEGIN END"},
        {"unknown control", "300 DIALOGEX 0,0,1,1 BEGIN SLIDER 1,0,0,1,1 END"},
        {"too few numbers", "300 DIALOGEX 0,0,1 BEGIN END"},
        {"control without class", "300 DIALOGEX 0,0,1,1 BEGIN CONTROL \"a\",1 END"},
        {"unterminated text", "300 DIALOGEX 0,0,1,1 CAPTION \"abc"},
        {"macro naming itself", "#define X X\n300 DIALOGEX X,0,1,1 BEGIN END"},
        {"unbalanced bracket", "300 DIALOGEX 0,0,(1,1 BEGIN END"},
        {"stray characters", "300 DIALOGEX 0,0,1,1 BEGIN LTEXT \"a\" ; 1,0,0,1,1 END"},
        {"too deep", deep},
        {"too many controls", many},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        DialogTemplate d;
        // The stale caption checks that a refused parse clears its output instead of leaving
        // earlier contents behind.
        d.caption = "stale";
        EXPECT_FALSE(UiParseDialogResource(c.script.c_str(), 300, &d));
        EXPECT_TRUE(d.items.empty());
        EXPECT_TRUE(d.caption.empty());
    }
    // A null script together with a null output is refused without touching either.
    EXPECT_FALSE(UiParseDialogResource(nullptr, 300, nullptr));
    // A macro defined as itself, used as a menu name, must not loop and must not produce a menu.
    EXPECT_EQ(UiParseMenuResource("#define A A\nA MENU BEGIN END", 1), nullptr);

    // Numbers out of range are held to what a dialog template can carry.
    DialogTemplate d;
    // 70000 and -70000 are held to the signed 16-bit range of a template field.
    ASSERT_TRUE(UiParseDialogResource("300 DIALOGEX 0,0,70000,-70000 BEGIN END", 300, &d));
    EXPECT_EQ(d.rect.width, 32767);
    EXPECT_EQ(d.rect.height, -32768);
    // A number too large for any integer type gives 0 here, not the 32767 upper bound that the
    // previous case reaches.
    ASSERT_TRUE(UiParseDialogResource("300 DIALOGEX 0,0,99999999999999999999,1 BEGIN END", 300, &d));
    EXPECT_EQ(d.rect.width, 0);
}

}  // namespace
