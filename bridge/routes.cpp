/*
 * Maps a parsed request to a RouteReply without touching the network. RouteHandle checks in a
 * fixed order: first /health and the embedded page files, which are open to all; then the Origin
 * rule for methods other than GET and HEAD; then the token; then /events, /metrics, /cameras and
 * /cam/NAME/.... Frames and JSON documents come back as finished bodies. Streams come back as a
 * description in streamFeed, streamKind and streamAdjusted. Camera commands come back as a closure
 * in reply.command, whose own returned reply is the answer. Errors use Text's JSON body with a
 * status.
 */
#include "bridge/routes.h"

#include <strings.h>

#include <cstdio>

#include "bridge/bridge_log.h"
#include "bridge/frame_adjust.h"
#include "bridge/metrics.h"
#include "bridge/web_page.h"
#include "camera/command_request.h"
#include "link/stream_link.h"
#include "platform/os/sync.h"

namespace {

// The message is placed unescaped into the JSON string; every caller here passes fixed text.
RouteReply Text(int status, const std::string& message) {
    RouteReply r;
    r.status = status;
    r.contentType = "application/json";
    r.body = "{\"error\": \"" + message + "\"}\n";
    return r;
}

// Compares every byte whatever the first difference, so the time taken does not tell how
// much of a guess was right.
bool SameSecret(const std::string& a, const std::string& b) {
    // A length mismatch marks a difference up front, but the loop still runs over all of a. The
    // index i % (b.size() + 1) stays within b plus its terminating NUL: for b "ab" and a "abc",
    // 'c' is compared with '\0' and a fourth byte would be compared with 'a'.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i % (b.size() + 1)]);
    return difference == 0;
}

bool Authorized(Bridge* bridge, const RouteRequest& q) {
    const std::string& token = bridge->options.token;
    // An empty token switches the check off, leaving every route open.
    if (token.empty()) return true;
    // The scheme's name is case-insensitive; one or more spaces follow it.
    const std::string& a = q.authorization;
    // size > 7 requires something after "bearer "; extra spaces are skipped, and a header of only
    // spaces after the scheme gives npos and falls through to the query token.
    if (a.size() > 7 && strncasecmp(a.c_str(), "bearer ", 7) == 0) {
        const size_t from = a.find_first_not_of(' ', 7);
        if (from != std::string::npos && SameSecret(a.substr(from), token)) return true;
    }
    // A wrong Authorization header does not refuse the request by itself: a matching ?token= still
    // passes.
    return !q.token.empty() && SameSecret(q.token, token);
}

// A direction's index here is the number MoveCamera receives, from up 0 to cruise 5; the table's
// order and Ptz's count of 6 must stay in step.
const char* const kDirections[] = {"up", "down", "left", "right", "center", "cruise"};

RouteReply CommandResult(const char* what, bool ok) {
    RouteReply r;
    // Indexed by the numeric CommandLastFailure value; the 7 entries match the bound checked
    // below, and anything outside gives "unknown".
    static const char* const kFailures[] = {"none", "connect", "not writable", "send", "no reply", "closed",
                                            "bad command"};
    // CommandLastFailure is the calling thread's last failure, so this must run on the thread that
    // just issued the command, right after it.
    const int failure = static_cast<int>(CommandLastFailure());
    if (ok) {
        r.body = std::string("{\"command\": \"") + what + "\", \"result\": \"sent\"}\n";
    } else {
        r.status = 502;
        r.body = std::string("{\"command\": \"") + what + "\", \"result\": \"failed\", \"reason\": \"" +
                 (failure >= 0 && failure < 7 ? kFailures[failure] : "unknown") + "\"}\n";
    }
    return r;
}

RouteReply Ptz(CameraFeed* feed, const std::string& direction) {
    for (int d = 0; d < 6; ++d) {
        if (direction != kDirections[d]) continue;
        RouteReply r;
        // The closure keeps only feed and d, not the request, so it can run after RouteHandle
        // returns; feed must still exist then.
        r.command = [feed, d] {
            const bool ok = MoveCamera(feed->state.get(), d) == kLinkSent;
            BridgeLog("camera %s: ptz %s %s", feed->name.c_str(), kDirections[d], ok ? "sent" : "failed");
            return CommandResult(kDirections[d], ok);
        };
        return r;
    }
    return Text(404, "no such ptz command");
}

RouteReply EvGet(CameraFeed* feed) {
    RouteReply r;
    r.command = [feed] {
        uint8_t defaultLevel = 0, currentLevel = 0;
        // The default level (last argument 1) is fetched first and the current level (0) second;
        // && skips the second fetch when the first fails, and either failure gives the 502 reply.
        const bool ok = GetTargetLevel(feed->state.get(), &defaultLevel, 1) == kLinkSent &&
                        GetTargetLevel(feed->state.get(), &currentLevel, 0) == kLinkSent;
        if (!ok) return CommandResult("ev", false);
        RouteReply reply;
        char body[64];
        // Both bytes print at most as 255, so the body stays near 34 characters, well inside 64.
        std::snprintf(body, sizeof body, "{\"default\": %u, \"current\": %u}\n", defaultLevel, currentLevel);
        reply.body = body;
        return reply;
    };
    return r;
}

RouteReply EvPost(CameraFeed* feed, const RouteRequest& q) {
    // Exactly one of level and reset must be present: both or neither gives 400.
    if (q.hasLevel == q.hasReset) return Text(400, "give either level=0..255 or reset=1");
    RouteReply r;
    if (q.hasReset) {
        if (q.reset != "1") return Text(400, "reset must be 1");
        r.command = [feed] {
            const bool ok = ResetTargetLevel(feed->state.get()) == kLinkSent;
            BridgeLog("camera %s: ev reset %s", feed->name.c_str(), ok ? "sent" : "failed");
            return CommandResult("ev reset", ok);
        };
        return r;
    }
    int level = 0;
    // Parsed before the closure is made, so "256", "-1" or "" is answered at once with 400 instead
    // of reaching the camera.
    if (!ParseBoundedNumber(q.level, 0, 255, &level)) return Text(400, "level must be a whole number 0..255");
    r.command = [feed, level] {
        SetTargetLevel(feed->state.get(), static_cast<uint8_t>(level));
        // SetTargetLevel does not report; this thread's last failure does.
        const bool ok = CommandLastFailure() == CommandFailure::None;
        BridgeLog("camera %s: ev level %d %s", feed->name.c_str(), level, ok ? "sent" : "failed");
        return CommandResult("ev level", ok);
    };
    return r;
}

// A frame older than this is not served as the camera's picture unless asked for (?stale=1).
constexpr int64_t kFreshFrameMs = 5000;

// A 0/1 switch of the query: absent or "0" is off, "1" on; anything else is refused.
bool Switch(bool present, const std::string& value, bool* on) {
    *on = present && value == "1";
    // A present but empty value is refused like "2"; in both cases *on is left false.
    return !present || value == "0" || value == "1";
}

RouteReply Frame(CameraFeed* feed, const RouteRequest& q) {
    bool adjust = false, stale = false;
    if (!Switch(q.hasAdjust, q.adjust, &adjust)) return Text(400, "adjust must be 0 or 1");
    if (!Switch(q.hasStale, q.stale, &stale)) return Text(400, "stale must be 0 or 1");
    std::shared_ptr<const BridgeFrame> frame = CameraFeedNewest(feed);
    // The subtraction is done in uint32_t, so a wrapped tick counter still gives a small age:
    // arrived 0xFFFFFF00, now 0x100 gives 512 ms; -1 stands for no frame.
    const int64_t age = frame ? static_cast<int64_t>(static_cast<uint32_t>(GetTickCount() - frame->arrivedTick)) : -1;
    // At 5000 ms or older the frame is refused unless stale=1; with no frame at all, stale=1 does
    // not help.
    if (!frame || (age >= kFreshFrameMs && !stale)) {
        RouteReply r;
        r.status = 503;
        char body[160];
        if (frame)
            std::snprintf(body, sizeof body,
                          "{\"error\": \"no picture from this camera for %lld s (?stale=1 gives the last one)\", "
                          "\"last_frame_age_ms\": %lld}\n",
                          static_cast<long long>(age / 1000), static_cast<long long>(age));
        else
            std::snprintf(body, sizeof body,
                          "{\"error\": \"no frame from this camera yet\", \"last_frame_age_ms\": -1}\n");
        r.body = body;
        // Both 503 bodies ask the client to retry after a second and forbid caching the refusal.
        r.headers.emplace_back("Retry-After", "1");
        r.headers.emplace_back("Cache-Control", "no-store");
        return r;
    }
    RouteReply r;
    r.contentType = "image/jpeg";
    r.headers.emplace_back("Cache-Control", "no-store");
    r.headers.emplace_back("X-Frame-Age-Ms", std::to_string(age));
    if (adjust) {
        std::vector<uint8_t> jpeg;
        // A failed adjustment returns 502 before the counters below, so it is not counted as
        // served.
        if (!FrameAdjust(feed, *frame, &jpeg)) return Text(502, "the frame could not be adjusted");
        r.body.assign(jpeg.begin(), jpeg.end());
    } else {
        r.body.assign(reinterpret_cast<const char*>(frame->Jpeg()), frame->jpegLength);
    }
    // Only a frame that is actually served is counted; relaxed ordering suffices for independent
    // running totals.
    feed->counters.framesServed.fetch_add(1, std::memory_order_relaxed);
    feed->counters.bytesServed.fetch_add(r.body.size(), std::memory_order_relaxed);
    return r;
}

RouteReply Stream(CameraFeed* feed, StreamKind kind, const RouteRequest& q) {
    // Checked before the adjust switch, so a camera without audio answers 404 to audio.wav
    // whatever the query says.
    if (kind == StreamKind::Wav && !feed->audio) return Text(404, "this camera has no audio (its address lacks Audio=y)");
    RouteReply r;
    // adjust is read only for MJPEG and written straight into r.streamAdjusted; WAV ignores it.
    if (kind == StreamKind::Mjpeg && !Switch(q.hasAdjust, q.adjust, &r.streamAdjusted))
        return Text(400, "adjust must be 0 or 1");
    r.streamFeed = feed;
    r.streamKind = kind;
    r.contentType = kind == StreamKind::Mjpeg ? std::string("multipart/x-mixed-replace; boundary=") + kMjpegBoundary
                                              : std::string("audio/wav");
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

}  // namespace

std::string JsonEscape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool ParseBoundedNumber(const std::string& text, int low, int high, int* value) {
    // Six digits cap v at 999999, so it cannot overflow int; leading zeros are accepted ("007" is
    // 7), signs and blanks are not.
    if (text.empty() || text.size() > 6) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    *value = v;
    return true;
}

std::string CamerasJson(Bridge* bridge) {
    std::string out = "{\"cameras\": [";
    // One CameraFeedReport per feed, in feeds order; only entries after the first get a leading
    // comma.
    for (size_t i = 0; i < bridge->feeds.size(); ++i) {
        CameraFeed* f = bridge->feeds[i].get();
        FeedReport r = CameraFeedReport(f);
        char numbers[256];
        std::snprintf(numbers, sizeof numbers,
                      "\"fps\": %.1f, \"width\": %d, \"height\": %d, \"last_frame_age_ms\": %lld, \"viewers\": %d, "
                      "\"audio\": %s",
                      r.fps, r.width, r.height, static_cast<long long>(r.lastFrameAgeMs), r.viewers,
                      f->audio ? "true" : "false");
        out += i ? ",\n  " : "\n  ";
        // Name and reason are escaped; state is inserted as CameraFeedReport gives it.
        out += "{\"name\": \"" + JsonEscape(f->name) + "\", \"state\": \"" + r.state + "\", \"reason\": \"" +
               JsonEscape(r.reason) + "\", " + numbers + "}";
    }
    out += "\n]}\n";
    return out;
}

RouteReply RouteHandle(Bridge* bridge, const RouteRequest& q) {
    // HEAD is treated like GET on every route and the body is still built.
    const bool get = q.method == "GET" || q.method == "HEAD";
    // Answered before the token check, so it needs no token; it gives only the count of cameras.
    if (q.path == "/health") {
        if (!get) return Text(405, "method not allowed");
        RouteReply r;
        r.body = "{\"status\": \"ok\", \"cameras\": " + std::to_string(bridge->feeds.size()) + "}\n";
        return r;
    }
    // The first call, with no reply, only asks whether path is one of the page's files; the second
    // fills the reply. These files also need no token.
    if (WebPageReply(q.path, nullptr)) {
        if (!get) return Text(405, "method not allowed");
        RouteReply r;
        WebPageReply(q.path, &r);
        return r;
    }
    // A browser names the page a request comes from. A camera is moved only from the bridge's
    // own page: another site's page cannot make a visitor's browser send a command, with or
    // without a token.
    if (q.method != "GET" && q.method != "HEAD" && !q.origin.empty() && q.origin != "http://" + q.host)
        return Text(403, "commands are taken only from the bridge's own page");
    // Every route from here on needs the token, including /events, /metrics, /cameras and each
    // camera's streams and commands.
    if (!Authorized(bridge, q)) {
        RouteReply r = Text(401, "a valid token is needed (Authorization: Bearer TOKEN or ?token=TOKEN)");
        r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"kv2bridge\"");
        return r;
    }
    if (q.path == "/events") {
        if (!get) return Text(405, "method not allowed");
        // With no event source the route exists but answers 503.
        if (!bridge->events) return Text(503, "no events here");
        RouteReply r;
        r.streamKind = StreamKind::Events;
        r.contentType = "text/event-stream";
        r.headers.emplace_back("Cache-Control", "no-store");
        return r;
    }
    if (q.path == "/metrics") {
        if (!get) return Text(405, "method not allowed");
        RouteReply r;
        r.contentType = kMetricsContentType;
        r.body = MetricsText(bridge);
        r.headers.emplace_back("Cache-Control", "no-store");
        return r;
    }
    if (q.path == "/cameras") {
        if (!get) return Text(405, "method not allowed");
        RouteReply r;
        r.body = CamerasJson(bridge);
        return r;
    }
    // /cam/NAME/REST: the name is matched exactly, as given.
    if (q.path.rfind("/cam/", 0) != 0) return Text(404, "no such route");
    // The search for NAME's closing slash starts after "/cam/"; "/cam/x" with no further slash is
    // 404, and "/cam//frame.jpg" looks up an empty name.
    const size_t slash = q.path.find('/', 5);
    if (slash == std::string::npos) return Text(404, "no such route");
    CameraFeed* feed = BridgeFind(bridge, std::string_view(q.path).substr(5, slash - 5));
    if (!feed) return Text(404, "no such camera");
    // rest is everything after the first slash past the name, so "ptz/up" keeps its inner slash
    // for the prefix test below.
    const std::string rest = q.path.substr(slash + 1);
    if (rest == "stream.mjpg" || rest == "frame.jpg" || rest == "audio.wav") {
        if (!get) return Text(405, "method not allowed");
        if (rest == "frame.jpg") return Frame(feed, q);
        return Stream(feed, rest == "stream.mjpg" ? StreamKind::Mjpeg : StreamKind::Wav, q);
    }
    RouteReply r;
    if (rest.rfind("ptz/", 0) == 0) {
        if (q.method != "POST") return Text(405, "method not allowed (POST)");
        r = Ptz(feed, rest.substr(4));
    } else if (rest == "ev") {
        // GET or HEAD reads both levels, while POST sets or resets; each makes a command, and
        // other methods get 405.
        if (get) r = EvGet(feed);
        else if (q.method == "POST") r = EvPost(feed, q);
        else return Text(405, "method not allowed");
    } else {
        return Text(404, "no such route");
    }
    // Ptz and EvPost return plain error replies with no command; those pass through without a
    // commandFeed.
    if (r.command) r.commandFeed = feed;
    return r;
}
