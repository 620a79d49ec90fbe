// Scripted dialog steps on the headless back-end: what each step makes the dialog hear, what
// a person could not do being refused and reported, reads, waiting for a busy set-up, the end
// when the steps run out; and the platform ending dialogs without WM_COMMAND.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/ui/ui.h"
#include "platform/ui/ui_controls.h"
#include "platform/ui/ui_dialog.h"
#include "platform/ui/ui_dialog_script.h"
#include "platform/ui/ui_resource.h"

namespace {

// Each control is there for one kind of step: the disabled Apply (607) and hidden 608 are presses
// that must be refused, and Cancel is hidden so the tests show Escape still gives IDCANCEL.
constexpr const char* kSteps = R"rc(
500 DIALOGEX 0, 0, 200, 120
STYLE DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION
CAPTION "Steps"
FONT 8, "MS Shell Dlg", 400, 0, 0x1
BEGIN
    SCROLLBAR       601,10,10,100,10
    EDITTEXT        602,10,25,60,14,ES_AUTOHSCROLL
    CONTROL         "Auto",603,"Button",BS_AUTOCHECKBOX | WS_TABSTOP,10,45,50,10
    CONTROL         "A",604,"Button",BS_AUTORADIOBUTTON | WS_GROUP,10,60,30,10
    CONTROL         "B",605,"Button",BS_AUTORADIOBUTTON,50,60,30,10
    LTEXT           "label",606,10,75,40,8
    PUSHBUTTON      "Apply",607,10,90,40,14,WS_DISABLED
    DEFPUSHBUTTON   "OK",IDOK,60,90,40,14
    PUSHBUTTON      "Cancel",IDCANCEL,110,90,40,14,NOT WS_VISIBLE
    PUSHBUTTON      "Hidden",608,150,90,40,14,NOT WS_VISIBLE
END
)rc";

// A private message the worker thread posts once the busy set-up has its values.
constexpr UINT kSetupDone = WM_APP + 1;

// What the dialog heard, as "message low high" texts (handles left out), in order.
struct Log {
    // Reset with logged = {} in SetUp and before each case, so nothing carries over between runs.
    std::vector<std::string> heard, reads, errors;
    // When set, IDCANCEL does not end the dialog, to show the dialog still ends once the steps run
    // out.
    bool ignoreCancel = false;
    bool busyAtStart = false;
    // Starts true so the owner test only passes if the dialog really saw its owner disabled.
    bool ownerEnabledInside = true;
    HWND owner = nullptr;
} logged;

// WM_HSCROLL puts the code low and the position high, so SB_THUMBTRACK (5) at 70 gives "scroll 5
// 70"; for WM_COMMAND the id is low and the notification high, so EN_CHANGE (0x300) from 602 gives
// "command 602 768".
std::string Entry(const char* what, WPARAM wParam) {
    return std::string(what) + " " + std::to_string(LOWORD(wParam)) + " " + std::to_string(HIWORD(wParam));
}

INT_PTR StepsDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    HWND bar = GetDlgItem(dialog, 601);
    switch (message) {
    case WM_INITDIALOG:
        // A range of 0..100 at position 10: the case where the steps run out reads "601: 10".
        SetScrollRange(bar, SB_CTL, 0, 100, false);
        SetScrollPos(bar, SB_CTL, 10, false);
        // Radio 604 starts chosen, so choosing 605 clears it (read as 0) and unchecking 604 is
        // refused.
        SendMessageA(GetDlgItem(dialog, 604), BM_SETCHECK, BST_CHECKED, 0);
        if (logged.owner) logged.ownerEnabledInside = IsWindowEnabled(logged.owner);
        // The dialog stays busy until kSetupDone arrives; queued steps wait for that. The detached
        // thread only sleeps and posts, and posting does not wait for the window thread.
        if (logged.busyAtStart) {
            // The values come from a worker later, as a camera's answer would.
            UiDialogSetupBusy(dialog, true);
            std::thread([dialog] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                PostMessageA(dialog, kSetupDone, 0, 0);
            }).detach();
        }
        return 1;
    case kSetupDone:
        logged.heard.push_back("setup done");
        // The position is set before the busy mark is cleared, so a read waiting behind the set-up
        // sees 42.
        SetScrollPos(bar, SB_CTL, 42, false);
        UiDialogSetupBusy(dialog, false);
        return 1;
    case WM_HSCROLL:
        logged.heard.push_back(Entry("scroll", wParam));
        // Only thumb codes move the bar. That is why SB_LINERIGHT with 99 is logged as "scroll 1
        // 0" and leaves the position alone, and why the later SB_THUMBPOSITION 30 is what gets
        // read.
        if (LOWORD(wParam) == SB_THUMBTRACK || LOWORD(wParam) == SB_THUMBPOSITION)
            SetScrollPos(bar, SB_CTL, HIWORD(wParam), true);
        return 1;
    case WM_COMMAND:
        logged.heard.push_back(Entry("command", wParam));
        if (LOWORD(wParam) == IDOK) EndDialog(dialog, IDOK);
        if (LOWORD(wParam) == IDCANCEL && !logged.ignoreCancel) EndDialog(dialog, IDCANCEL);
        return 1;
    default:
        return 0;
    }
}

// The report callback given to UiQueueDialogSteps: refused steps go to errors, read values to
// reads.
void Collect(bool isError, const std::string& line, void*) { (isError ? logged.errors : logged.reads).push_back(line); }

using Kind = UiDialogStep::Kind;
// The helpers fill UiDialogStep in this order: kind, id, code, position, on, text, seconds.
UiDialogStep Scroll(int id, uint16_t code, int position = 0) { return {Kind::Scroll, id, code, position, false, {}, 0}; }
UiDialogStep Check(int id, bool on) { return {Kind::Check, id, 0, 0, on, {}, 0}; }
UiDialogStep Type(int id, const char* text) { return {Kind::Text, id, 0, 0, false, text, 0}; }
UiDialogStep Press(int id) { return {Kind::Press, id, 0, 0, false, {}, 0}; }
UiDialogStep Read(int id) { return {Kind::Read, id, 0, 0, false, {}, 0}; }
UiDialogStep Wait(double seconds) { return {Kind::Wait, 0, 0, 0, false, {}, seconds}; }

// SetUp clears steps left queued by an earlier test so they cannot drive this test's dialog.
struct DialogScript : ::testing::Test {
    DialogTemplate t;
    void SetUp() override {
        ASSERT_TRUE(UiParseDialogResource(kSteps, 500, &t));
        logged = {};
        UiClearDialogSteps();
    }
    // The steps are queued before the modal run, which uses them up one at a time.
    INT_PTR Run(const std::vector<UiDialogStep>& steps, HWND owner = nullptr) {
        UiQueueDialogSteps(steps, Collect, nullptr);
        return DialogBoxIndirectParamA(nullptr, &t, owner, StepsDialog, 0);
    }
};

TEST_F(DialogScript, StepsActAsAPersonWouldAndWhatAPersonCannotDoIsRefused) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<UiDialogStep> steps;
        bool ignoreCancel;
        INT_PTR result;
        Lines heard, reads;
        // How many steps were refused. In the fourth case nine of the ten steps are refused and
        // only Read(604) succeeds.
        size_t errors;
    } cases[] = {
        {"drag, let go, read, OK",
         {Scroll(601, SB_THUMBTRACK, 70), Scroll(601, SB_ENDSCROLL), Read(601), Press(IDOK)},
         false, IDOK,
         {"scroll 5 70", "scroll 4 70", "scroll 8 0", "command 1 0"}, {"601: 70"}, 0},
        {"arrow, let go, position given to the thumb only",
         {Scroll(601, SB_LINERIGHT, 99), Scroll(601, SB_ENDSCROLL), Scroll(601, SB_THUMBPOSITION, 30), Read(601),
          Press(IDOK)},
         false, IDOK,
         {"scroll 1 0", "scroll 8 0", "scroll 4 30", "command 1 0"}, {"601: 30"}, 0},
        // The Cancel button is hidden: Escape (press 2) still reaches the dialog.
        {"tick, choose, type, Escape with the Cancel button hidden",
         {Check(603, true), Check(603, true), Check(605, true), Type(602, "hello"), Read(602), Read(603), Read(604),
          Read(605), Wait(0.05), Read(606), Press(IDCANCEL)},
         false, IDCANCEL,
         {"command 603 0", "command 605 0", "command 602 768", "command 2 0"},
         {"602: hello", "603: 1", "604: 0", "605: 1", "606: label"}, 0},
        {"refused: disabled, hidden, radio cleared, no such id, wrong kinds, nothing to let go",
         {Press(607), Press(608), Check(604, false), Press(999), Scroll(602, SB_LINELEFT), Type(606, "x"),
          Check(601, true), Scroll(601, SB_ENDSCROLL), Scroll(601, 9), Read(604)},
         false, IDCANCEL,
         {"command 2 0"}, {"604: 1"}, 9},
        {"steps run out: Escape, and the end even when the dialog ignores it",
         {Read(601)}, true, IDCANCEL, {"command 2 0"}, {"601: 10"}, 0},
    };
    // In the first case the drag to 70, then letting go, gives SB_THUMBPOSITION 70 and then
    // SB_ENDSCROLL. In the third case the second Check(603, true) sends nothing because the box is
    // already ticked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logged = {};
        logged.ignoreCancel = c.ignoreCancel;
        EXPECT_EQ(Run(c.steps), c.result);
        EXPECT_EQ(logged.heard, c.heard);
        EXPECT_EQ(logged.reads, c.reads);
        EXPECT_EQ(logged.errors.size(), c.errors) << ::testing::PrintToString(logged.errors);
        // After each case no steps are left queued and no dialog is still running.
        EXPECT_EQ(UiQueuedDialogSteps(), 0u);
        EXPECT_EQ(UiRunningDialogs(), 0);
    }
}

TEST_F(DialogScript, StepsWaitWhileTheSetUpIsBusyAndTheOwnerIsDisabledMeanwhile) {
    // The dialog is owned by the Static child, yet the top-level page is what gets disabled while
    // it runs and enabled again afterwards.
    HWND owner = CreateWindowA("page", nullptr, 0, 0, 300, 200, nullptr, nullptr);
    HWND child = CreateWindowA("Static", owner, 0, 0, 300, 200, nullptr, nullptr);
    logged.busyAtStart = true;
    logged.owner = owner;
    // Read is queued first but runs only after the set-up is done, so it reads 42.
    EXPECT_EQ(Run({Read(601), Press(IDOK)}, child), IDOK);
    EXPECT_EQ(logged.heard, (std::vector<std::string>{"setup done", "command 1 0"}));
    EXPECT_EQ(logged.reads, std::vector<std::string>{"601: 42"});  // read after the answer came
    EXPECT_FALSE(logged.ownerEnabledInside);
    EXPECT_TRUE(IsWindowEnabled(owner));
    DestroyWindow(owner);
}

// ---- The platform ends dialogs: innermost first, result 2, no WM_COMMAND. ----

struct Nesting {
    HWND page = nullptr, control = nullptr, other = nullptr;
    std::vector<std::string> order;
    int ended = 0, endedOfOther = 0;
    INT_PTR innerResult = 0, reopenResult = 0;
    int commands = 0;
} nest;

// Counts WM_COMMAND so the test can show that the platform ends dialogs without sending one.
INT_PTR NestDialog(HWND, UINT message, WPARAM, LPARAM lParam) {
    if (message == WM_COMMAND) ++nest.commands;
    if (message != WM_INITDIALOG || lParam != 1) return 0;
    return 1;
}

// The template for the inner dialogs opened from the script, set by the test.
const DialogTemplate* nestTemplate = nullptr;

// First called for the outer dialog: it opens an inner dialog, whose run calls the script again,
// and that call takes the second branch. There UiEndDialogsOf(other) ends nothing, while
// UiEndDialogsOf(control) ends both the inner and the outer dialog.
void NestScript(HWND dialog, void*) {
    if (GetParent(dialog) == nullptr && nest.order.empty()) {
        nest.order.push_back("outer opens inner");
        nest.innerResult = DialogBoxIndirectParamA(nullptr, nestTemplate, dialog, NestDialog, 2);
        nest.order.push_back("inner returned");
        EndDialog(dialog, IDOK);  // too late: the platform's result stands
        nest.reopenResult = DialogBoxIndirectParamA(nullptr, nestTemplate, dialog, NestDialog, 2);
        return;
    }
    // The guard makes the dialogs be ended only once, even though the script keeps being called.
    if (nest.ended == 0) {
        nest.endedOfOther = UiEndDialogsOf(nest.other, IDOK);
        nest.ended = UiEndDialogsOf(nest.control, IDCANCEL);
    }
}

TEST_F(DialogScript, EndDialogsOfEndsTheOwnedTreeInnermostFirstWithoutCommand) {
    nest = {};
    nestTemplate = &t;
    nest.page = CreateWindowA("page", nullptr, 0, 0, 300, 200, nullptr, nullptr);
    nest.control = CreateWindowA("Static", nest.page, 0, 0, 300, 200, nullptr, nullptr);
    nest.other = CreateWindowA("other", nullptr, 0, 0, 100, 100, nullptr, nullptr);
    UiSetDialogScript(NestScript, nullptr);
    // The outer dialog is owned by nest.control, whose dialogs are ended with IDCANCEL from inside
    // the nested run.
    EXPECT_EQ(DialogBoxIndirectParamA(nullptr, &t, nest.control, NestDialog, 1), IDCANCEL);
    UiSetDialogScript(nullptr, nullptr);
    EXPECT_EQ(nest.endedOfOther, 0);
    EXPECT_EQ(nest.ended, 2);
    EXPECT_EQ(nest.innerResult, IDCANCEL);
    EXPECT_EQ(nest.reopenResult, IDCANCEL);  // its owner was being ended
    EXPECT_EQ(nest.order, (std::vector<std::string>{"outer opens inner", "inner returned"}));
    EXPECT_EQ(nest.commands, 0);
    EXPECT_EQ(UiRunningDialogs(), 0);
    // Once the tree has ended nothing is left to end, and a null owner ends nothing.
    EXPECT_EQ(UiEndDialogsOf(nest.control, IDCANCEL), 0);
    EXPECT_EQ(UiEndDialogsOf(nullptr, IDCANCEL), 0);
    DestroyWindow(nest.other);
    DestroyWindow(nest.page);
}

// Headless, the message box writes "caption: text" to stderr and answers IDOK even for MB_YESNO,
// and it accepts null strings.
TEST(MessageBox, HeadlessPrintsCaptionAndTextAndAnswersOk) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "disk full", "Record", MB_OK | MB_ICONWARNING), IDOK);
    EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_YESNO), IDOK);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Record: disk full\n"), std::string::npos) << err;
}

}  // namespace
