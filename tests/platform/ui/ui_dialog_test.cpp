// Modal dialogs on the headless back-end: the scripted run, cancelling, placement in dialog
// units and the failures.
#include <gtest/gtest.h>

#include "platform/ui/ui_controls_cases.h"

namespace {

using namespace ui_cases;

TEST(UiDialog, RunsUntilEndDialogWithWhatWasSet) { DialogRunsUntilEndDialogWithWhatWasSet(); }

TEST(UiDialog, WithoutAScriptAHeadlessDialogIsCancelledEvenIfItIgnoresCancel) {
    DialogTemplate t;
    ASSERT_TRUE(UiParseDialogResource(kDialogScript, 400, &t));
    for (bool ignore : {false, true}) {
        SCOPED_TRACE(ignore);
        seen = {};
        seen.ignoreCancel = ignore;
        EXPECT_EQ(DialogBoxIndirectParamA(nullptr, &t, nullptr, PictureDialog, 0), IDCANCEL);
        EXPECT_NE(seen.cancelFrom, -1);
        EXPECT_NE(seen.cancelFrom, 0);  // from the Cancel button, as Escape gives it
        EXPECT_EQ(seen.position, -1);   // OK was never pressed
    }
}

INT_PTR EndAtOnce(HWND dialog, UINT message, WPARAM, LPARAM lParam) {
    if (message != WM_INITDIALOG) return 0;
    // Controls sit where their dialog units say, in the dialog font's base units.
    RECT units{90, 80, 140, 94}, ok{};
    EXPECT_TRUE(MapDialogRect(dialog, &units));
    GetWindowRect(GetDlgItem(dialog, IDOK), &ok);
    EXPECT_EQ(ok.left, units.left);
    EXPECT_EQ(ok.top, units.top);
    EXPECT_EQ(ok.right, units.right);
    EXPECT_EQ(ok.bottom, units.bottom);
    RECT four{0, 0, 4, 8};
    MapDialogRect(dialog, &four);
    EXPECT_GT(four.right, 3);  // a base width of a few pixels
    EXPECT_LT(four.right, 20);
    EXPECT_GT(four.bottom, 8);
    EXPECT_LT(four.bottom, 40);
    // Of the group box and the label (both IDC_STATIC) only the label is made.
    EXPECT_EQ(UiKindOf(GetDlgItem(dialog, -1)), UiControlKind::Static);
    int controls = 0;
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) controls += UiKindOf(c) != UiControlKind::None;
    EXPECT_EQ(controls, 8);
    char caption[16];
    GetWindowTextA(dialog, caption, sizeof caption);
    EXPECT_STREQ(caption, "Picture");
    EndDialog(dialog, lParam);
    return 1;
}

TEST(UiDialog, EndDialogInInitReturnsAtOnceAndFailuresAreReported) {
    DialogTemplate t;
    ASSERT_TRUE(UiParseDialogResource(kDialogScript, 400, &t));
    EXPECT_EQ(DialogBoxIndirectParamA(nullptr, &t, nullptr, EndAtOnce, 42), 42);
    EXPECT_EQ(DialogBoxParamA(nullptr, 9999, nullptr, EndAtOnce, 0), -1);  // no such resource
    EXPECT_EQ(DialogBoxIndirectParamA(nullptr, nullptr, nullptr, EndAtOnce, 0), -1);
    HWND plain = CreateWindowA("page", nullptr, 0, 0, 10, 10, nullptr, nullptr);
    EXPECT_FALSE(EndDialog(plain, 1));
    RECT r{1, 1, 1, 1};
    EXPECT_FALSE(MapDialogRect(plain, &r));
    DestroyWindow(plain);
    EXPECT_FALSE(EndDialog(nullptr, 1));
}

}  // namespace
