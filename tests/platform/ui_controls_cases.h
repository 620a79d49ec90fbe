// What a person does to typed controls and what the parent hears, as cases shared by the
// headless test (tests/platform) and the GTK test under Xvfb (tests/gui): both back-ends must
// give the same Windows messages.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui.h"
#include "platform/ui_controls.h"
#include "platform/ui_dialog.h"
#include "platform/ui_resource.h"

namespace ui_cases {

struct Heard {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Heard&) const = default;
};
inline std::vector<Heard> heard;

inline LRESULT ParentProc(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND || message == WM_HSCROLL) heard.push_back({message, wParam, lParam});
    return 0;
}

inline std::ostream& operator<<(std::ostream& out, const Heard& h) {
    return out << "{0x" << std::hex << h.message << ", code " << std::dec << HIWORD(h.wParam) << ", low "
               << LOWORD(h.wParam) << ", from " << reinterpret_cast<void*>(h.lParam) << "}";
}

inline LPARAM From(HWND control) { return reinterpret_cast<LPARAM>(control); }
inline Heard Command(HWND control, uint16_t id, uint16_t code) { return {WM_COMMAND, MAKEWPARAM(id, code), From(control)}; }
inline Heard Scroll(HWND bar, uint16_t code, uint16_t position) {
    return {WM_HSCROLL, MAKEWPARAM(code, position), From(bar)};
}

// A parent window with one control of each kind; radios 31..33 are one group, 34 another.
struct Panel {
    HWND parent = nullptr, button = nullptr, label = nullptr, edit = nullptr, log = nullptr, autoCheck = nullptr,
         plainCheck = nullptr, radio1 = nullptr, radio2 = nullptr, radio3 = nullptr, radio4 = nullptr, bar = nullptr;
    Panel() {
        heard.clear();
        parent = CreateWindowA("panel", nullptr, 0, 0, 400, 300, ParentProc, nullptr);
        button = UiCreateControl(parent, UiControlKind::PushButton, "OK", 10, 10, 80, 24, 1, BS_DEFPUSHBUTTON | WS_TABSTOP);
        label = UiCreateControl(parent, UiControlKind::Static, "Brightness", 10, 40, 80, 16, 10, 0);
        edit = UiCreateControl(parent, UiControlKind::Edit, "", 100, 40, 120, 22, 11, ES_AUTOHSCROLL);
        log = UiCreateControl(parent, UiControlKind::EditMultiLineReadOnly, "", 10, 200, 300, 80, 12, 0);
        autoCheck = UiCreateControl(parent, UiControlKind::CheckBox, "auto", 10, 70, 80, 20, 20, BS_AUTOCHECKBOX);
        plainCheck = UiCreateControl(parent, UiControlKind::CheckBox, "plain", 100, 70, 80, 20, 21, BS_CHECKBOX);
        radio1 = UiCreateControl(parent, UiControlKind::RadioButton, "r1", 10, 100, 60, 20, 31, BS_AUTORADIOBUTTON | WS_GROUP);
        radio2 = UiCreateControl(parent, UiControlKind::RadioButton, "r2", 80, 100, 60, 20, 32, BS_AUTORADIOBUTTON);
        radio3 = UiCreateControl(parent, UiControlKind::RadioButton, "r3", 150, 100, 60, 20, 33, BS_AUTORADIOBUTTON);
        radio4 = UiCreateControl(parent, UiControlKind::RadioButton, "r4", 220, 100, 60, 20, 34, BS_AUTORADIOBUTTON | WS_GROUP);
        bar = UiCreateControl(parent, UiControlKind::HScrollBar, "", 10, 140, 300, 18, 40, SBS_HORZ);
        ShowWindow(parent, SW_SHOW);
    }
    ~Panel() { DestroyWindow(parent); }
    std::vector<Heard> Take() { return std::exchange(heard, {}); }
};

inline LRESULT Check(HWND control) { return SendMessageA(control, BM_GETCHECK, 0, 0); }

inline std::string Text(HWND window) {
    char text[64];
    GetWindowTextA(window, text, sizeof text);
    return text;
}

inline void ButtonsSendClicksAndAutoStylesKeepTheirState() {
    Panel p;
    ASSERT_NE(p.bar, nullptr);
    EXPECT_EQ(GetDlgItem(p.parent, 32), p.radio2);
    EXPECT_EQ(GetDlgItem(p.parent, 99), nullptr);

    EXPECT_TRUE(UiClickControl(p.button));
    EXPECT_EQ(p.Take(), std::vector<Heard>{Command(p.button, 1, BN_CLICKED)});

    // Automatic check box toggles; a plain one only tells the parent.
    UiClickControl(p.autoCheck);
    EXPECT_EQ(Check(p.autoCheck), BST_CHECKED);
    UiClickControl(p.autoCheck);
    EXPECT_EQ(Check(p.autoCheck), BST_UNCHECKED);
    UiClickControl(p.plainCheck);
    EXPECT_EQ(Check(p.plainCheck), BST_UNCHECKED);
    EXPECT_EQ(p.Take(), (std::vector<Heard>{Command(p.autoCheck, 20, BN_CLICKED), Command(p.autoCheck, 20, BN_CLICKED),
                                            Command(p.plainCheck, 21, BN_CLICKED)}));

    // Values set by code send nothing.
    SendMessageA(p.plainCheck, BM_SETCHECK, BST_CHECKED, 0);
    SendMessageA(p.radio4, BM_SETCHECK, BST_CHECKED, 0);
    SendMessageA(p.radio1, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(Check(p.plainCheck), BST_CHECKED);
    EXPECT_TRUE(p.Take().empty());

    // A chosen radio clears the others of its group only.
    UiClickControl(p.radio2);
    EXPECT_EQ(Check(p.radio1), BST_UNCHECKED);
    EXPECT_EQ(Check(p.radio2), BST_CHECKED);
    EXPECT_EQ(Check(p.radio3), BST_UNCHECKED);
    EXPECT_EQ(Check(p.radio4), BST_CHECKED);
    UiClickControl(p.radio2);  // again: stays chosen, still tells the parent
    EXPECT_EQ(Check(p.radio2), BST_CHECKED);
    EXPECT_EQ(p.Take(), (std::vector<Heard>{Command(p.radio2, 32, BN_CLICKED), Command(p.radio2, 32, BN_CLICKED)}));
    SendMessageA(p.radio2, BM_SETCHECK, BST_UNCHECKED, 0);
    EXPECT_EQ(Check(p.radio2), BST_UNCHECKED);

    // A disabled control takes no clicks; EnableWindow returns whether it was disabled.
    EXPECT_FALSE(EnableWindow(p.button, false));
    EXPECT_FALSE(IsWindowEnabled(p.button));
    EXPECT_FALSE(UiClickControl(p.button));
    EXPECT_TRUE(EnableWindow(p.button, true));
    EXPECT_TRUE(p.Take().empty());

    // Messages that do not fit the control do nothing.
    EXPECT_EQ(Check(p.button), BST_UNCHECKED);
    EXPECT_EQ(Check(p.bar), BST_UNCHECKED);
    EXPECT_FALSE(UiClickControl(p.bar));
    EXPECT_FALSE(UiClickControl(p.parent));
}

inline void ScrollBarReportsCodesAndMovesOnlyWhenToldTo() {
    Panel p;
    EXPECT_TRUE(SetScrollRange(p.bar, SB_CTL, 0, 100, true));
    EXPECT_EQ(SetScrollPos(p.bar, SB_CTL, 40, true), 0);
    EXPECT_EQ(SetScrollPos(p.bar, SB_CTL, 500, true), 40);
    EXPECT_EQ(GetScrollPos(p.bar, SB_CTL), 100);
    EXPECT_TRUE(SetScrollRange(p.bar, SB_CTL, 60, 10, true));  // reversed: taken in order
    int low = 0, high = 0;
    EXPECT_TRUE(GetScrollRange(p.bar, SB_CTL, &low, &high));
    EXPECT_EQ(low, 10);
    EXPECT_EQ(high, 60);
    EXPECT_EQ(GetScrollPos(p.bar, SB_CTL), 60);
    EXPECT_EQ(SetScrollPos(p.bar, SB_HORZ, 20, true), 0);  // only SB_CTL is a control's bar
    EXPECT_EQ(GetScrollPos(p.bar, SB_CTL), 60);
    SetScrollPos(p.bar, SB_CTL, 30, true);
    EXPECT_TRUE(p.Take().empty());  // code sends nothing

    struct Step {
        uint16_t code;
        int position;
        std::vector<Heard> expected;
    };
    const Step steps[] = {
        {SB_LINERIGHT, 0, {Scroll(p.bar, SB_LINERIGHT, 0)}},
        {SB_PAGELEFT, 0, {Scroll(p.bar, SB_PAGELEFT, 0)}},
        {SB_THUMBTRACK, 45, {Scroll(p.bar, SB_THUMBTRACK, 45)}},
        {SB_THUMBTRACK, 999, {Scroll(p.bar, SB_THUMBTRACK, 60)}},  // past the end: clamped
        {SB_THUMBTRACK, -5, {Scroll(p.bar, SB_THUMBTRACK, 10)}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.code);
        EXPECT_TRUE(UiScrollControl(p.bar, step.code, step.position));
        EXPECT_EQ(p.Take(), step.expected);
        EXPECT_EQ(GetScrollPos(p.bar, SB_CTL), 30);  // the parent did not move it
    }
    // Letting go after a drag: where it ended, then the end of the scroll.
    EXPECT_TRUE(UiEndScroll(p.bar));
    EXPECT_EQ(p.Take(), (std::vector<Heard>{Scroll(p.bar, SB_THUMBPOSITION, 10), Scroll(p.bar, SB_ENDSCROLL, 0)}));
    UiEndScroll(p.bar);  // no scroll under way: nothing
    UiScrollControl(p.bar, SB_LINELEFT, 0);
    UiEndScroll(p.bar);
    EXPECT_EQ(p.Take(), (std::vector<Heard>{Scroll(p.bar, SB_LINELEFT, 0), Scroll(p.bar, SB_ENDSCROLL, 0)}));
    EXPECT_FALSE(UiScrollControl(p.bar, 9, 0));  // no such code
    EXPECT_FALSE(UiScrollControl(p.button, SB_LINELEFT, 0));
}

// Every gesture a person makes on a Windows scroll bar, as the dialog hears it: the arrows
// give 0/1, the trough and the page keys 2/3, Home and End 6/7, and letting go 8.
inline void ScrollBarGesturesEndWithEndScroll() {
    Panel p;
    SetScrollRange(p.bar, SB_CTL, 0, 100, false);
    SetScrollPos(p.bar, SB_CTL, 50, false);
    for (uint16_t code : {SB_LINELEFT, SB_LINERIGHT, SB_PAGELEFT, SB_PAGERIGHT, SB_LEFT, SB_RIGHT}) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(UiScrollControl(p.bar, code, 0));
        EXPECT_TRUE(UiScrollControl(p.bar, code, 0));  // held: repeated
        EXPECT_TRUE(UiEndScroll(p.bar));
        EXPECT_EQ(p.Take(), (std::vector<Heard>{Scroll(p.bar, code, 0), Scroll(p.bar, code, 0),
                                                Scroll(p.bar, SB_ENDSCROLL, 0)}));
        EXPECT_EQ(GetScrollPos(p.bar, SB_CTL), 50);
    }
    // A disabled bar takes nothing.
    EnableWindow(p.bar, false);
    UiScrollControl(p.bar, SB_PAGERIGHT, 0);
    UiEndScroll(p.bar);
    EXPECT_TRUE(p.Take().empty());
}

inline void TextsAreReadBackAndOnlyTypingNotifies() {
    Panel p;
    SetWindowTextA(p.edit, "12");
    SetWindowTextA(p.label, "Contrast");
    SetWindowTextA(p.log, "line one\r\nline two");
    EXPECT_TRUE(p.Take().empty());
    EXPECT_EQ(Text(p.edit), "12");
    EXPECT_EQ(Text(p.label), "Contrast");
    EXPECT_EQ(Text(p.log), "line one\r\nline two");
    EXPECT_TRUE(UiTypeText(p.edit, "128"));
    EXPECT_EQ(p.Take(), std::vector<Heard>{Command(p.edit, 11, EN_CHANGE)});
    EXPECT_EQ(Text(p.edit), "128");
    EXPECT_FALSE(UiTypeText(p.log, "typed"));  // read-only
    EXPECT_FALSE(UiTypeText(p.label, "typed"));
    char small[3] = "xx";
    EXPECT_EQ(GetWindowTextA(p.label, small, sizeof small), 2);  // truncated, terminated
    EXPECT_STREQ(small, "Co");
    EXPECT_EQ(GetWindowTextA(p.label, nullptr, 10), 0);
    EXPECT_EQ(GetWindowTextA(p.label, small, 0), 0);
}

// ---- A modal dialog from a DIALOGEX template, driven by a script as a person would. ----

constexpr const char* kDialogScript = R"rc(
#define IDC_BAR 1001
#define IDC_VALUE 1002
#define IDC_AUTO 1003
#define IDC_MODE_A 1004
#define IDC_MODE_B 1005
400 DIALOGEX 0, 0, 200, 100
STYLE DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU
CAPTION "Picture"
FONT 8, "MS Shell Dlg", 400, 0, 0x1
BEGIN
    LTEXT           "Brightness",IDC_STATIC,7,9,40,8
    SCROLLBAR       IDC_BAR,50,7,80,10
    EDITTEXT        IDC_VALUE,140,7,30,14,ES_AUTOHSCROLL
    CONTROL         "Automatic",IDC_AUTO,"Button",BS_AUTOCHECKBOX | WS_TABSTOP,7,30,60,10
    CONTROL         "Mode A",IDC_MODE_A,"Button",BS_AUTORADIOBUTTON | WS_GROUP,7,45,50,10
    CONTROL         "Mode B",IDC_MODE_B,"Button",BS_AUTORADIOBUTTON,60,45,50,10
    GROUPBOX        "Frame",IDC_STATIC,2,2,196,60
    DEFPUSHBUTTON   "OK",IDOK,90,80,50,14
    PUSHBUTTON      "Cancel",IDCANCEL,145,80,50,14
END
)rc";

// What the dialog routine saw and read back when OK was pressed.
struct DialogSeen {
    HWND focus = nullptr;
    LPARAM init = 0;
    int scrolls = 0;
    int position = -1;
    std::string value;
    LRESULT autoCheck = -1, modeB = -1;
    LPARAM cancelFrom = -1;
    bool ignoreCancel = false;
    int step = 0;  // the script's progress
};
inline DialogSeen seen;

inline INT_PTR PictureDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND bar = GetDlgItem(dialog, 1001), value = GetDlgItem(dialog, 1002);
    switch (message) {
    case WM_INITDIALOG:
        seen.focus = reinterpret_cast<HWND>(wParam);
        seen.init = lParam;
        SetScrollRange(bar, SB_CTL, 0, 255, false);
        SetScrollPos(bar, SB_CTL, 128, false);
        SetWindowTextA(value, "128");
        SendMessageA(GetDlgItem(dialog, 1004), BM_SETCHECK, BST_CHECKED, 0);
        return 1;
    case WM_HSCROLL:
        ++seen.scrolls;
        if (LOWORD(wParam) == SB_THUMBTRACK || LOWORD(wParam) == SB_THUMBPOSITION) {
            SetScrollPos(bar, SB_CTL, HIWORD(wParam), true);
            SetWindowTextA(value, std::to_string(HIWORD(wParam)).c_str());
        }
        return 1;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            seen.position = GetScrollPos(bar, SB_CTL);
            seen.value = Text(value);
            seen.autoCheck = SendMessageA(GetDlgItem(dialog, 1003), BM_GETCHECK, 0, 0);
            seen.modeB = SendMessageA(GetDlgItem(dialog, 1005), BM_GETCHECK, 0, 0);
            EndDialog(dialog, IDOK);
        } else if (LOWORD(wParam) == IDCANCEL) {
            seen.cancelFrom = lParam;
            if (!seen.ignoreCancel) EndDialog(dialog, IDCANCEL);
        }
        return 1;
    default:
        return 0;
    }
}

// A person drags the bar to 200, ticks Automatic, picks Mode B and presses OK.
inline void PersonAtTheDialog(HWND dialog, void*) {
    switch (seen.step++) {
    case 0:
        UiScrollControl(GetDlgItem(dialog, 1001), SB_THUMBTRACK, 180);
        UiScrollControl(GetDlgItem(dialog, 1001), SB_THUMBTRACK, 200);
        UiEndScroll(GetDlgItem(dialog, 1001));
        break;
    case 1:
        UiClickControl(GetDlgItem(dialog, 1003));
        UiClickControl(GetDlgItem(dialog, 1005));
        break;
    default: UiClickControl(GetDlgItem(dialog, IDOK)); break;
    }
}

inline void DialogRunsUntilEndDialogWithWhatWasSet() {
    DialogTemplate t;
    ASSERT_TRUE(UiParseDialogResource(kDialogScript, 400, &t));
    HWND owner = CreateWindowA("page", nullptr, 0, 0, 400, 300, nullptr, nullptr);
    ShowWindow(owner, SW_SHOW);
    seen = {};
    UiSetDialogScript(PersonAtTheDialog, nullptr);
    EXPECT_EQ(DialogBoxIndirectParamA(nullptr, &t, owner, PictureDialog, 77), IDOK);
    UiSetDialogScript(nullptr, nullptr);
    EXPECT_EQ(seen.init, 77);
    EXPECT_NE(seen.focus, nullptr);  // the first tab stop
    EXPECT_FALSE(IsWindow(seen.focus));  // the dialog and its controls are gone
    EXPECT_EQ(seen.scrolls, 4);         // two tracks, where it ended, end of scroll
    EXPECT_EQ(seen.position, 200);
    EXPECT_EQ(seen.value, "200");
    EXPECT_EQ(seen.autoCheck, BST_CHECKED);
    EXPECT_EQ(seen.modeB, BST_CHECKED);
    DestroyWindow(owner);
}

}  // namespace ui_cases
