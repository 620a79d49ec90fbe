/*
 * Turns kv2bridge's argument list into BridgeOptions. One pass over the arguments sets the listen
 * address, token and limits directly. The same pass gathers camera page addresses, from plain
 * arguments and from --cameras files, into a single list. Only after the pass does it fall back to
 * KV2BRIDGE_TOKEN and hand that list to CameraListParse, so addresses from files and from the
 * command line are checked together. BridgeUsage supplies the text the caller prints when parsing
 * returns 1.
 */
#include "bridge/options.h"

#include <cstdlib>

#include "bridge/routes.h"

// The ranges this text states for --max-clients (1..10000) and --timeout (1..3600) are the bounds
// BridgeParseOptions checks.
std::string BridgeUsage() {
    return "Usage: kv2bridge [OPTIONS] [NAME=]PAGE-ADDRESS ...\n"
           "Re-serves cameras over HTTP: MJPEG, JPEG, WAV, PTZ and status.\n"
           "\n"
           "  PAGE-ADDRESS      as kv2view takes it, e.g. 'http://192.168.1.20:8080/index.htm?Audio=y&webcamID=cam1'\n"
           "                    (video is always served; audio with Audio=y). A camera is named NAME, else\n"
           "                    its webcamID, else camN (N its place in the list from 1).\n"
           "  --cameras FILE    more page addresses, one per line ('#' starts a comment)\n"
           "  --listen ADDR:PORT  where to listen (default 127.0.0.1:8090, loopback only)\n"
           "  --token T         every route but /health needs 'Authorization: Bearer T' or ?token=T\n"
           "                    (or set KV2BRIDGE_TOKEN, which keeps it out of the process list)\n"
           "  --max-clients N   streaming clients at once, beyond that 503 (default 100, 1..10000); with\n"
           "                    several cameras each keeps N/(2 x cameras) of them; one client address\n"
           "                    holds at most (N+64)/2 connections, (N+64)/8 of them before a request\n"
           "  --timeout S       drop a client idle or stalled this long, or whose request has not all\n"
           "                    come within it (default 10, 1..3600)\n"
           "  --help            this text\n"
           "\n"
           "Routes: GET / (the camera wall, for browsers), GET /health, GET /cameras, GET /events (Server-Sent\n"
           "Events), GET /metrics (Prometheus), GET /cam/NAME/stream.mjpg[?adjust=1], GET /cam/NAME/frame.jpg[?adjust=1][&stale=1],\n"
           "GET /cam/NAME/audio.wav, POST /cam/NAME/ptz/{up,down,left,right,center,cruise},\n"
           "GET /cam/NAME/ev, POST /cam/NAME/ev?level=0..255, POST /cam/NAME/ev?reset=1\n";
}

// Returns at the first --help or -h, so "x --help --bogus" gives 1, while an error in an argument
// before it has already returned -1.
int BridgeParseOptions(const std::vector<std::string>& arguments, BridgeOptions* o, std::string* error) {
    std::vector<std::string> items;
    bool tokenGiven = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--help" || a == "-h") return 1;
        const bool takesValue = a == "--cameras" || a == "--listen" || a == "--token" || a == "--max-clients" ||
                                a == "--timeout";
        // Checked before any branch advances i, so every arguments[++i] below stays in range;
        // "--timeout" as the last word gives "--timeout needs a value".
        if (takesValue && i + 1 >= arguments.size()) {
            *error = a + " needs a value";
            return -1;
        }
        if (a == "--cameras") {
            // The file's addresses are appended where --cameras stands, keeping them in argument
            // order among the plain addresses.
            if (!CameraFileRead(arguments[++i], &items, error)) return -1;
        } else if (a == "--listen") {
            const std::string& v = arguments[++i];
            // The last colon splits address from port, so "::1:8090" gives address "::1" and port
            // 8090; ":8090" (colon at 0) is refused, and port 0 passes the 0..65535 check.
            const size_t colon = v.rfind(':');
            int port = 0;
            if (colon == std::string::npos || colon == 0 || !ParseBoundedNumber(v.substr(colon + 1), 0, 65535, &port)) {
                *error = "--listen wants ADDR:PORT, e.g. 0.0.0.0:8090";
                return -1;
            }
            o->listenAddress = v.substr(0, colon);
            o->port = static_cast<uint16_t>(port);
        } else if (a == "--token") {
            // A later --token replaces an earlier one; an empty value is refused rather than
            // meaning no token.
            o->token = arguments[++i];
            tokenGiven = true;
            if (o->token.empty()) {
                *error = "--token must not be empty";
                return -1;
            }
        } else if (a == "--max-clients") {
            if (!ParseBoundedNumber(arguments[++i], 1, 10000, &o->maxClients)) {
                *error = "--max-clients wants 1..10000";
                return -1;
            }
        } else if (a == "--timeout") {
            if (!ParseBoundedNumber(arguments[++i], 1, 3600, &o->timeoutSeconds)) {
                *error = "--timeout wants 1..3600 seconds";
                return -1;
            }
        } else if (a.rfind("--", 0) == 0) {
            *error = "unknown option " + a + " (see --help)";
            return -1;
        } else {
            items.push_back(a);
        }
    }
    // The environment is read only when no --token was given, and an empty variable is ignored, so
    // --token always wins.
    if (!tokenGiven)
        if (const char* t = std::getenv("KV2BRIDGE_TOKEN"); t && *t) o->token = t;
    if (items.empty()) {
        *error = "no camera given (see --help)";
        return -1;
    }
    // Returns 0 only if CameraListParse accepts every gathered item; otherwise its message is left
    // in *error.
    return CameraListParse(items, &o->cameras, error) ? 0 : -1;
}
