/*
 * Turns kv2view's argv into a ViewerOptions. Settings such as --seconds or --progid are
 * overwritten by a later repeat. Actions become ViewerStep entries in command-line order, and each
 * is stamped with the control number last given by --on. Dialog and pointer values are
 * range-checked by small parsers that build a one-line error. After the loop, mutually exclusive
 * option groups are refused. The cameras file is read apart by ReadCamerasFile, and only then can
 * ViewerTargetsValid check --on numbers against the real count of controls.
 */
#include "host/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "host/kept_cameras.h"

const char* const kViewerUsage =
    "usage: kv2view [--headless] [--seconds N] [--screenshot FILE] [--progid NAME]\n"
    "               [--cameras FILE | --demo N] [STEP ...] [PAGE-ADDRESS ...]\n"
    "       kv2view --add NAME=PAGE-ADDRESS | --remove NAME\n"
    "  STEP:  --call Member | --call Member=value | --wait SECONDS | --on N\n"
    "         --dialog-scroll ID=CODE[,POS]   a WM_HSCROLL on scroll bar ID (0/1 arrows, 2/3 page, 4/5 thumb,\n"
    "                                         6/7 Home/End, 8 let go)\n"
    "         --dialog-check ID=0|1           set check box or radio button ID, as a click would\n"
    "         --dialog-text ID=TEXT           type TEXT into edit box ID\n"
    "         --dialog-press ID               press button ID (the Esc key is --dialog-press 2)\n"
    "         --dialog-wait SECONDS           let the dialog run (video and recording go on)\n"
    "         --dialog-read ID                print \"ID: text\" of control ID at that moment\n"
    "         --click X,Y[,ctrl][,shift]      a left click (Ctrl+click: snapshot)\n"
    "         --drag X1,Y1,X2,Y2              a left drag (a zoom or motion area selection)\n"
    "         --right-click X,Y               a right click (the popup menu)\n"
    "         --menu ID                       the next popup menu chooses command ID\n"
    "  Dialog steps are applied, in order, to the next dialog the control opens: put them before\n"
    "  the --call that opens it. A dialog still open when they run out ends as Cancel headless and\n"
    "  stays open for the person in a window. Pointer steps act on the control's window of each\n"
    "  addressed cell, in its coordinates; --menu, like the dialog steps, goes before the\n"
    "  --right-click that opens the menu.\n"
    "  Without PAGE-ADDRESS and --cameras, the cameras kept in $XDG_CONFIG_HOME/vistrel/cameras\n"
    "  (~/.config when unset) are opened; --add and --remove edit that file (mode 0600), as the\n"
    "  window's Add and Remove buttons do.\n"
    "  Several page addresses (or --cameras FILE, one [NAME=]ADDRESS per line) give a grid of controls in\n"
    "  one window; steps act on all of them, or on control N (from 1, in order) after --on N until\n"
    "  --on 0. The buttons act on the selected cell: click its label to select it.\n"
    "  With no camera at all an embedded simulated camera is started on loopback and viewed;\n"
    "  --demo N starts N of them (sound from the first only).\n"
    "  --progid NAME: the control to create, found through the registry (default vistrel.KV2;\n"
    "  when that is not registered, the module beside kv2view is used).\n"
    "  kv2view --repair FILE ...: make recordings cut off by a crash or a kill whole (index and\n"
    "  length rebuilt; a file that is whole or not a recording is left alone), then exit.\n"
    "  Example: kv2view --headless --seconds 5 --call ShowText=17 --call Start --wait 2 --call snapshot \\\n"
    "           'http://127.0.0.1:8080/index.htm?Video=y&Audio=y&webcamID=cam1'\n"
    "  Example: kv2view --headless --seconds 8 --call Start --wait 2 --dialog-scroll 220=5,70 \\\n"
    "           --dialog-scroll 220=8 --dialog-press 1 --call Image_html\n";

namespace {

// The whole text must be the number: "2s", "", "inf", "nan", negatives and values over 1e7 fail,
// while "1.5" gives 1.5. errno is cleared first so that an ERANGE left by earlier code is not read
// as this call's.
bool ParseSeconds(const char* text, double* out) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v) || v < 0 || v > 1e7) return false;
    *out = v;
    return true;
}

// A whole decimal integer in [low, high], digits only after an optional '-'; no overflow.
bool ParseInt(const std::string& text, long low, long high, int* out) {
    // At most 7 characters means at most 9999999, which fits a long, so the loop needs no overflow
    // test. A lone "-" and a leading '+' are refused; "007" reads as 7.
    if (text.empty() || text.size() > 7) return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    if (text[0] == '-') v = -v;
    if (v < low || v > high) return false;
    *out = static_cast<int>(v);
    return true;
}

// kMaxDialogText is the byte limit for --dialog-text.
constexpr size_t kMaxDialogText = 32767;

// One --dialog-* option's value into step; on error a message for the caller.
bool ParseDialogStep(const std::string& option, const std::string& value, UiDialogStep* step, std::string* error) {
    // Each step becomes one ViewerStep; the values give either ID=VALUE (as in the usage text) or
    // a bare ID.
    auto fail = [&](const std::string& why) {
        // A long bad value is shown by its start only: the message stays one line.
        *error = option + " " + (value.size() > 40 ? value.substr(0, 40) + "..." : value) + ": " + why;
        return false;
    };
    // With no '=', idText is the whole value and rest is empty. That is the form --dialog-press
    // and --dialog-read need, and the form the other options refuse.
    const size_t eq = value.find('=');
    const std::string idText = value.substr(0, eq);
    const std::string rest = eq == std::string::npos ? std::string() : value.substr(eq + 1);
    const bool wantsValue = option != "--dialog-press" && option != "--dialog-read";
    if (wantsValue && eq == std::string::npos) return fail("needs ID=VALUE");
    if (!wantsValue && eq != std::string::npos) return fail("needs a control id only");
    if (!ParseInt(idText, 0, 65535, &step->id)) return fail("the control id must be a number 0..65535");
    if (option == "--dialog-scroll") {
        step->kind = UiDialogStep::Kind::Scroll;
        const size_t comma = rest.find(',');
        int code = 0;
        // For "220=5,70" the id is 220, the code is 5 and the position is 70. "220=4" fails
        // because codes 4 and 5 need a position. Any other code may carry one or leave it out.
        if (!ParseInt(rest.substr(0, comma), 0, 8, &code)) return fail("the scroll code must be 0..8");
        step->code = static_cast<uint16_t>(code);
        if (comma != std::string::npos) {
            if (!ParseInt(rest.substr(comma + 1), -32768, 65535, &step->position))
                return fail("the position must be a number -32768..65535");
        } else if (code == 4 || code == 5) {
            return fail("codes 4 and 5 need a position: ID=CODE,POS");
        }
    } else if (option == "--dialog-check") {
        step->kind = UiDialogStep::Kind::Check;
        if (rest != "0" && rest != "1") return fail("the value must be 0 or 1");
        // Only the exact texts "0" and "1" are taken; "true" and "01" fail.
        step->check = rest == "1";
    } else if (option == "--dialog-text") {
        step->kind = UiDialogStep::Kind::Text;
        if (rest.size() > kMaxDialogText) return fail("the text is longer than 32767 bytes");
        step->text = rest;
    } else if (option == "--dialog-press") {
        step->kind = UiDialogStep::Kind::Press;
    } else {
        step->kind = UiDialogStep::Kind::Read;
    }
    return true;
}

// "X,Y[,ctrl][,shift]" (click), "X,Y" (right click) or "X1,Y1,X2,Y2" (drag) into pointer.
bool ParsePointer(const std::string& option, const std::string& value, ViewerPointer* pointer, std::string* error) {
    // Splits on commas but stops after five parts: one more than any form allows is enough to
    // fail, without splitting the rest. For example, "10,20,ctrl" gives three parts.
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        const size_t comma = value.find(',', start);
        parts.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos || parts.size() > 4) break;
        start = comma + 1;
    }
    // The caller sets pointer->kind before the call, because the count of numbers, the form named
    // in errors and whether extra words are allowed all follow from it.
    const size_t numbers = pointer->kind == ViewerPointer::Kind::Drag ? 4 : 2;
    auto fail = [&](const std::string& why) {
        *error = option + " " + (value.size() > 40 ? value.substr(0, 40) + "..." : value) + ": " + why;
        return false;
    };
    const char* form = pointer->kind == ViewerPointer::Kind::Drag    ? "needs X1,Y1,X2,Y2"
                       : pointer->kind == ViewerPointer::Kind::Click ? "needs X,Y[,ctrl][,shift]"
                                                                     : "needs X,Y";
    if (parts.size() < numbers || parts.size() > 4) return fail(form);
    int* targets[4] = {&pointer->x1, &pointer->y1, &pointer->x2, &pointer->y2};
    for (size_t i = 0; i < numbers; ++i)
        if (!ParseInt(parts[i], -32768, 32767, targets[i])) return fail("coordinates are numbers -32768..32767");
    // Parts after the numbers are only "ctrl" and "shift", in either order, each once.
    // "1,2,ctrl,ctrl" fails because the flag is already set. Any extra part on a drag or right
    // click fails.
    for (size_t i = numbers; i < parts.size(); ++i) {
        if (pointer->kind != ViewerPointer::Kind::Click) return fail(form);
        if (parts[i] == "ctrl" && !pointer->ctrl) pointer->ctrl = true;
        else if (parts[i] == "shift" && !pointer->shift) pointer->shift = true;
        else return fail(form);
    }
    return true;
}

}  // namespace

// The first damaged line fails the whole file. The limit counts addresses already in the vector,
// so command-line addresses and file addresses share the kMaxViewerControls total. The error names
// the line of the first camera beyond the limit.
bool ReadCamerasFile(const std::string& path, std::vector<std::string>* addresses, std::string* error,
                     std::vector<std::string>* names) {
    std::vector<KeptCamera> cameras;
    std::vector<std::string> damaged;
    if (!KeptCamerasRead(path, &cameras, &damaged, error)) {
        *error = "--cameras: " + *error;
        return false;
    }
    if (!damaged.empty()) {
        *error = "--cameras: " + damaged.front();
        return false;
    }
    for (const KeptCamera& camera : cameras) {
        if (addresses->size() >= static_cast<size_t>(kMaxViewerControls)) {
            *error = "--cameras: " + path + " line " + std::to_string(camera.line) + ": more than " +
                     std::to_string(kMaxViewerControls) + " cameras";
            return false;
        }
        addresses->push_back(camera.address);
        if (names) names->push_back(camera.name);
    }
    return true;
}

// Target 0 means all controls and always passes; the first step whose target is beyond count gives
// the message.
bool ViewerTargetsValid(const ViewerOptions& options, int count, std::string* error) {
    for (const ViewerStep& step : options.steps)
        if (step.target > count) {
            *error = "--on " + std::to_string(step.target) + ": there " + (count == 1 ? "is 1 control" : "are " + std::to_string(count) + " controls");
            return false;
        }
    return true;
}

// target survives from one argument to the next, so every step after "--on 2" is stamped 2 until
// another --on. --help only sets a flag, and parsing goes on.
bool ParseViewerOptions(int argc, char** argv, ViewerOptions* o, std::string* error) {
    int target = 0;
    for (int i = 1; i < argc; ++i) {
        const size_t stepsBefore = o->steps.size();
        std::string a = argv[i];
        // next consumes the following argument by advancing i, so a value is never read again as
        // an option. When the value is missing, the error names the option.
        auto next = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                *error = a + " needs " + what;
                return nullptr;
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            o->help = true;
        } else if (a == "--headless") {
            o->headless = true;
        } else if (a == "--seconds") {
            const char* v = next("a number of seconds");
            if (!v) return false;
            if (!ParseSeconds(v, &o->seconds)) { *error = "--seconds: not a number of seconds: " + std::string(v); return false; }
        } else if (a == "--on") {
            const char* v = next("a control number (0: all)");
            if (!v) return false;
            // --on takes effect through the stamping at the end of each argument, not through a
            // step of its own.
            if (!ParseInt(v, 0, kMaxViewerControls, &target)) {
                *error = "--on: not a control number 0.." + std::to_string(kMaxViewerControls) + ": " + std::string(v).substr(0, 40);
                return false;
            }
        } else if (a == "--demo") {
            const char* v = next("a number of cameras");
            if (!v) return false;
            if (!ParseInt(v, 1, kMaxViewerControls, &o->demo)) {
                *error = "--demo: not a number of cameras 1.." + std::to_string(kMaxViewerControls) + ": " + std::string(v).substr(0, 40);
                return false;
            }
        } else if (a == "--cameras") {
            const char* v = next("a file name");
            if (!v) return false;
            o->camerasFile = v;
        } else if (a == "--add") {
            const char* v = next("NAME=PAGE-ADDRESS");
            if (!v) return false;
            o->addCamera = v;
            // Only the '=' is checked here; the name and the address are left to the code that
            // edits the kept cameras.
            if (o->addCamera.find('=') == std::string::npos) { *error = "--add needs NAME=PAGE-ADDRESS"; return false; }
        } else if (a == "--remove") {
            const char* v = next("a camera name");
            if (!v) return false;
            o->removeCamera = v;
            if (o->removeCamera.empty()) { *error = "--remove: empty name"; return false; }
        } else if (a == "--progid") {
            const char* v = next("a ProgID");
            if (!v) return false;
            if (!*v) { *error = "--progid: empty ProgID"; return false; }
            o->progId = v;
            o->progIdGiven = true;
        } else if (a == "--repair") {
            const char* v = next("a file name");
            if (!v) return false;
            o->repair.push_back(v);
        } else if (a == "--screenshot") {
            const char* v = next("a file name");
            if (!v) return false;
            o->screenshot = v;
        } else if (a == "--wait") {
            const char* v = next("a number of seconds");
            if (!v) return false;
            // Each step is made with every field spelt out, so the Wait kind starts from empty
            // values, with target 0 until the stamping below.
            ViewerStep s{ViewerStep::Kind::Wait, {}, false, {}, 0, {}};
            if (!ParseSeconds(v, &s.seconds)) { *error = "--wait: not a number of seconds: " + std::string(v); return false; }
            o->steps.push_back(s);
        } else if (a == "--call") {
            const char* v = next("a member name");
            if (!v) return false;
            ViewerStep s{ViewerStep::Kind::Call, {}, false, {}, 0, {}};
            std::string call = v;
            size_t eq = call.find('=');
            // The first '=' splits, so "--call A=b=c" calls member "A" with value "b=c". "--call
            // X=" has a value, the empty text.
            s.member = call.substr(0, eq);
            if (eq != std::string::npos) {
                s.hasValue = true;
                s.value = call.substr(eq + 1);
            }
            if (s.member.empty()) { *error = "--call: empty member name"; return false; }
            o->steps.push_back(s);
        } else if (a == "--dialog-wait") {
            const char* v = next("a number of seconds");
            if (!v) return false;
            ViewerStep s{ViewerStep::Kind::Dialog, {}, false, {}, 0, {}};
            s.dialog.kind = UiDialogStep::Kind::Wait;
            if (!ParseSeconds(v, &s.dialog.seconds)) { *error = "--dialog-wait: not a number of seconds: " + std::string(v); return false; }
            o->steps.push_back(s);
        } else if (a == "--dialog-scroll" || a == "--dialog-check" || a == "--dialog-text" || a == "--dialog-press" ||
                   a == "--dialog-read") {
            const char* v = next(a == "--dialog-press" || a == "--dialog-read" ? "a control id" : "ID=VALUE");
            if (!v) return false;
            ViewerStep s{ViewerStep::Kind::Dialog, {}, false, {}, 0, {}};
            if (!ParseDialogStep(a, v, &s.dialog, error)) return false;
            o->steps.push_back(s);
        } else if (a == "--click" || a == "--drag" || a == "--right-click") {
            const char* v = next(a == "--drag" ? "X1,Y1,X2,Y2" : "X,Y");
            if (!v) return false;
            ViewerStep s{ViewerStep::Kind::Pointer, {}, false, {}, 0, {}};
            s.pointer.kind = a == "--click" ? ViewerPointer::Kind::Click
                             : a == "--drag" ? ViewerPointer::Kind::Drag
                                             : ViewerPointer::Kind::RightClick;
            if (!ParsePointer(a, v, &s.pointer, error)) return false;
            o->steps.push_back(s);
        } else if (a == "--menu") {
            const char* v = next("a menu command id");
            if (!v) return false;
            ViewerStep s{ViewerStep::Kind::Pointer, {}, false, {}, 0, {}};
            s.pointer.kind = ViewerPointer::Kind::Menu;
            if (!ParseInt(v, 0, 65535, &s.pointer.menuId)) {
                *error = "--menu: not a command id 0..65535: " + std::string(v).substr(0, 40);
                return false;
            }
            o->steps.push_back(s);
        } else if (a.size() > 1 && a[0] == '-') {
            *error = "unknown option " + a;
            return false;
        } else if (o->pageAddresses.size() < static_cast<size_t>(kMaxViewerControls)) {
            o->pageAddresses.push_back(a);
        } else {
            *error = "more than " + std::to_string(kMaxViewerControls) + " page addresses";
            return false;
        }
        // Stamps only the steps this argument added with the --on number current at this point.
        for (size_t k = stepsBefore; k < o->steps.size(); ++k) o->steps[k].target = target;
    }
    // --add and --remove must stand alone: neither with page addresses, --cameras, steps or
    // --demo, nor with each other.
    if ((!o->addCamera.empty() || !o->removeCamera.empty()) &&
        (!o->pageAddresses.empty() || !o->camerasFile.empty() || !o->steps.empty() || o->demo > 0 ||
         (!o->addCamera.empty() && !o->removeCamera.empty()))) {
        *error = "--add and --remove edit the kept cameras and exit: give one of them alone";
        return false;
    }
    // --demo cannot be combined with real cameras, whether they are given on the command line or
    // through --cameras.
    if (o->demo > 0 && (!o->pageAddresses.empty() || !o->camerasFile.empty())) {
        *error = "--demo starts simulated cameras: give it without page addresses or --cameras";
        return false;
    }
    return true;
}
