/*
 * Parses the kv2cam command line into SimOptions and supplies the help text. Options taking a
 * value are looked up in a table of setters, each converting its text and checking a per-option
 * upper limit; flags without values are matched before the table. After every argument is
 * consumed, SimValidateOptions applies the ranges a setter's limit does not cover, such as the
 * 16x16 minimum size and the 422/420 subsampling choice. SimCameraStart runs the same validator,
 * so options filled in by code get the same checks.
 */
#include "sim/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "sim/motion.h"

namespace {

// Accepts only plain decimal digits up to limit: a leading sign is refused because strtoull would
// wrap "-1" to a huge value, errno catches values past unsigned long long, and *end must be the
// terminator, so "12a", "12 " and "" fail.
bool ParseUnsigned(const std::string& text, uint64_t limit, uint64_t* out) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno || *end || v > limit) return false;
    *out = v;
    return true;
}

// Narrows the parsed value to the field's own type; each caller passes a limit that fits that
// type, e.g. 65535 for the uint16_t ports, so the cast keeps the value.
template <typename T>
bool SetUnsigned(const std::string& text, uint64_t limit, T* field) {
    uint64_t v;
    if (!ParseUnsigned(text, limit, &v)) return false;
    *field = static_cast<T>(v);
    return true;
}

// Splits at the first 'x': "640x480" gives 640 and 480. Each side is capped here at 720 and 576;
// the minimum of 16 is left to SimValidateOptions.
bool ParseSize(const std::string& text, int* width, int* height) {
    size_t x = text.find('x');
    uint64_t w, h;
    if (x == std::string::npos || !ParseUnsigned(text.substr(0, x), 720, &w) ||
        !ParseUnsigned(text.substr(x + 1), 576, &h))
        return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

// Parses "N:S": "100:5" keeps the stream quiet for 5 seconds after frame 100; S is capped at 3600.
bool ParseSilence(const std::string& text, SimFaults* f) {
    size_t colon = text.find(':');
    return colon != std::string::npos && SetUnsigned(text.substr(0, colon), UINT32_MAX, &f->silenceAt) &&
           SetUnsigned(text.substr(colon + 1), 3600, &f->silenceSeconds);
}

}  // namespace

std::string SimUsage() {
    return R"(kv2cam: a simulated network camera on this machine, for the vistrel viewer.

Serves on one TCP port the framed JPEG video stream, the stream close request, the CGI
commands (Motor-*, getTargetY.cgi, setTargetY.cgi) and the motion-detection command lines,
and on a UDP port the audio. Runs until interrupted, or for --seconds.

Usage: kv2cam [OPTION ...]

Service:
  --bind ADDRESS        listen on this IPv4 address (default 127.0.0.1)
  --port N              TCP port (default 8080; 0 picks a free port and prints it)
  --audio-port N        UDP audio port (default 1500; 0 picks a free port and prints it)
  --seconds N           stop after N seconds (fractions allowed)
  --log FILE            write every request received, byte-exact with C escapes, one per
                        line ("-" for standard output)
  --quiet               print nothing but errors
  --stamp-send-time     write each frame's send time (monotonic microseconds, 64 bits) into
                        the information block's spare words at block offset 176 (benchmarks)
  --cameras N           serve N independent cameras (1..64) on consecutive TCP and UDP
                        ports from --port and --audio-port (0: free ports), each with its
                        own picture and its name followed by its number; every camera's
                        ports are printed

Pictures:
  --size WxH            picture size, e.g. 640x480, 704x576, 704x240, 640x240, 320x240,
                        160x112 (default 640x480; at most 720x576)
  --fps N               frames per second (1..60, default 25)
  --quality N           JPEG quality of the test pattern (1..100, default 80)
  --subsampling 422|420 chroma subsampling of the test pattern (default 422)
  --frames PATH         send the JPEG files of a folder (in name order) or the pictures of
                        an MJPEG file instead of the moving test pattern
  --name TEXT           camera name shown in the picture's text items (default kv2cam)
  --model N             camera model code in the information block (0..255, default 1)
  --alarm-every N       set the motion alarm flag on every Nth frame
  --alarm-at N[,N...]   set the motion alarm flag on these frames (may be repeated)
                        Motion areas the viewer defines are reported as the regions of
                        every later frame; before that, two default regions are shown.

Credentials (a request with other credentials is refused by closing the connection):
  --account TEXT --password TEXT   required account and password
  --auth TEXT           required authorization text ("Authorization: Basic TEXT")
  --cookie TEXT         required webcamPWD value

Faults (frame numbers count all frames sent, from 1; each fault happens once):
  --bad-marker-at N     frame N carries a wrong marker byte
  --silence-at N:S      after frame N send nothing for S seconds, keeping the connection
  --drop-at N           close the connection instead of sending frame N
  --oversize-at N       frame N claims a payload longer than a frame slot (133,080 bytes)
  --zero-length-at N    frame N is a bare header with payload length 0
  --trickle N           send every frame in pieces of N bytes with short pauses
  --burst N             send N frames in one write (1..32, default 1)
  --free-header         every frame header starts with the bytes "FREE"
  --refuse-seconds S    refuse connections for S seconds after start
  --mute-commands       read commands but never answer them, keeping the connection open
  --fault-every S       every S seconds a fault picked at random: bad-marker, drop,
                        silence (18 s), oversize, zero-length, audio-outage (8 s),
                        audio-drop and audio-short (6 s), refuse (5 s, the stream dropped);
                        "kv2cam: fault NAME at SECONDS" on standard output as each hits
  --seed N              the random choice of --fault-every (default: drawn and printed)

Audio:
  --audio-source S      tone, phrase (a spoken test phrase, the default) or a WAV file
  --audio-stop-after S  answer "STOP" once S seconds of audio went out
  --audio-silent        receive audio requests but answer none
  --audio-drop N        leave every Nth audio request unanswered
  --audio-short N       answer every Nth audio request with a truncated reply
  --help                show this text
)";
}

// Returns the first problem found as a message for the user, or an empty string; only one message
// comes back even when several values are off.
std::string SimValidateOptions(const SimOptions& o) {
    if (o.width < 16 || o.height < 16 || o.width > 720 || o.height > 576)
        return "picture size must be between 16x16 and 720x576";
    if (o.fps < 1 || o.fps > 60) return "--fps must be 1..60";
    if (o.quality < 1 || o.quality > 100) return "--quality must be 1..100";
    // The --subsampling setter accepts any number up to 444, so values other than 422 and 420 are
    // refused only here.
    if (o.subsampling != 422 && o.subsampling != 420) return "--subsampling must be 422 or 420";
    // --burst 0 passes the setter's limit and is refused here.
    if (o.faults.burst < 1 || o.faults.burst > 32) return "--burst must be 1..32";
    if (o.modelCode < 0 || o.modelCode > 255) return "--model must be 0..255";
    if (o.seconds < 0) return "--seconds must not be negative";
    return "";
}

// Fills *o starting from the values it already holds (its defaults) and stops at the first bad
// argument with a message in *error, leaving options set so far as they are.
int SimParseOptions(int argc, char** argv, SimOptions* o, std::string* error) {
    SimFaults& f = o->faults;
    using Setter = std::function<bool(const std::string&)>;
    // Setters capture o and f by reference and return false for a bad value; an option given twice
    // keeps its last value, except --alarm-at, whose frames accumulate.
    const std::map<std::string, Setter> valued = {
        {"--bind", [&](const std::string& v) { o->bindAddress = v; return !v.empty(); }},
        {"--port", [&](const std::string& v) { return SetUnsigned(v, 65535, &o->port); }},
        {"--audio-port", [&](const std::string& v) { return SetUnsigned(v, 65535, &o->audioPort); }},
        {"--seconds", [&](const std::string& v) {
             // --seconds takes a decimal such as 2.5; the whole text must be consumed and the
             // value must lie in 0 up to below 1e7.
             char* end = nullptr;
             o->seconds = std::strtod(v.c_str(), &end);
             return !v.empty() && *end == '\0' && o->seconds >= 0 && o->seconds < 1e7;
         }},
        {"--log", [&](const std::string& v) { o->logPath = v; return !v.empty(); }},
        {"--size", [&](const std::string& v) { return ParseSize(v, &o->width, &o->height); }},
        {"--fps", [&](const std::string& v) { return SetUnsigned(v, 60, &o->fps); }},
        {"--quality", [&](const std::string& v) { return SetUnsigned(v, 100, &o->quality); }},
        {"--subsampling", [&](const std::string& v) { return SetUnsigned(v, 444, &o->subsampling); }},
        {"--frames", [&](const std::string& v) { o->frames = v; return !v.empty(); }},
        {"--name", [&](const std::string& v) { o->cameraName = v; return true; }},
        {"--cameras", [&](const std::string& v) { return SetUnsigned(v, 64, &o->cameras) && o->cameras >= 1; }},
        {"--model", [&](const std::string& v) { return SetUnsigned(v, 255, &o->modelCode); }},
        {"--alarm-every", [&](const std::string& v) { return SetUnsigned(v, UINT32_MAX, &o->alarmEvery); }},
        {"--alarm-at", [&](const std::string& v) { return SimParseFrameList(v, &o->alarmFrames); }},
        {"--account", [&](const std::string& v) { o->account = v; return true; }},
        {"--password", [&](const std::string& v) { o->password = v; return true; }},
        {"--auth", [&](const std::string& v) { o->authorization = v; return true; }},
        {"--cookie", [&](const std::string& v) { o->cookie = v; return true; }},
        {"--bad-marker-at", [&](const std::string& v) { return SetUnsigned(v, UINT32_MAX, &f.badMarkerAt); }},
        {"--silence-at", [&](const std::string& v) { return ParseSilence(v, &f); }},
        {"--drop-at", [&](const std::string& v) { return SetUnsigned(v, UINT32_MAX, &f.dropAt); }},
        {"--oversize-at", [&](const std::string& v) { return SetUnsigned(v, UINT32_MAX, &f.oversizeAt); }},
        {"--zero-length-at", [&](const std::string& v) { return SetUnsigned(v, UINT32_MAX, &f.zeroLengthAt); }},
        {"--trickle", [&](const std::string& v) { return SetUnsigned(v, 65536, &f.trickle); }},
        {"--burst", [&](const std::string& v) { return SetUnsigned(v, 32, &f.burst); }},
        {"--audio-source", [&](const std::string& v) { o->audio.source = v; return !v.empty(); }},
        {"--audio-stop-after", [&](const std::string& v) {
             // Same rule as --seconds: a whole decimal text, 0 up to below 1e7.
             char* end = nullptr;
             o->audio.stopAfterSeconds = std::strtod(v.c_str(), &end);
             return !v.empty() && *end == '\0' && o->audio.stopAfterSeconds >= 0 && o->audio.stopAfterSeconds < 1e7;
         }},
        {"--audio-drop", [&](const std::string& v) { return SetUnsigned(v, UINT32_MAX, &o->audio.dropEvery); }},
        {"--audio-short", [&](const std::string& v) { return SetUnsigned(v, UINT32_MAX, &o->audio.shortEvery); }},
        {"--fault-every", [&](const std::string& v) { return SetUnsigned(v, 3600, &f.everySeconds); }},
        {"--seed", [&](const std::string& v) { return f.seedGiven = SetUnsigned(v, UINT32_MAX, &f.seed); }},
        {"--refuse-seconds", [&](const std::string& v) { return SetUnsigned(v, 3600, &f.refuseSeconds); }},
    };
    // Arguments are taken left to right; --help or -h returns 1 at once, even after other options,
    // without looking at the rest.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") return 1;
        // Flags are matched before the '=' split, so "--quiet=1" is not a flag: it splits to
        // "--quiet", which the value table lacks, and is reported as unknown.
        if (arg == "--quiet") {
            o->quiet = true;
            continue;
        }
        if (arg == "--stamp-send-time") {
            o->stampSendTime = true;
            continue;
        }
        if (arg == "--free-header") {
            f.freeHeader = true;
            continue;
        }
        if (arg == "--audio-silent") {
            o->audio.silent = true;
            continue;
        }
        if (arg == "--mute-commands") {
            f.muteCommands = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        // Only arguments starting with "--" may carry an inline value: "--port=0" splits into
        // "--port" and "0". A value after '=' may be empty and is passed to the setter as is.
        if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        auto it = valued.find(arg);
        if (it == valued.end()) {
            *error = "unknown option " + arg + " (see --help)";
            return -1;
        }
        // Otherwise the next argument is the value, taken verbatim even if it starts with "--", so
        // "--name --quiet" names the camera "--quiet".
        if (!inlineValue) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return -1;
            }
            value = argv[++i];
        }
        // Parsing ends at the first value a setter refuses, even if that setter wrote part of it
        // first.
        if (!it->second(value)) {
            *error = "bad value for " + arg + ": " + value;
            return -1;
        }
    }
    // Validation runs once, after all arguments, so ranges are checked on the final values.
    std::string problem = SimValidateOptions(*o);
    if (!problem.empty()) {
        *error = problem;
        return -1;
    }
    return 0;
}
