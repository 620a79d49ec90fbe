// libFuzzer target: any request a client can send the bridge, served by the bridge's own
// server (its HTTP library settings, path decoding, handler and routes) over a local socket
// pair, never the network. Two bridges answer: one without a token and one with. Their
// cameras are never connected: their feeds are closed (a stream ends after what is there),
// and every command slot is taken, so a PTZ or EV command is answered 503 and never run.
//
// An input is either raw bytes as they go on the wire, or a request built from its bytes
// (method, path with escapes, query, Authorization, a header, a body) whose answer is known
// from the routes. What must hold: the server answers and closes the connection within the
// wait; every answer has a status of the defined set, only the headers the bridge and its
// HTTP library write (nothing of the request reaches them), and a body of exactly its
// Content-Length (none for HEAD); a built request gets the status its route gives (404 for
// unknown paths and cameras, 401 without the token, 405, 400, 413, 503 also for a frame over
// 5 s old without ?stale=1), the page's files without the token, the frame's exact bytes for
// frame.jpg, and JSON for the rest; and afterwards no stream is left counted.
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/frame_slot.h"
#include "bridge/bridge.h"
#include "bridge/bridge_frame.h"
#include "bridge/bridge_log.h"
#include "bridge/http_server.h"
#include "bridge/routes.h"
#include "jpeg/jpeg_encoder.h"
#include "platform/os/sync.h"
#include "state/control_state.h"
#include "support/fuzz_support.h"

namespace {

constexpr uint32_t kWaitMs = 5000;
constexpr size_t kMaxReply = 1 << 20;
constexpr size_t kBodyLimit = 4096;  // the server's: longer bodies get 413
const char kToken[] = "kv2-s3cret";
const char* const kDirections[] = {"up", "down", "left", "right", "center", "cruise"};

// ---- The bridges ----

struct Harness {
    std::unique_ptr<Bridge> open, guarded;  // without and with a token
    HttpServer* openServer = nullptr;
    HttpServer* guardedServer = nullptr;
    std::vector<uint8_t> jpeg;  // door's frame

    Harness() {
        BridgeLogSetQuiet(true);
        std::vector<uint8_t> picture(16 * 8 * 3);
        for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7);
        FUZZ_CHECK(EncodeBitmapToJpeg(picture.data(), 16, 8, jpeg) == 1);
        open = MakeBridge("");
        guarded = MakeBridge(kToken);
        std::string error;
        openServer = HttpServerStartUnlistened(open.get(), &error);
        guardedServer = HttpServerStartUnlistened(guarded.get(), &error);
        FUZZ_CHECK(openServer && guardedServer);
    }

    // A camera that is never connected: a constructed record, no threads, closed to waiting.
    std::unique_ptr<CameraFeed> Feed(const char* name, bool audio, bool frame) {
        auto f = std::make_unique<CameraFeed>();
        f->name = name;
        f->endpoint = "127.0.0.1:9";
        f->audio = audio;
        f->life.addReference = [](void*) {};
        f->life.releaseReference = [](void*) {};
        f->state.reset(new ControlState{});
        ControlStateConstruct(f->state.get(), &f->life);
        if (frame) {
            // A frame slot as the receive thread fills it, so the frame is made as the feed makes it.
            std::vector<uint8_t> slot(kFrameSlotSize, 0);
            FrameSlotFill(slot.data(), jpeg, 16, 8);
            std::shared_ptr<BridgeFrame> made = BridgeFrameFromSlot(slot.data());
            FUZZ_CHECK(made != nullptr);
            made->sequence = 1;
            f->newest = std::move(made);
        }
        CameraFeedClose(f.get());
        return f;
    }

    std::unique_ptr<Bridge> MakeBridge(const char* token) {
        auto b = std::make_unique<Bridge>();
        b->options.token = token;
        b->feeds.push_back(Feed("door", false, true));
        b->feeds.push_back(Feed("yard", true, false));
        b->feeds.push_back(Feed("a.b-c_9", true, true));
        for (auto& feed : b->feeds) feed->commands = 1 << 20;  // every slot taken: no command ever starts
        return b;
    }
};

// ---- Reading the answers ----

struct Response {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool hasLength = false;
    size_t length = 0;
    bool chunked = false;
    bool cut = false;  // a chunked body the server broke off (a stream whose feed closed)
    std::string Header(const std::string& name) const {
        for (const auto& [n, v] : headers)
            if (strcasecmp(n.c_str(), name.c_str()) == 0) return v;
        return "";
    }
};

bool StatusAllowed(int status) {
    static const int kStatuses[] = {200, 400, 401, 403, 404, 405, 413, 414, 417, 431, 501, 502, 503, 505};
    return std::find(std::begin(kStatuses), std::end(kStatuses), status) != std::end(kStatuses);
}

// The headers the bridge and its HTTP library write; a request never adds one.
bool HeaderAllowed(const std::string& name) {
    static const char* const kNames[] = {"Content-Type",           "Content-Length",          "Connection",
                                         "Date",                   "Transfer-Encoding",       "Cache-Control",
                                         "Retry-After",            "WWW-Authenticate",        "X-Frame-Age-Ms",
                                         "Content-Security-Policy", "X-Content-Type-Options", "Referrer-Policy"};
    for (const char* n : kNames)
        if (strcasecmp(n, name.c_str()) == 0) return true;
    return false;
}

size_t ParseSize(const std::string& text, int base) {
    FUZZ_CHECK(!text.empty() && text.size() <= 8);
    size_t v = 0;
    for (char c : text) {
        const int d = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : base == 16 && c >= 'A' && c <= 'F'                                   ? c - 'A' + 10
                                                                                           : -1;
        FUZZ_CHECK(d >= 0);
        v = v * base + d;
    }
    return v;
}

// One answer from at: status line, headers, and the body its headers announce. With head,
// or when the body's place holds the next answer or nothing, a Content-Length body may be
// absent (a HEAD answer; in a raw input the target cannot tell which request was one).
Response ParseResponse(const std::string& reply, size_t* at, bool head, bool mayBeHead) {
    Response r;
    const size_t end = reply.find("\r\n\r\n", *at);
    FUZZ_CHECK(end != std::string::npos);
    const std::string top = reply.substr(*at, end + 2 - *at);
    *at = end + 4;
    size_t line = top.find("\r\n");
    FUZZ_CHECK(top.compare(0, 9, "HTTP/1.1 ") == 0 || top.compare(0, 9, "HTTP/1.0 ") == 0);
    FUZZ_CHECK(line >= 12 && top[12] == ' ');
    r.status = static_cast<int>(ParseSize(top.substr(9, 3), 10));
    FUZZ_CHECK(StatusAllowed(r.status));
    for (size_t from = line + 2; from < top.size(); from = line + 2) {
        line = top.find("\r\n", from);
        const std::string h = top.substr(from, line - from);
        const size_t colon = h.find(": ");
        FUZZ_CHECK(colon != std::string::npos && colon > 0);
        const std::string name = h.substr(0, colon);
        FUZZ_CHECK(HeaderAllowed(name));
        for (unsigned char c : h) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
        r.headers.emplace_back(name, h.substr(colon + 2));
    }
    if (const std::string length = r.Header("Content-Length"); !length.empty()) {
        r.hasLength = true;
        r.length = ParseSize(length, 10);
    }
    r.chunked = strcasecmp(r.Header("Transfer-Encoding").c_str(), "chunked") == 0;
    FUZZ_CHECK(!(r.chunked && r.hasLength));
    if (head) return r;
    if (r.chunked) {
        for (;;) {
            const size_t crlf = reply.find("\r\n", *at);
            if (crlf == std::string::npos) {
                r.cut = true;
                *at = reply.size();
                return r;
            }
            const size_t size = ParseSize(reply.substr(*at, crlf - *at), 16);
            *at = crlf + 2;
            if (size == 0) {
                FUZZ_CHECK(reply.compare(*at, 2, "\r\n") == 0);
                *at += 2;
                return r;
            }
            if (reply.size() - *at < size + 2) {
                r.body += reply.substr(*at);
                r.cut = true;
                *at = reply.size();
                return r;
            }
            r.body += reply.substr(*at, size);
            FUZZ_CHECK(reply.compare(*at + size, 2, "\r\n") == 0);
            *at += size + 2;
        }
    }
    if (r.hasLength) {
        const bool next = *at == reply.size() || reply.compare(*at, 7, "HTTP/1.") == 0;
        const bool whole = reply.size() - *at >= r.length &&
                           (*at + r.length == reply.size() || reply.compare(*at + r.length, 7, "HTTP/1.") == 0);
        if (mayBeHead && next && !whole) return r;
        FUZZ_CHECK(whole);
        r.body = reply.substr(*at, r.length);
        *at += r.length;
        return r;
    }
    r.body = reply.substr(*at);  // ended by the close
    *at = reply.size();
    return r;
}

// ---- Building a request and what the routes answer it ----

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t U8() { return at < size ? data[at++] : 0; }
    // Bytes of the URL alphabet (no blank, '?', '#', '&', '=' or '+'), at most n.
    std::string UrlText(size_t n) {
        static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~/%:@!$'()*,;";
        std::string out;
        for (size_t i = U8() % (n + 1); i > 0 && at < size; --i) out += kAlphabet[U8() % (sizeof kAlphabet - 1)];
        return out;
    }
    const char* Pick(const std::vector<const char*>& choices) { return choices[U8() % choices.size()]; }
};

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The server's decoding: %XX except escapes of control bytes, which stay as written.
// A path's escaped '/' stays apart from its separators (no route holds it); a query value's
// is a '/'.
std::string Decoded(const std::string& text, bool path = false) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
            const int v = Hex(text[i + 1]) * 16 + Hex(text[i + 2]);
            if (v >= 0x20 && v != 0x7F) {
                out += path && v == '/' ? '\x01' : static_cast<char>(v);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

struct Built {
    std::string wire;
    std::string method;
    bool head = false;
    int status = 0;
    enum { Json, FrameBytes, AdjustedFrame, MjpegStream, WavStream, Page, Metrics } kind = Json;
    bool retryAfter = false, authenticate = false;
    bool oldFrames = false;  // the feeds' frames are over 5 s old for this request
};

struct Query {
    bool seen = false;
    bool present = false;
    std::string value;
};

// What the routes give for a request; mirrors the route table, not the code.
void Expect(Built* b, Bridge* bridge, const std::string& path, const Query& token, const std::string& authorization,
            const Query& level, const Query& reset, const Query& adjust, const Query& stale, size_t body) {
    const bool get = b->method == "GET" || b->method == "HEAD";
    auto is = [&](int status) { b->status = status; };
    auto isSwitch = [](const Query& q) { return !q.present || q.value == "0" || q.value == "1"; };
    if (body > kBodyLimit) return is(413);
    if (path == "/health") return is(get ? 200 : 405);
    if (path == "/" || path == "/wall.js" || path == "/wall.css" || path == "/favicon.svg") {
        b->kind = Built::Page;
        return is(get ? 200 : 405);  // the page's files need no token
    }
    const std::string& secret = bridge->options.token;
    // The scheme's name in any case, then one or more spaces.
    const size_t from = authorization.find_first_not_of(' ', 7);
    const bool bearer = authorization.size() > 7 && strncasecmp(authorization.c_str(), "bearer ", 7) == 0 &&
                        from != std::string::npos && authorization.substr(from) == secret;
    const bool authorized = secret.empty() || bearer || (token.present && token.value == secret);
    if (!authorized) {
        b->authenticate = true;
        return is(401);
    }
    if (path == "/cameras") return is(get ? 200 : 405);
    if (path == "/metrics") {
        b->kind = Built::Metrics;
        return is(get ? 200 : 405);
    }
    if (path == "/events") return is(get ? 503 : 405);  // this bridge has no event hub
    if (path.rfind("/cam/", 0) != 0) return is(404);
    const size_t slash = path.find('/', 5);
    if (slash == std::string::npos) return is(404);
    const std::string name = path.substr(5, slash - 5);
    CameraFeed* feed = BridgeFind(bridge, name);
    if (!feed) return is(404);
    const std::string rest = path.substr(slash + 1);
    if (rest == "frame.jpg" || rest == "stream.mjpg" || rest == "audio.wav") {
        if (!get) return is(405);
        if (rest == "frame.jpg") {
            if (!isSwitch(adjust) || !isSwitch(stale)) return is(400);
            if (!feed->newest || (b->oldFrames && !(stale.present && stale.value == "1"))) {
                b->retryAfter = true;
                return is(503);
            }
            b->kind = adjust.present && adjust.value == "1" ? Built::AdjustedFrame : Built::FrameBytes;
            return is(200);
        }
        if (rest == "audio.wav" && !feed->audio) return is(404);
        if (rest == "stream.mjpg") {
            if (!isSwitch(adjust)) return is(400);
            if (adjust.present && adjust.value == "1") {
                b->retryAfter = true;  // this bridge makes no adjusted streams
                return is(503);
            }
        }
        b->kind = rest == "audio.wav" ? Built::WavStream : Built::MjpegStream;
        return is(200);
    }
    auto command = [&] {
        b->retryAfter = true;
        is(503);  // no slot for it
    };
    if (rest.rfind("ptz/", 0) == 0) {
        if (b->method != "POST") return is(405);
        for (const char* d : kDirections)
            if (rest.substr(4) == d) return command();
        return is(404);
    }
    if (rest == "ev") {
        if (get) return command();
        if (b->method != "POST") return is(405);
        if (level.present == reset.present) return is(400);
        if (reset.present) return reset.value == "1" ? command() : is(400);
        int value = 0;
        return ParseBoundedNumber(level.value, 0, 255, &value) ? command() : is(400);
    }
    return is(404);
}

Built Build(Reader& in, Bridge* bridge) {
    Built b;
    b.method = in.Pick({"GET", "GET", "HEAD", "POST", "POST", "PUT", "DELETE", "OPTIONS", "get"});
    b.head = b.method == "HEAD";
    std::string path = in.Pick({"/health", "/cameras", "/cam/", "/cam/", "/cam/", "/", "/cam", "/CAM/", "/cam//",
                                "/metrics", "/events", "/wall.js", "/wall.css", "/favicon.svg", "/index.html"});
    b.oldFrames = in.U8() % 2;
    if (path == "/cam/") {
        path += in.Pick({"door", "yard", "a.b-c_9", "", "..", "DOOR", "do%6Fr", "door%2F", "d%00oor", "nope"});
        if (in.U8() % 4) path += "/";
        path += in.Pick({"frame.jpg", "stream.mjpg", "audio.wav", "ev", "ptz/up", "ptz/cruise", "ptz/", "ptz/sideways",
                         "", "frame.jpg%00.png", "frame%2Ejpg", "ev/", "%66rame.jpg", "ptz/%75p"});
    }
    if (in.U8() % 4 == 0) path += in.UrlText(24);

    // The query: values the routes read, or others.
    std::string query;
    Query token, level, reset, adjust, stale;
    for (int n = in.U8() % 5; n > 0; --n) {
        const char* key = in.Pick({"token", "level", "reset", "adjust", "x", "Level", "stale"});
        std::string value =
            in.Pick({"1", "0", "255", "256", "007", "", "kv2-s3cret", "%31", "-1", "1 ", "9999999", "raw"});
        if (value == "raw") value = in.UrlText(12);
        const bool equals = in.U8() % 8 != 0;
        query += (query.empty() ? "?" : "&") + std::string(key) + (equals ? "=" + value : "");
        // The first of a key counts, its name in any case (the HTTP library's lookup); when it
        // has no '=' it has no value, and the key counts as absent.
        Query* slot = strcasecmp(key, "token") == 0    ? &token
                      : strcasecmp(key, "level") == 0  ? &level
                      : strcasecmp(key, "reset") == 0  ? &reset
                      : strcasecmp(key, "adjust") == 0 ? &adjust
                      : strcasecmp(key, "stale") == 0  ? &stale
                                                       : nullptr;
        if (slot && !slot->seen) *slot = Query{true, equals, equals ? Decoded(value) : ""};
    }

    const bool http10 = in.U8() % 4 == 0;
    std::string headers = http10 ? "" : "Host: bridge\r\n";
    std::string authorization = in.Pick({"", "", "Bearer kv2-s3cret", "Bearer kv2-s3cre", "bearer kv2-s3cret",
                                         "Bearer  kv2-s3cret", "Basic a3YyOg==", "Bearer kv2-s3cretx"});
    if (!authorization.empty()) headers += std::string(in.U8() % 2 ? "Authorization" : "authorization") + ": " +
                                           authorization + "\r\n";
    if (in.U8() % 4 == 0) headers += "X-" + in.UrlText(10) + ": " + in.UrlText(20) + "\r\n";
    size_t body = 0;
    const uint8_t bodyChoice = in.U8() % 8;
    if (bodyChoice >= 6) body = bodyChoice == 6 ? kBodyLimit : kBodyLimit + 1 + in.U8();
    else if (bodyChoice >= 4) body = in.U8();
    if (body > 0) headers += "Content-Length: " + std::to_string(body) + "\r\n";
    b.wire = b.method + " " + path + query + (http10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n") + headers + "\r\n" +
             std::string(body, 'b');
    Expect(&b, bridge, Decoded(path, true), token, authorization, level, reset, adjust, stale, body);
    return b;
}

void CheckBuilt(const Built& b, const std::string& reply, const Harness& h) {
    size_t at = 0;
    const Response r = ParseResponse(reply, &at, b.head, false);
    FUZZ_CHECK(at == reply.size());  // one answer, nothing after it
    FUZZ_CHECK(r.status == b.status);
    if (b.retryAfter) FUZZ_CHECK(!r.Header("Retry-After").empty());
    if (b.authenticate) FUZZ_CHECK(r.Header("WWW-Authenticate").rfind("Bearer ", 0) == 0);
    const bool stream = r.status == 200 && (b.kind == Built::MjpegStream || b.kind == Built::WavStream);
    if (!stream) FUZZ_CHECK(r.hasLength && !r.chunked && (b.head ? r.body.empty() : r.body.size() == r.length));
    if (b.head) return;
    const std::string type = r.Header("Content-Type");
    if (r.status == 200 && b.kind == Built::Page) {
        FUZZ_CHECK(type.rfind("text/", 0) == 0 || type.rfind("image/svg+xml", 0) == 0);
        FUZZ_CHECK(type.find("; charset=utf-8") != std::string::npos && !r.body.empty());
    } else if (r.status == 200 && b.kind == Built::Metrics) {
        FUZZ_CHECK(type == "text/plain; version=0.0.4; charset=utf-8" && r.body.rfind("# HELP ", 0) == 0);
    } else if (r.status == 200 && b.kind == Built::FrameBytes) {
        FUZZ_CHECK(type == "image/jpeg" && r.body == std::string(h.jpeg.begin(), h.jpeg.end()));
    } else if (r.status == 200 && b.kind == Built::AdjustedFrame) {
        FUZZ_CHECK(type == "image/jpeg" && r.body.size() > 4 && r.body.compare(0, 2, "\xFF\xD8") == 0 &&
                   r.body.compare(r.body.size() - 2, 2, "\xFF\xD9") == 0);
    } else if (r.status == 200 && b.kind == Built::MjpegStream) {
        // The feed is closed: the newest frame's part, if any, then the end.
        FUZZ_CHECK(type == "multipart/x-mixed-replace; boundary=kv2frame");
        FUZZ_CHECK(r.body.empty() || r.body.rfind("--kv2frame\r\n", 0) == 0);
    } else if (r.status == 200 && b.kind == Built::WavStream) {
        FUZZ_CHECK(type == "audio/wav" && (r.body.empty() || r.body.rfind("RIFF", 0) == 0) && r.body.size() <= 44);
    } else if (r.status < 413 || r.status == 502 || r.status == 503) {
        FUZZ_CHECK(type == "application/json" && r.body.size() >= 3 && r.body.front() == '{' &&
                   r.body.compare(r.body.size() - 2, 2, "}\n") == 0);
    }
}

// Raw bytes: every answer well formed, however many requests the bytes hold.
void CheckRaw(const std::string& reply) {
    size_t at = 0;
    while (at < reply.size()) {
        const Response r = ParseResponse(reply, &at, false, true);
        if (r.chunked) FUZZ_CHECK(!r.cut || r.status == 200);
    }
}

// The server frees a stream once its connection is gone; nothing may stay counted.
void CheckNoStreamLeft(Bridge* bridge) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    auto idle = [&] {
        if (bridge->streams.load() != 0) return false;
        for (const auto& f : bridge->feeds)
            if (f->viewers.load() != 0) return false;
        return true;
    };
    while (!idle() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FUZZ_CHECK(idle());
}

}  // namespace

// Raw: a route of each kind, two pipelined requests, a header past the memory limit, a bad
// request line. Built: the first byte is even; the rest picks from the tables. Last,
// a built request that a fuzzing run found answered wrongly.
std::vector<std::string> FuzzSeeds() {
    return {"\x01GET /cam/door/frame.jpg HTTP/1.1\r\nHost: b\r\n\r\n",
            "\x01GET /health HTTP/1.1\r\nHost: b\r\n\r\nHEAD /cameras HTTP/1.1\r\nHost: b\r\n\r\n",
            "\x01POST /cam/yard/ev?level=7 HTTP/1.1\r\nHost: b\r\nContent-Length: 3\r\n\r\nabc",
            "\x01GET /cam/door/stream.mjpg HTTP/1.0\r\n\r\n",
            "\x01GET /cam/yard/audio.wav HTTP/1.1\r\nHost: b\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
            "\x01GET /cameras HTTP/1.1\r\nHost: b\r\nX: " + std::string(40000, 'x') + "\r\n\r\n",
            "\x01GET /cam/%64oor/frame.jpg%00 HTTP/1.1\r\nHost: b\r\nAuthorization: Bearer kv2-s3cret\r\n\r\n",
            "\x01GET /\x7f HTTP/9.9\r\n\r\n",
            std::string("\x00\x00\x02\x00\x01\x00\x00\x00\x00\x00\x00\x00", 12),
            std::string("\x02\x03\x02\x00\x03\x02\x01\x00\x01\x03\x01\x00\x01\x00\x00\x02\x01\x00", 18),
            // HEAD of an adjusted stream from a bridge that makes none: 503, as its GET
            std::string("\x20\x02\x03\x02\x00\x2f\x63\x61\x6d\x2f\x64\x6f\x70\x91\x72\xc7\x8b\x8d\x65\x61\x6d\x00\x6d\x6a\x70\x91\x91\x91\x91\x91\x91\x91\x91\x91\x91\x91\x91\x91\x8c\x8b\x8d\x65\x61\x6d\x00\x6d\x6a\x70\x91\x91\x91\x91\x91\x91\x91\x91\x91\x91\x91\x91\x91\x91\x91\x91\x91\x91\x67\x03\x02\x03\x02\x00\x03\x02\x02\x00\x20\x48\xd9\x03", 80)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Harness* h = new Harness;
    if (size == 0) return 0;
    const bool raw = data[0] & 1;
    const bool guarded = data[0] & 2;
    Bridge* bridge = guarded ? h->guarded.get() : h->open.get();
    HttpServer* server = guarded ? h->guardedServer : h->openServer;
    Reader in{data + 1, size - 1};
    Built built;
    const std::string request = raw ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1)
                                    : (built = Build(in, bridge)).wire;
    // The feeds' frames as fresh, or as over 5 s old, as the built request expects them.
    const uint32_t arrived = GetTickCount() - (built.oldFrames ? 10000 : 0);
    for (auto& f : bridge->feeds)
        if (f->newest) const_cast<BridgeFrame*>(f->newest.get())->arrivedTick = arrived;
    bool closed = false;
    const std::string reply = HttpServerExchange(server, request, kWaitMs, kMaxReply, &closed);
    FUZZ_CHECK(closed);  // answered and closed, never left hanging
    if (raw) CheckRaw(reply);
    else CheckBuilt(built, reply, *h);
    CheckNoStreamLeft(bridge);
    return 0;
}
