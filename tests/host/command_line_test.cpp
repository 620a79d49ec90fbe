// kv2view's command line: dialog steps join --call and --wait in order with their values, and
// bad values are refused with a message (kv2view then exits with code 2), never cut or wrapped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/command_line.h"

namespace {

// Puts "kv2view" in front as argv[0] so that the test words are read only as options. The argv
// pointers point into the strings of `words`, which is a by-value copy that lives until
// ParseViewerOptions returns. argc is the word count plus one.
bool Parse(std::vector<std::string> words, ViewerOptions* options, std::string* error) {
    words.insert(words.begin(), "kv2view");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    return ParseViewerOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

using Kind = UiDialogStep::Kind;

// Dialog steps are not gathered apart: they sit in the one `steps` list between the --call and
// --wait steps, in the order they were typed.
TEST(ViewerCommandLine, DialogStepsKeepTheirPlaceAmongTheOtherSteps) {
    ViewerOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"--headless", "--seconds", "8", "--call", "Start", "--wait", "2", "--dialog-scroll", "220=5,70",
                       "--dialog-scroll", "220=8", "--dialog-check", "230=1", "--dialog-text", "231=a=b c",
                       "--dialog-text", "232=", "--dialog-wait", "1.5", "--dialog-read", "220", "--dialog-press", "1",
                       "--call", "Image_html"},
                      &o, &error))
        << error;
    // --headless and --seconds set options and make no step, so 11 steps remain: --call Start,
    // --wait 2, the eight dialog steps and the last --call.
    ASSERT_EQ(o.steps.size(), 11u);
    EXPECT_EQ(o.steps[0].kind, ViewerStep::Kind::Call);
    EXPECT_EQ(o.steps[1].kind, ViewerStep::Kind::Wait);
    EXPECT_EQ(o.steps[10].member, "Image_html");
    std::vector<std::string> texts;
    // Indices 2 to 9 are the eight dialog steps, between the first two steps and the final --call
    // at index 10.
    for (size_t i = 2; i < 10; ++i) {
        ASSERT_EQ(o.steps[i].kind, ViewerStep::Kind::Dialog);
        // UiDialogStepText writes a parsed step back in its option form, so each comparison checks
        // both the kind and the value it kept.
        texts.push_back(UiDialogStepText(o.steps[i].dialog));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"--dialog-scroll 220=5,70", "--dialog-scroll 220=8",
                                               "--dialog-check 230=1", "--dialog-text 231=a=b c", "--dialog-text 232=",
                                               "--dialog-wait 1.5", "--dialog-read 220", "--dialog-press 1"}));
    // "220=5,70" gives a Scroll step with code 5, and the number after the comma becomes
    // `position`, here 70.
    EXPECT_EQ(o.steps[2].dialog.kind, Kind::Scroll);
    EXPECT_EQ(o.steps[2].dialog.position, 70);
    EXPECT_EQ(o.steps[5].dialog.text, "a=b c");  // only the first '=' splits
    // Index 7 is the sixth dialog step, "--dialog-wait 1.5", whose value is kept as seconds.
    EXPECT_DOUBLE_EQ(o.steps[7].dialog.seconds, 1.5);
}

TEST(ViewerCommandLine, BadDialogStepsAreRefusedWithAMessage) {
    // Each entry is a whole command line that must be refused. Among them are scroll code 9, code
    // 5 with no position, code 4 with an empty position, position 70000, IDs of 65536 and -1, an
    // overflowing ID, check values other than 0 or 1, and a text of 32768 characters.
    const std::vector<std::vector<std::string>> bad = {
        {"--dialog-scroll", "220"},          {"--dialog-scroll", "220=9"},        {"--dialog-scroll", "220=5"},
        {"--dialog-scroll", "220=4,"},       {"--dialog-scroll", "220=5,70000"},  {"--dialog-scroll", "220=1,x"},
        {"--dialog-scroll", "=1"},           {"--dialog-scroll", "65536=1"},      {"--dialog-scroll", "-1=1"},
        {"--dialog-scroll", "99999999999999999999=1"},                            {"--dialog-check", "230=2"},
        {"--dialog-check", "230"},           {"--dialog-check", "2x=1"},          {"--dialog-press", "1=1"},
        {"--dialog-press", "OK"},            {"--dialog-press"},                  {"--dialog-read", ""},
        {"--dialog-wait", "-1"},             {"--dialog-wait", "soon"},           {"--dialog-text", "231"},
        {"--dialog-text", "231=" + std::string(32768, 'x')},
    };
    for (const auto& words : bad) {
        // The trace is cut to 80 characters, so the 32768-character case does not fill the failure
        // output.
        SCOPED_TRACE(::testing::PrintToString(words).substr(0, 80));
        ViewerOptions o;
        std::string error;
        EXPECT_FALSE(Parse(words, &o, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_LT(error.size(), 200u);  // one line, never the whole bad value
    }
    // `o` and `error` are for the accepted command line at the end. Each scroll code in the loop
    // gets its own fresh `any`.
    ViewerOptions o;
    std::string error;
    // Every code a scroll bar gives: the page codes and Home/End too.
    for (const char* code : {"220=0", "220=2", "220=3", "220=6", "220=7", "220=8"}) {
        ViewerOptions any;
        EXPECT_TRUE(Parse({"--dialog-scroll", code}, &any, &error)) << code << ": " << error;
    }
    // The edge values that must still pass are position -32768, a text of 32767 characters (one
    // less than the refused one), press ID 65535 and read ID 0.
    EXPECT_TRUE(Parse({"--dialog-scroll", "220=4,-32768", "--dialog-text", "231=" + std::string(32767, 'x'),
                       "--dialog-press", "65535", "--dialog-read", "0"},
                      &o, &error))
        << error;
}

// kViewerUsage must show each dialog option together with its argument form, exactly as written
// here.
TEST(ViewerCommandLine, HelpListsTheDialogSteps) {
    for (const char* option : {"--dialog-scroll ID=CODE[,POS]", "--dialog-check ID=0|1", "--dialog-text ID=TEXT",
                               "--dialog-press ID", "--dialog-wait SECONDS", "--dialog-read ID"})
        EXPECT_NE(std::string(kViewerUsage).find(option), std::string::npos) << option;
}

// Several cameras: --on N directs the steps after it (dialog steps too) to control N, --on 0
// to all again; addresses come from the command line and then the cameras file.
TEST(ViewerCommandLine, OnDirectsTheFollowingStepsAndAddressesKeepTheirOrder) {
    ViewerOptions o;
    std::string error;
    // The bare words a1, a2 and a3 are page addresses, not steps, so they may come between the
    // steps. Four steps remain: Start, the press, Image_html and the wait.
    ASSERT_TRUE(Parse({"a1", "--call", "Start", "--on", "2", "--dialog-press", "1", "--call", "Image_html", "a2",
                       "--on", "0", "--wait", "1", "a3"},
                      &o, &error))
        << error;
    EXPECT_EQ(o.pageAddresses, (std::vector<std::string>{"a1", "a2", "a3"}));
    ASSERT_EQ(o.steps.size(), 4u);
    // The target is 0 before any --on, 2 for the two steps after "--on 2", and 0 again after "--on
    // 0".
    EXPECT_EQ(o.steps[0].target, 0);
    EXPECT_EQ(o.steps[1].target, 2);
    EXPECT_EQ(o.steps[2].target, 2);
    EXPECT_EQ(o.steps[3].target, 0);
    // With three controls, target 2 is valid. With only one control it is refused, and the message
    // names the "--on 2" that asked for it.
    EXPECT_TRUE(ViewerTargetsValid(o, 3, &error));
    EXPECT_FALSE(ViewerTargetsValid(o, 1, &error));
    EXPECT_NE(error.find("--on 2"), std::string::npos);

    // The refused lines are an --on above 64, a negative or non-numeric --on, or one with no
    // number; --demo 0 and --demo 65; --demo together with an address; and --cameras with no file.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--on", "65"}, {"--on", "-1"}, {"--on", "x"}, {"--on"}, {"--demo", "0"}, {"--demo", "65"},
             {"--demo", "2", "http://127.0.0.1/"}, {"--cameras"}}) {
        ViewerOptions b;
        SCOPED_TRACE(::testing::PrintToString(bad));
        EXPECT_FALSE(Parse(bad, &b, &error));
        EXPECT_FALSE(error.empty());
    }
}

// Pointer steps keep their place among the others and take their targets; bad ones are
// refused with a one-line message.
TEST(ViewerCommandLine, PointerSteps) {
    ViewerOptions o;
    std::string error;
    // The steps are: Start (0), menu 212 (1), right-click (2) and drag (3), the last two on target
    // 2, then two clicks on target 0 (4 and 5).
    ASSERT_TRUE(Parse({"--call", "Start", "--on", "2", "--menu", "212", "--right-click", "10,20", "--drag",
                       "100,100,300,250", "--on", "0", "--click", "5,6,shift,ctrl", "--click", "-1,7"},
                      &o, &error))
        << error;
    ASSERT_EQ(o.steps.size(), 6u);
    using P = ViewerPointer::Kind;
    EXPECT_EQ(o.steps[1].pointer.kind, P::Menu);
    EXPECT_EQ(o.steps[1].pointer.menuId, 212);
    EXPECT_EQ(o.steps[1].target, 2);
    EXPECT_EQ(o.steps[2].pointer.kind, P::RightClick);
    // A right-click's "x,y" goes into x1 and y1.
    EXPECT_EQ(o.steps[2].pointer.y1, 20);
    EXPECT_EQ(o.steps[3].pointer.kind, P::Drag);
    // A drag's four numbers are x1, y1, x2 and y2 in that order.
    EXPECT_EQ(o.steps[3].pointer.x2, 300);
    EXPECT_EQ(o.steps[3].pointer.y2, 250);
    EXPECT_EQ(o.steps[4].target, 0);
    // The modifiers come after the coordinates and may be given in any order: "shift,ctrl" sets
    // both.
    EXPECT_TRUE(o.steps[4].pointer.ctrl);
    EXPECT_TRUE(o.steps[4].pointer.shift);
    EXPECT_FALSE(o.steps[5].pointer.ctrl);
    // A negative coordinate is accepted, and with no modifier word ctrl stays false.
    EXPECT_EQ(o.steps[5].pointer.x1, -1);

    // A click takes exactly x,y plus optional shift and ctrl, each at most once. A right-click
    // takes no modifier. A drag takes exactly four integers. A menu ID above 65535 is refused. A
    // 100-digit number must be refused, not wrapped.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"--click", "5"}, {"--click", "5,6,alt"}, {"--click", "5,6,ctrl,ctrl"}, {"--click", "5,6,7"},
             {"--click", "a,b"}, {"--click", "5,"}, {"--right-click", "5,6,ctrl"}, {"--drag", "1,2,3"},
             {"--drag", "1,2,3,4,5"}, {"--drag", "1,2,3,x"}, {"--menu", "x"}, {"--menu", "65536"}, {"--menu"},
             {"--drag"}, {"--click", std::string(100, '9')}}) {
        ViewerOptions b;
        SCOPED_TRACE(::testing::PrintToString(bad));
        EXPECT_FALSE(Parse(bad, &b, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_LT(error.size(), 200u);
    }
}

TEST(ViewerCommandLine, CamerasFileSkipsBlankAndCommentLines) {
    // The process ID in the file name keeps test runs that happen at the same time from sharing
    // one file.
    const std::string path = ::testing::TempDir() + "kv2view_cameras_" + std::to_string(::getpid());
    {
        std::ofstream f(path);
        // The file holds a comment line, an address with spaces around it, an empty line, and a
        // line with a leading tab and a CRLF ending.
        f << "# my cameras\n  http://127.0.0.1:8081/index.htm?Video=y  \n\n\thttp://127.0.0.1:8082/\r\n";
    }
    std::vector<std::string> addresses{"first"};
    std::string error;
    // ReadCamerasFile appends, so "first" stays in place. Each address is trimmed of the spaces,
    // tab and '\r' around it.
    ASSERT_TRUE(ReadCamerasFile(path, &addresses, &error)) << error;
    EXPECT_EQ(addresses, (std::vector<std::string>{"first", "http://127.0.0.1:8081/index.htm?Video=y",
                                                   "http://127.0.0.1:8082/"}));
    {
        std::ofstream f(path);
        // One address more than kMaxViewerControls is refused, and the message names a line.
        for (int i = 0; i < kMaxViewerControls + 1; ++i) f << "http://127.0.0.1:" << 8000 + i << "/\n";
    }
    addresses.clear();
    EXPECT_FALSE(ReadCamerasFile(path, &addresses, &error));
    EXPECT_NE(error.find("line"), std::string::npos);
    {
        std::ofstream f(path);
        f << "# named ones too\nfront=http://127.0.0.1:8081/\nhttp://127.0.0.1:8082/?Pwd=secret\nnot an address\n";
    }
    addresses.clear();
    EXPECT_FALSE(ReadCamerasFile(path, &addresses, &error));
    EXPECT_NE(error.find(path + " line 4: "), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    // Once the file is removed, reading it fails.
    std::remove(path.c_str());
    EXPECT_FALSE(ReadCamerasFile(path, &addresses, &error));
}

}  // namespace

namespace {

// --repair FILE, as often as given, in order; a --repair without a file is refused.
TEST(ViewerCommandLine, RepairTakesItsFilesInOrder) {
    ViewerOptions o;
    std::string error;
    // The value after --repair is kept as written, backslashes included, and repeated --repair
    // options add to the list in order.
    ASSERT_TRUE(Parse({"--repair", "a.avi", "--repair", "c:\\tmp\\webcam\\acam1.avi"}, &o, &error)) << error;
    EXPECT_EQ(o.repair, (std::vector<std::string>{"a.avi", "c:\\tmp\\webcam\\acam1.avi"}));
    ViewerOptions none;
    // A --repair that is the last word has no file, so it is refused, and the message names the
    // option.
    EXPECT_FALSE(Parse({"--repair"}, &none, &error));
    EXPECT_NE(error.find("--repair"), std::string::npos);
    EXPECT_NE(std::string(kViewerUsage).find("--repair FILE"), std::string::npos);
}

}  // namespace
