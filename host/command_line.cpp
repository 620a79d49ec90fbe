#include "host/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

const char* const kViewerUsage =
    "usage: kv2view [--headless] [--seconds N] [--screenshot FILE] [--progid NAME] [STEP ...] [PAGE-ADDRESS]\n"
    "  STEP:  --call Member | --call Member=value | --wait SECONDS\n"
    "  Without PAGE-ADDRESS an embedded simulated camera is started on loopback and viewed.\n"
    "  --progid NAME: the control to create, found through the registry (default vistrel.KV2;\n"
    "  when that is not registered, the module beside kv2view is used).\n"
    "  Example: kv2view --headless --seconds 5 --call ShowText=17 --call Start --wait 2 --call snapshot \\\n"
    "           'http://127.0.0.1:8080/index.htm?Video=y&Audio=y&webcamID=cam1'\n";

namespace {

bool ParseSeconds(const char* text, double* out) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v) || v < 0 || v > 1e7) return false;
    *out = v;
    return true;
}

}  // namespace

bool ParseViewerOptions(int argc, char** argv, ViewerOptions* o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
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
        } else if (a == "--screenshot") {
            const char* v = next("a file name");
            if (!v) return false;
            o->screenshot = v;
        } else if (a == "--progid") {
            const char* v = next("a ProgID");
            if (!v) return false;
            if (!*v) { *error = "--progid: empty ProgID"; return false; }
            o->progId = v;
            o->progIdGiven = true;
        } else if (a == "--wait") {
            const char* v = next("a number of seconds");
            if (!v) return false;
            ViewerStep s{ViewerStep::Kind::Wait, {}, false, {}, 0};
            if (!ParseSeconds(v, &s.seconds)) { *error = "--wait: not a number of seconds: " + std::string(v); return false; }
            o->steps.push_back(s);
        } else if (a == "--call") {
            const char* v = next("a member name");
            if (!v) return false;
            ViewerStep s{ViewerStep::Kind::Call, {}, false, {}, 0};
            std::string call = v;
            size_t eq = call.find('=');
            s.member = call.substr(0, eq);
            if (eq != std::string::npos) {
                s.hasValue = true;
                s.value = call.substr(eq + 1);
            }
            if (s.member.empty()) { *error = "--call: empty member name"; return false; }
            o->steps.push_back(s);
        } else if (a.size() > 1 && a[0] == '-') {
            *error = "unknown option " + a;
            return false;
        } else if (o->pageAddress.empty()) {
            o->pageAddress = a;
        } else {
            *error = "more than one page address: " + a;
            return false;
        }
    }
    return true;
}
