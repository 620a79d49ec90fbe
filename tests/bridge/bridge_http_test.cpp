// kv2bridge in this process in front of in-process kv2cam cameras on loopback, read by real
// clients: curl, ffmpeg/ffprobe, djpeg, and raw sockets for hostile and slow clients.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "bridge_test_util.h"
#include "support/files_root.h"
#include "support/wait_for.h"

namespace fs = std::filesystem;
using namespace bridgetest;
using testwait::WaitFor;

namespace {

// gtest owns the environment once it is registered; the pointer is cast back so tests can ask for
// its Root(), under which the settings-file test writes the camera's files.
const auto* const kFilesRoot =
    static_cast<FilesRootEnvironment*>(::testing::AddGlobalTestEnvironment(new FilesRootEnvironment("kv2_bridge")));

// Credentials given to the camera and placed in cam1's address. None of them may appear in
// /cameras, but the third is the camera's Authorization value and does show up in the command log
// lines the PTZ test compares.
const char* const kSecrets[] = {"acc0unt9", "passw0rd7", "QXF0kLfoXSFqSCY=", "c00kie5"};

// The value of a header in the head of an answer or a part, or "" when it has none.
std::string HeaderValue(const std::string& text, const std::string& name) {
    // No blank line gives npos, and then the whole text counts as the head.
    const size_t end = text.find("\r\n\r\n");
    const std::string head = text.substr(0, end);
    // The leading "\r\n" means a header line matches but the status line never does; the name is
    // matched case-sensitively.
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    // Skips the "\r\n" and the ": ". With "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\n\r\n",
    // at is 15 and from is 15+12+4=31, where "image/jpeg" starts. For the last header in the head
    // the next find is npos and substr takes the rest.
    const size_t from = at + name.size() + 4;
    return head.substr(from, head.find("\r\n", from) - from);
}

// 320x240 at 25 fps with tone audio. The tests check these sizes through djpeg's "320 240", and
// the 80-frames-in-4-s bound rests on the 25 fps.
SimOptions SmallCamera() {
    SimOptions o;
    o.width = 320;
    o.height = 240;
    o.fps = 25;
    o.audio.source = "tone";
    return o;
}

// One camera with credentials and audio, and one that is never there.
class BridgeRoutes : public ::testing::Test {
protected:
    // One camera and one bridge shared by every BridgeRoutes test. Setup returns only once cam1
    // has published a frame, so no test sees an empty feed.
    static void SetUpTestSuite() {
        SimOptions o = SmallCamera();
        o.account = kSecrets[0];
        o.password = kSecrets[1];
        o.authorization = kSecrets[2];
        camera_ = new Camera(o);
        BridgeOptions b;
        // Two seconds: the stalled-request and stopped-reader tests wait on this timeout and bound
        // their timing by it.
        b.timeoutSeconds = 2;
        // cam1's query carries the same values the camera was given, so it accepts the link.
        // "gone" points at port 1 on loopback, where the tests expect the connection to fail.
        b.cameras = {{"cam1", camera_->Address("Video=y&Audio=y&Acc=acc0unt9&Pwd=passw0rd7&Cookie=c00kie5&Auth=" +
                                               std::string(kSecrets[2]) + "&webcamID=cam1")},
                     {"gone", "http://127.0.0.1:1/index.htm?Video=y&Pwd=passw0rd7"}};
        bridge_ = new Running(b);
        ASSERT_TRUE(WaitFor([] { return CameraFeedNewest(BridgeFind(bridge_->bridge.get(), "cam1")) != nullptr; }, 10s));
    }
    static void TearDownTestSuite() {
        delete bridge_;
        delete camera_;
    }
    static std::string Url(const std::string& path) { return bridge_->Url(path); }
    static uint16_t Port() { return bridge_->Port(); }
    // curl stops itself after 10 s, and RunTool allows 15 s, so a hung transfer still ends the
    // test.
    static ToolRun Curl(std::vector<std::string> extra) {
        std::vector<std::string> argv{"curl", "-s", "--max-time", "10"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return RunTool(argv, 15);
    }
    static inline Camera* camera_ = nullptr;
    static inline Running* bridge_ = nullptr;
};

TEST_F(BridgeRoutes, CamerasReportsStatesAndNeverCredentials) {
    // Waits until "gone" is down, so its line in /cameras is settled before it is matched.
    ASSERT_TRUE(WaitFor([] { return CameraFeedReport(BridgeFind(bridge_->bridge.get(), "gone")).state == std::string("down"); }, 10s));
    ToolRun run = Curl({Url("/cameras")});
    ASSERT_EQ(run.exitCode, 0);
    const std::string& json = run.out;
    EXPECT_TRUE(std::regex_search(json, std::regex(R"re(\{"name": "cam1", "state": "live", "reason": "", "fps": [0-9.]+, "width": 320, "height": 240, "last_frame_age_ms": [0-9]+, "viewers": 0, "audio": true\})re"))) << json;
    EXPECT_TRUE(std::regex_search(json, std::regex(R"re(\{"name": "gone", "state": "down", "reason": "cannot connect to the camera at 127.0.0.1:1", "fps": 0.0, "width": 0, "height": 0, "last_frame_age_ms": -1)re"))) << json;
    for (const char* secret : kSecrets) EXPECT_EQ(json.find(secret), std::string::npos) << secret;
    // -w appends the status code after the body, so it is the last three characters.
    ToolRun health = Curl({"-w", "%{http_code}", Url("/health")});
    EXPECT_EQ(health.out.substr(health.out.size() - 3), "200");
}

// The camera's JPEG as it sent it (with its information block), and the adjusted picture
// from the settings file, read but never written.
TEST_F(BridgeRoutes, FrameJpgDecodesAndAdjustFollowsTheSettingsFile) {
    const std::string file = ::testing::TempDir() + "bridge_frame.jpg";
    ASSERT_EQ(Curl({"-o", file, Url("/cam/cam1/frame.jpg")}).exitCode, 0);
    std::ifstream in(file, std::ios::binary);
    std::string jpeg((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(jpeg.size(), 600u);
    // The answer starts with the JPEG start marker and then the marker segment the camera sends
    // first, so the bridge passes the camera's bytes through unchanged.
    EXPECT_EQ(jpeg.substr(0, 6), std::string("\xFF\xD8\xFF\xEC\x01\xB1", 6)) << "the information block is kept";
    ToolRun djpeg = RunTool({"djpeg", "-ppm", file}, 10);
    EXPECT_EQ(djpeg.out.rfind("P6\n320 240\n255\n", 0), 0u);

    // Mean brightness of an adjusted frame with this brightness in the camera's settings file.
    const fs::path folder = kFilesRoot->Root() / "c" / "tmp" / "webcam";
    // Writes cam1's settings file with the given brightness, fetches an adjusted frame and
    // averages every byte after the 15-byte PPM header "P6\n320 240\n255\n" (3+8+4 bytes). When
    // the output is too short it divides by 1 instead of zero.
    auto mean = [&](int brightness) {
        fs::create_directories(folder);
        std::ofstream(folder / "cam1index") << "brightness=" << brightness << "&\r\n";
        const std::string adjusted = ::testing::TempDir() + "bridge_adjusted.jpg";
        EXPECT_EQ(Curl({"-o", adjusted, Url("/cam/cam1/frame.jpg?adjust=1")}).exitCode, 0);
        ToolRun ppm = RunTool({"djpeg", "-ppm", adjusted}, 10);
        EXPECT_EQ(ppm.out.rfind("P6\n320 240\n255\n", 0), 0u);
        double sum = 0;
        for (size_t i = 15; i < ppm.out.size(); ++i) sum += static_cast<unsigned char>(ppm.out[i]);
        return sum / (ppm.out.size() > 15 ? ppm.out.size() - 15 : 1);
    };
    const double dark = mean(5), bright = mean(95);
    // On a 0 to 255 mean, brightness 95 must come out more than 20 above brightness 5.
    EXPECT_GT(bright, dark + 20) << dark << " " << bright;
    std::vector<std::string> files;
    // The recursive listing gives parents before children, so an untouched tree lists exactly
    // these four names; any file the bridge wrote would add a name.
    for (const auto& e : fs::recursive_directory_iterator(kFilesRoot->Root())) files.push_back(e.path().filename());
    EXPECT_EQ(files, (std::vector<std::string>{"c", "tmp", "webcam", "cam1index"})) << "nothing but the test's own file";
    // Removed so later tests find no settings file.
    fs::remove_all(kFilesRoot->Root() / "c");

    ToolRun bad = Curl({"-w", "%{http_code}", Url("/cam/cam1/frame.jpg?adjust=yes")});
    EXPECT_EQ(bad.out.substr(bad.out.size() - 3), "400");
}

TEST_F(BridgeRoutes, MjpegStreamReadByFfmpegAndFfprobe) {
    ToolRun probe = RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                             "default=noprint_wrappers=1", Url("/cam/cam1/stream.mjpg")}, 30);
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_NE(probe.out.find("codec_name=mjpeg\nwidth=320\nheight=240"), std::string::npos) << probe.output;
    ToolRun read = RunTool({"ffmpeg", "-v", "error", "-i", Url("/cam/cam1/stream.mjpg"), "-frames:v", "20", "-f",
                            "null", "-"}, 30);
    EXPECT_EQ(read.exitCode, 0) << read.output;
    // ffmpeg at error level prints nothing unless some frame fails.
    EXPECT_EQ(read.output, "") << "ffmpeg decodes every frame without complaint";
}

TEST_F(BridgeRoutes, WavStreamReadByFfprobe) {
    ToolRun probe = RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
                             "-of", "default=noprint_wrappers=1", Url("/cam/cam1/audio.wav")}, 30);
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_NE(probe.out.find("codec_name=pcm_s16le\nsample_rate=11025\nchannels=1"), std::string::npos) << probe.output;
    ToolRun read = RunTool({"ffmpeg", "-v", "error", "-i", Url("/cam/cam1/audio.wav"), "-t", "1", "-f", "null", "-"}, 30);
    EXPECT_EQ(read.exitCode, 0) << read.output;
    // "gone" has no Audio=y in its address, so it has no audio route at all.
    ToolRun none = Curl({"-w", "%{http_code}", Url("/cam/gone/audio.wav")});
    EXPECT_EQ(none.out.substr(none.out.size() - 3), "404") << "no Audio=y, no audio route";
}

// The camera answers every audio request at once; the bridge still takes its sound at the
// camera's rate, so a listener gets as many seconds of sound as it listens (it used to get
// 1.8 times as many).
TEST_F(BridgeRoutes, WavStreamRunsAtTheCamerasRate) {
    // Past the link's start, when its four blocks fill at once.
    CameraFeed* feed = BridgeFind(bridge_->bridge.get(), "cam1");
    // Waits until at least 8 audio blocks are in, so the reading below starts after the burst at
    // the link's start.
    ASSERT_TRUE(WaitFor([&] { return CameraFeedAudioSequence(feed) >= 8; }, 10s));
    int fd = Connect(Port());
    ASSERT_GE(fd, 0);
    SendText(fd, "GET /cam/cam1/audio.wav HTTP/1.0\r\n\r\n");
    const std::string head = ReadUntilClosed(fd, 1000ms);
    ASSERT_NE(head.find("data"), std::string::npos);
    const auto start = Clock::now();
    const std::string got = ReadUntilClosed(fd, 8000ms);
    const double listened = testwait::MsSince(start) / 1000.0;
    ::close(fd);
    // 16-bit mono at 11025 Hz: 8 s of sound would be 176400 bytes. The sound must match the
    // listening time to within half a second either way.
    const double seconds = got.size() / 2.0 / 11025;
    EXPECT_GT(seconds, listened - 0.5) << seconds << " s of sound in " << listened << " s";
    EXPECT_LT(seconds, listened + 0.5) << seconds << " s of sound in " << listened << " s";
}

// Each command as the camera logs it, byte for byte; refused values send nothing.
TEST_F(BridgeRoutes, PtzAndTargetLevelOnTheWire) {
    // The camera's log writes the request's line endings as backslash sequences, and each command
    // carries the camera's Authorization value.
    const std::string auth = std::string(" Authorization: Basic ") + kSecrets[2] + " \\r\\n\\r\\n";
    struct Case {
        std::vector<std::string> curl;
        const char* reply;  // a part of the body
        std::string line;   // the camera's log line, empty when nothing may be sent
    };
    const std::vector<Case> cases = {
        {{"-X", "POST", Url("/cam/cam1/ptz/up")}, "\"result\": \"sent\"", "GET /cgi-bin/Motor-up" + auth},
        {{"-X", "POST", Url("/cam/cam1/ptz/down")}, "sent", "GET /cgi-bin/Motor-down" + auth},
        {{"-X", "POST", Url("/cam/cam1/ptz/left")}, "sent", "GET /cgi-bin/Motor-left" + auth},
        {{"-X", "POST", Url("/cam/cam1/ptz/right")}, "sent", "GET /cgi-bin/Motor-right" + auth},
        {{"-X", "POST", Url("/cam/cam1/ptz/center")}, "sent", "GET /cgi-bin/Motor-center" + auth},
        {{"-X", "POST", Url("/cam/cam1/ptz/cruise")}, "sent", "GET /cgi-bin/Motor-cruise" + auth},
        {{"-X", "POST", Url("/cam/cam1/ev?level=77")}, "sent", "GET /cgi-bin/setTargetY.cgi?y=77" + auth},
        {{"-X", "POST", Url("/cam/cam1/ev?level=0")}, "sent", "GET /cgi-bin/setTargetY.cgi?y=0" + auth},
        {{"-X", "POST", Url("/cam/cam1/ev?reset=1")}, "sent", "GET /cgi-bin/setTargetY.cgi?y=reset" + auth},
        {{"-X", "POST", Url("/cam/cam1/ev?level=256")}, "0..255", ""},
        {{"-X", "POST", Url("/cam/cam1/ev?level=-1")}, "0..255", ""},
        {{"-X", "POST", Url("/cam/cam1/ev?level=7x")}, "0..255", ""},
        {{"-X", "POST", Url("/cam/cam1/ev?level=")}, "0..255", ""},
        {{"-X", "POST", Url("/cam/cam1/ev?level=5&reset=1")}, "either", ""},
        {{"-X", "POST", Url("/cam/cam1/ev")}, "either", ""},
        {{"-X", "POST", Url("/cam/cam1/ev?reset=2")}, "reset must be 1", ""},
        {{"-X", "POST", Url("/cam/cam1/ptz/sideways")}, "no such ptz", ""},
        // Another site's page cannot move the camera through a visitor's browser; the
        // bridge's own page can.
        {{"-X", "POST", "-H", "Origin: http://evil.example", Url("/cam/cam1/ptz/left")}, "own page", ""},
        {{"-X", "POST", "-H", "Origin: null", Url("/cam/cam1/ev?level=3")}, "own page", ""},
        {{"-X", "POST", "-H", "Origin: http://127.0.0.1:" + std::to_string(Port()), Url("/cam/cam1/ptz/left")}, "sent",
         "GET /cgi-bin/Motor-left" + auth},
        {{Url("/cam/cam1/ptz/up")}, "method not allowed", ""},
        {{"-X", "DELETE", Url("/cam/cam1/ev")}, "method not allowed", ""},
    };
    // For a refused case the log must not grow within 50 ms. For a sent case exactly one line must
    // be added, and it must be the expected one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.curl.back());
        const size_t before = camera_->Commands().size();
        ToolRun run = Curl(c.curl);
        EXPECT_NE(run.out.find(c.reply), std::string::npos) << run.out;
        if (c.line.empty()) {
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(camera_->Commands().size(), before);
            continue;
        }
        ASSERT_TRUE(WaitFor([&] { return camera_->Commands().size() == before + 1; }, 2s));
        EXPECT_EQ(camera_->Commands().back(), c.line);
    }
    // Reading the level sends two requests, default first and then current, so they are the last
    // two log lines.
    ToolRun ev = Curl({Url("/cam/cam1/ev")});
    EXPECT_TRUE(std::regex_match(ev.out, std::regex("\\{\"default\": [0-9]+, \"current\": [0-9]+\\}\n"))) << ev.out;
    auto lines = camera_->Commands();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "GET /cgi-bin/getTargetY.cgi?default" + auth);
    EXPECT_EQ(lines.back(), "GET /cgi-bin/getTargetY.cgi" + auth);
    // A command to a camera that cannot be reached answers 502 and names the failed step.
    ToolRun down = Curl({"-X", "POST", "-w", " %{http_code}", Url("/cam/gone/ptz/up")});
    EXPECT_NE(down.out.find("\"result\": \"failed\", \"reason\": \"connect\"}\n 502"), std::string::npos) << down.out;
}

// The page's files: served without the token (they hold none), locked to the bridge's own
// resources, and nothing in them reaches outside the bridge.
TEST_F(BridgeRoutes, PageFilesAreServedWholeAndSelfContained) {
    struct Case {
        const char* path;
        const char* type;
        const char* contains;
    } cases[] = {{"/", "text/html; charset=utf-8", "<script src=\"/wall.js\""},
                 {"/wall.js", "text/javascript; charset=utf-8", "'Authorization', 'Bearer '"},
                 {"/wall.css", "text/css; charset=utf-8", ".tile"},
                 {"/favicon.svg", "image/svg+xml; charset=utf-8", "<svg"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ToolRun run = Curl({"-i", Url(c.path)});
        ASSERT_EQ(StatusOf(run.out), 200);
        EXPECT_EQ(HeaderValue(run.out, "Content-Type"), c.type);
        const std::string body = run.out.substr(run.out.find("\r\n\r\n") + 4);
        EXPECT_NE(body.find(c.contains), std::string::npos);
        // Catches src=, href= or url( followed by an optional quote and then an absolute or
        // protocol-relative address.
        EXPECT_FALSE(std::regex_search(body, std::regex(R"re((src|href|url)\s*[=(]\s*["']?(https?:)?//)re")))
            << "a resource from outside the bridge";
        // Only the page itself carries the Content-Security-Policy.
        if (std::string(c.path) == "/") {
            EXPECT_NE(HeaderValue(run.out, "Content-Security-Policy").find("default-src 'none'"), std::string::npos);
            EXPECT_NE(HeaderValue(run.out, "Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
        }
    }
    ToolRun post = Curl({"-X", "POST", "-w", "%{http_code}", Url("/")});
    EXPECT_EQ(post.out.substr(post.out.size() - 3), "405");
}

// Unknown routes and names that are not exactly a camera's, sent raw so no client tidies them.
TEST_F(BridgeRoutes, UnknownRoutesAndInexactNamesAre404) {
    // Each path differs from a real route by case, a space, a slash, an encoded slash, dot
    // segments, a NUL or a trailing piece; routes and camera names must match exactly.
    const char* paths[] = {"/index.html", "//", "/wall.js/", "/cam", "/cam/", "/cam/cam1", "/cam/cam1/", "/cam/CAM1/frame.jpg",
                           "/cam/cam1 /frame.jpg", "/cam/cam/frame.jpg", "/cam/cam1%2Fx/frame.jpg",
                           "/cam/cam1/frame.jpg/", "/cam/cam1/stream.mjpgx", "/cam/cam1/../../etc/passwd",
                           "/cam/../cameras", "/cameras/", "/etc/passwd", "/cam//frame.jpg",
                           "/cam/cam1/frame.jpg%00", "/health/"};
    for (const char* path : paths) {
        const std::string answer = Exchange(Port(), std::string("GET ") + path + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(StatusOf(answer), 404) << path << "\n" << answer.substr(0, 200);
    }
    // An unknown method on a known route is 405, not 404.
    EXPECT_EQ(StatusOf(Exchange(Port(), "BREW /cameras HTTP/1.0\r\n\r\n")), 405);
    EXPECT_GE(StatusOf(Exchange(Port(), "GET /cameras HTTP/9.9\r\n\r\n")), 400);
    const std::string garbage = Exchange(Port(), "garbage\r\n\r\n");
    // Text that is not a request may be answered 400 or just closed.
    EXPECT_TRUE(garbage.empty() || StatusOf(garbage) == 400) << garbage;
}

// A HEAD answer is headers only: on a kept connection the next answer follows at once. A
// stream's HEAD starts no stream (it used to end with a stray last chunk of a chunked body).
TEST_F(BridgeRoutes, HeadAnswersCarryNoBody) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {{"/health", "application/json"},
                 {"/cam/cam1/frame.jpg", "image/jpeg"},
                 {"/cam/cam1/stream.mjpg", "multipart/x-mixed-replace; boundary=kv2frame"},
                 {"/cam/cam1/audio.wav", "audio/wav"}};
    for (const Case& c : cases) {
        // A HEAD and then a GET /health with Connection: close on one connection: if the HEAD
        // carried any body, the next answer would not begin right after the blank line.
        const std::string answer = Exchange(Port(), std::string("HEAD ") + c.path +
                                                        " HTTP/1.1\r\nHost: x\r\n\r\nGET /health HTTP/1.1\r\nHost: "
                                                        "x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(StatusOf(answer), 200) << c.path;
        const size_t end = answer.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << c.path;
        EXPECT_NE(answer.substr(0, end).find(std::string("Content-Type: ") + c.type), std::string::npos) << answer;
        // The next answer, or nothing when this one closed the connection.
        const std::string rest = answer.substr(end + 4);
        EXPECT_TRUE(rest.empty() || rest.rfind("HTTP/1.1 200 OK\r\n", 0) == 0) << c.path << ": " << rest.substr(0, 80);
    }
    // The stream counter goes back to zero, so no HEAD left a stream running.
    EXPECT_TRUE(WaitFor([] { return bridge_->bridge->streams.load() == 0; }, 2s));
}

TEST_F(BridgeRoutes, OversizedHeadersAndStalledRequestsAreBounded) {
    // ~40 KB of headers: past the connection's memory, answered 431 or closed, never served.
    std::string big = "GET /cameras HTTP/1.1\r\nHost: x\r\n";
    // Each filler line is about 105 bytes ("X-Filler-", the number, ": ", 90 letters, "\r\n"), so
    // 400 of them make about 42 KB.
    for (int i = 0; i < 400; ++i) big += "X-Filler-" + std::to_string(i) + ": " + std::string(90, 'a') + "\r\n";
    const std::string answer = Exchange(Port(), big + "\r\n");
    EXPECT_TRUE(answer.empty() || StatusOf(answer) == 431) << answer.substr(0, 200);
    std::string longUrl = "GET /cam/" + std::string(40000, 'a') + "/frame.jpg HTTP/1.0\r\n\r\n";
    const std::string urlAnswer = Exchange(Port(), longUrl);
    EXPECT_TRUE(urlAnswer.empty() || StatusOf(urlAnswer) >= 400) << urlAnswer.substr(0, 200);

    // A request that stops halfway is closed after the timeout (2 s here).
    int fd = Connect(Port());
    ASSERT_GE(fd, 0);
    // The header line is left unfinished and no blank line follows, so the request never
    // completes.
    SendText(fd, "GET /cameras HTTP/1.1\r\nHost: x\r\nX-Slow: ");
    const auto start = Clock::now();
    bool closed = false;
    const std::string got = ReadUntilClosed(fd, 8000ms, &closed);
    ::close(fd);
    EXPECT_TRUE(closed);
    EXPECT_EQ(got.find("\"cameras\""), std::string::npos);
    // A 2 s timeout with a margin: well under 6 s, far from the 8 s read limit.
    EXPECT_LT(testwait::MsSince(start), 6000);
}

// A fast reader gets every frame while a slow one skips and a stopped one is dropped.
TEST_F(BridgeRoutes, SlowClientSkipsWithoutSlowingAnotherAndAStoppedOneIsDropped) {
    CameraFeed* feed = BridgeFind(bridge_->bridge.get(), "cam1");
    const std::string request = "GET /cam/cam1/stream.mjpg HTTP/1.0\r\n\r\n";
    int fast = Connect(Port()), slow = Connect(Port(), 4096), stopped = Connect(Port(), 4096);
    ASSERT_TRUE(fast >= 0 && slow >= 0 && stopped >= 0);
    for (int fd : {fast, slow, stopped}) SendText(fd, request);
    // All three must be counted as viewers before counting starts, so none misses the first
    // frames.
    ASSERT_TRUE(WaitFor([&] { return feed->viewers.load() == 3; }, 3s));
    PartCounter fastParts, slowParts;
    // The baseline: published is counted from here to the end of the 4 s.
    const uint64_t firstSequence = CameraFeedNewest(feed)->sequence;
    const auto until = Clock::now() + 4s;
    char buffer[65536];
    auto nextSlow = Clock::now();
    while (Clock::now() < until) {
        pollfd p{fast, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) {
            ssize_t n = ::recv(fast, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            fastParts.Feed(buffer, static_cast<size_t>(n));
        }
        // 2048 bytes every 100 ms, about 20 KB a second, while the fast reader reads whatever has
        // arrived.
        if (Clock::now() >= nextSlow) {  // about 20 KB/s
            ssize_t n = ::recv(slow, buffer, 2048, MSG_DONTWAIT);
            if (n > 0) slowParts.Feed(buffer, static_cast<size_t>(n));
            nextSlow = Clock::now() + 100ms;
        }
    }
    const uint64_t published = CameraFeedNewest(feed)->sequence - firstSequence;
    // Frames published just before the end may still be on their way to the fast reader:
    // it gets up to 2 s more to take them, never fewer frames.
    for (const auto drain = Clock::now() + 2s; fastParts.parts + 3 < static_cast<long>(published) && Clock::now() < drain;) {
        pollfd p{fast, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        ssize_t n = ::recv(fast, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        fastParts.Feed(buffer, static_cast<size_t>(n));
    }
    EXPECT_FALSE(fastParts.bad || slowParts.bad);
    EXPECT_GE(fastParts.parts + 3, static_cast<long>(published)) << "the fast reader misses nothing";
    // 25 fps for 4 s is 100 frames; 80 allows for scheduling slack.
    EXPECT_GE(published, 80u) << "the camera's rate holds (25 fps for 4 s)";
    EXPECT_GT(slowParts.parts, 0);
    // The slow reader must get fewer than a third of the fast reader's parts.
    EXPECT_LT(slowParts.parts * 3, fastParts.parts) << "the slow reader skips";
    // The stopped reader's buffers fill; it is dropped after the timeout (2 s), the others stay.
    EXPECT_TRUE(WaitFor([&] { return feed->viewers.load() == 2; }, 10s)) << feed->viewers.load();
    bool closed = false;
    // The fourth argument allows up to 64 MiB (64 << 20 bytes), so everything queued can be read
    // until the close is seen.
    ReadUntilClosed(stopped, 3000ms, &closed, 64u << 20);
    EXPECT_TRUE(closed);
    for (int fd : {fast, slow, stopped}) ::close(fd);
    EXPECT_TRUE(WaitFor([&] { return feed->viewers.load() == 0; }, 5s));
}

// The first part of a stream.mjpg: its header, from the boundary on.
std::string FirstPartHead(uint16_t port, const std::string& path) {
    // Reads until the boundary line and the blank line after it have both arrived, or 3 s pass.
    int fd = Connect(port);
    SendText(fd, "GET " + path + " HTTP/1.0\r\n\r\n");
    std::string got;
    const auto until = Clock::now() + 3s;
    char buffer[4096];
    while (Clock::now() < until) {
        const size_t boundary = got.find("--kv2frame\r\n");
        if (boundary != std::string::npos && got.find("\r\n\r\n", boundary) != std::string::npos) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    const size_t boundary = got.find("--kv2frame\r\n");
    // The result starts with "\r\n" so HeaderValue finds the part's headers; it is empty when no
    // boundary came.
    return boundary == std::string::npos ? "" : "\r\n" + got.substr(boundary);
}

// Every picture says how old it is; a camera whose newest picture is over 5 s old is not
// passed off as live: frame.jpg answers 503 with the age, unless the last picture is asked for.
TEST(BridgeFrameAge, PicturesCarryTheirAgeAndAStalledCameraIsNotLive) {
    SimOptions so = SmallCamera();
    // At 25 fps, 25 frames is one second.
    so.faults.silenceAt = 25;  // one second of pictures, then 10 s of none
    so.faults.silenceSeconds = 10;
    Camera camera(so);
    BridgeOptions o;
    o.cameras = {{"c", camera.Address("Video=y")}};
    Running bridge(o);
    CameraFeed* feed = BridgeFind(bridge.bridge.get(), "c");
    ASSERT_TRUE(WaitFor([&] { return CameraFeedNewest(feed) != nullptr; }, 10s));
    const std::string url = "http://127.0.0.1:" + std::to_string(bridge.Port());
    auto get = [&](const std::string& path) {
        return RunTool({"curl", "-s", "-i", "--max-time", "5", url + path}, 10).out;
    };
    auto age = [](const std::string& text) {
        const std::string value = HeaderValue(text, "X-Frame-Age-Ms");
        // -1 when the header is missing, so the EXPECT_GE checks fail instead of passing on a
        // default.
        return value.empty() ? -1L : std::stol(value);
    };
    const std::string fresh = get("/cam/c/frame.jpg");
    EXPECT_EQ(StatusOf(fresh), 200);
    EXPECT_GE(age(fresh), 0);
    EXPECT_LT(age(fresh), 1000);
    const std::string freshPart = FirstPartHead(bridge.Port(), "/cam/c/stream.mjpg");
    EXPECT_GE(age(freshPart), 0) << freshPart;
    EXPECT_LT(age(freshPart), 1000) << freshPart;

    // 300 ms past the 5 s limit, so the 503 is certain.
    ASSERT_TRUE(WaitFor([&] { return CameraFeedReport(feed).lastFrameAgeMs > 5300; }, 10s));
    const std::string stale = get("/cam/c/frame.jpg");
    EXPECT_EQ(StatusOf(stale), 503) << stale;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(stale, m, std::regex(R"re(\{"error": "[^"]+", "last_frame_age_ms": ([0-9]+)\}\n$)re")))
        << stale;
    EXPECT_GE(std::stol(m[1]), 5300);
    // One second of pictures, then 10 s of silence: the age stays under 12 s.
    EXPECT_LT(std::stol(m[1]), 12000);
    const std::string asked = get("/cam/c/frame.jpg?stale=1");
    EXPECT_EQ(StatusOf(asked), 200);
    EXPECT_GE(age(asked), 5300);
    EXPECT_EQ(HeaderValue(asked, "Content-Type"), "image/jpeg");
    const std::string stalePart = FirstPartHead(bridge.Port(), "/cam/c/stream.mjpg");
    EXPECT_GE(age(stalePart), 5300) << "a new viewer sees how old the picture it gets is: " << stalePart;
    // Only stale=1 is accepted; anything else, even empty, is 400.
    for (const char* bad : {"?stale=yes", "?stale=2", "?stale="})
        EXPECT_EQ(StatusOf(get(std::string("/cam/c/frame.jpg") + bad)), 400) << bad;
}

// Reads a /events stream (HTTP/1.0: no chunked coding) until want() holds or limit passes.
struct EventReader {
    int fd = -1;
    std::string text;
    explicit EventReader(uint16_t port) {
        fd = Connect(port);
        SendText(fd, "GET /events HTTP/1.0\r\n\r\n");
    }
    ~EventReader() { ::close(fd); }
    template <typename F>
    bool ReadUntil(F want, std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        char buffer[4096];
        // Polls every 20 ms; on close or error it stops and reports on what has arrived.
        while (!want(text) && Clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // A closed or failed connection ends reading early; the result is whether the text so
            // far is enough.
            if (n <= 0) return want(text);
            text.append(buffer, static_cast<size_t>(n));
        }
        return want(text);
    }
};

// A client learns every camera's state when it connects, every change after that, and every
// frame with the motion alarm; a quiet stream still says something before the idle timeout.
TEST(BridgeEvents, StatesChangesAndAlarmsAsServerSentEvents) {
    SimOptions withAlarms = SmallCamera();
    withAlarms.alarmEvery = 10;  // 2.5 a second at 25 fps
    auto alarming = std::make_unique<Camera>(withAlarms);
    Camera quiet(SmallCamera());
    BridgeOptions o;
    o.timeoutSeconds = 2;  // a comment at least every second
    o.cameras = {{"a", alarming->Address("Video=y")}, {"q", quiet.Address("Video=y")},
                 {"gone", "http://127.0.0.1:1/index.htm?Video=y"}};
    Running bridge(o);
    ASSERT_TRUE(WaitFor([&] { return CameraFeedReport(BridgeFind(bridge.bridge.get(), "a")).state == std::string("live"); }, 10s));
    ASSERT_TRUE(WaitFor([&] { return CameraFeedReport(BridgeFind(bridge.bridge.get(), "gone")).state == std::string("down"); }, 10s));

    EventReader events(bridge.Port());
    // Makes a predicate that holds once the text contains what.
    auto has = [](const std::string& what) { return [what](const std::string& t) { return t.find(what) != std::string::npos; }; };
    // The greeting is checked only after gone's state line, the last one expected, has arrived.
    ASSERT_TRUE(events.ReadUntil(has("\"camera\": \"gone\""), 3s)) << events.text;
    EXPECT_EQ(events.text.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_EQ(HeaderValue(events.text, "Content-Type"), "text/event-stream");
    const std::string greeting = events.text.substr(events.text.find("\r\n\r\n") + 4);
    EXPECT_EQ(greeting.rfind("retry: 1000\n\n", 0), 0u) << greeting;
    EXPECT_NE(greeting.find("event: state\ndata: {\"camera\": \"a\", \"state\": \"live\", \"reason\": \"\"}\n\n"), std::string::npos);
    EXPECT_NE(greeting.find("event: state\ndata: {\"camera\": \"gone\", \"state\": \"down\", \"reason\": \"cannot connect to the camera at 127.0.0.1:1\"}\n\n"),
              std::string::npos) << greeting;

    // An ISO 8601 UTC time with milliseconds.
    const std::regex alarm(R"re(event: alarm\ndata: \{"camera": "a", "time": "20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.[0-9]{3}Z"\}\n\n)re");
    ASSERT_TRUE(events.ReadUntil([&](const std::string& t) { return std::regex_search(t, alarm); }, 3s)) << events.text;
    // q sends no alarms, so no alarm may name it.
    EXPECT_EQ(events.text.find("\"alarm\", \"camera\": \"q\""), std::string::npos);

    // The camera goes away: only its state changes, within 5 s.
    const size_t before = events.text.size();
    // Destroying the camera closes its link.
    alarming.reset();
    const auto stopped = Clock::now();
    // Any state but live, with a reason, counts as the change.
    const std::regex gone(R"re(event: state\ndata: \{"camera": "a", "state": "(down|stalled|connecting)", "reason": "[^"]+"\}\n\n)re");
    ASSERT_TRUE(events.ReadUntil([&](const std::string& t) { return std::regex_search(t.substr(before), gone); }, 6s))
        << events.text.substr(before);
    EXPECT_LT(testwait::MsSince(stopped), 5000);
    // Only after before: q's greeting line is older and does not count.
    EXPECT_EQ(events.text.find("\"camera\": \"q\", \"state\"", before), std::string::npos) << "q stayed live";

    // Nothing happens for a while: comments keep the stream open past the 2 s idle timeout.
    const size_t quietFrom = events.text.size();
    bool closed = false;
    // Four seconds, twice the idle timeout: the stream must still be open and must have sent the
    // keep-alive comment.
    events.text += ReadUntilClosed(events.fd, 4000ms, &closed);
    EXPECT_FALSE(closed);
    EXPECT_NE(events.text.find(": still here\n\n", quietFrom), std::string::npos);
}

// The value of one sample of a Prometheus exposition, or -1 when it is not there.
double Sample(const std::string& text, const std::string& series) {
    // The leading "\n" makes the series match only at the start of a line; the caller keeps a line
    // feed before the first line so it matches too.
    const size_t at = text.find("\n" + series + " ");
    if (at == std::string::npos) return -1;
    // Skips the line feed and the space: "\nkv2bridge_clients{camera=\"c\"} 1\n" gives 1, because
    // stod stops at the next line feed.
    return std::stod(text.substr(at + series.size() + 2));
}

// What came in and went out, per camera, in the format Prometheus checks; a camera whose
// link dropped counts the reconnection.
TEST(BridgeMetrics, PerCameraFiguresInThePrometheusFormat) {
    SimOptions dropping = SmallCamera();
    dropping.faults.dropAt = 20;
    Camera camera(dropping);
    BridgeOptions o;
    o.cameras = {{"c", camera.Address("Video=y")}, {"gone", "http://127.0.0.1:1/index.htm?Video=y"}};
    Running bridge(o);
    CameraFeed* feed = BridgeFind(bridge.bridge.get(), "c");
    // Past frame 25, the feed has come back after the drop at frame 20.
    ASSERT_TRUE(WaitFor([&] { return CameraFeedNewest(feed) && CameraFeedNewest(feed)->sequence > 25; }, 15s));
    ASSERT_TRUE(WaitFor([&] { return CameraFeedReport(BridgeFind(bridge.bridge.get(), "gone")).state == std::string("down"); }, 10s));

    // One client takes 10 parts and stays; frame.jpg is asked for twice.
    int fd = Connect(bridge.Port());
    SendText(fd, "GET /cam/c/stream.mjpg HTTP/1.0\r\n\r\n");
    PartCounter parts;
    std::string all;
    char buffer[65536];
    for (const auto until = Clock::now() + 5s; parts.parts < 10 && Clock::now() < until;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        parts.Feed(buffer, static_cast<size_t>(n));
        all.append(buffer, static_cast<size_t>(n));
    }
    ASSERT_GE(parts.parts, 10);
    const std::string url = "http://127.0.0.1:" + std::to_string(bridge.Port());
    for (int i = 0; i < 2; ++i) ASSERT_EQ(RunTool({"curl", "-s", "-o", "/dev/null", url + "/cam/c/frame.jpg"}, 10).exitCode, 0);

    ToolRun got = RunTool({"curl", "-s", "-i", url + "/metrics"}, 10);
    ASSERT_EQ(StatusOf(got.out), 200);
    EXPECT_EQ(HeaderValue(got.out, "Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    // Cutting three past the blank line's start keeps its last line feed, which Sample needs for
    // the first series.
    const std::string text = got.out.substr(got.out.find("\r\n\r\n") + 3);  // keeps a leading line feed
    ::close(fd);

    EXPECT_GE(Sample(text, "kv2bridge_frames_received_total{camera=\"c\"}"), 25);
    // At least 10 stream parts plus the two frame.jpg answers.
    EXPECT_GE(Sample(text, "kv2bridge_frames_served_total{camera=\"c\"}"), 12);  // 10 parts or more, 2 answers
    EXPECT_GE(Sample(text, "kv2bridge_bytes_served_total{camera=\"c\"}"), 10 * 1000);
    EXPECT_EQ(Sample(text, "kv2bridge_clients{camera=\"c\"}"), 1);
    EXPECT_GE(Sample(text, "kv2bridge_reconnects_total{camera=\"c\"}"), 1) << "the camera dropped the link at frame 20";
    EXPECT_EQ(Sample(text, "kv2bridge_camera_state{camera=\"c\",state=\"live\"}"), 1);
    EXPECT_EQ(Sample(text, "kv2bridge_camera_state{camera=\"c\",state=\"down\"}"), 0);
    EXPECT_EQ(Sample(text, "kv2bridge_camera_state{camera=\"gone\",state=\"down\"}"), 1);
    EXPECT_LT(Sample(text, "kv2bridge_last_frame_age_seconds{camera=\"c\"}"), 1.0);
    // A camera that never sent a frame reports an infinite age; Sample cannot be used for it, so
    // the line is matched as text.
    EXPECT_NE(text.find("\nkv2bridge_last_frame_age_seconds{camera=\"gone\"} +Inf\n"), std::string::npos);
    EXPECT_EQ(Sample(text, "kv2bridge_frames_received_total{camera=\"gone\"}"), 0);
    EXPECT_GT(Sample(text, "process_resident_memory_bytes"), 1e6);
    EXPECT_GT(Sample(text, "process_cpu_seconds_total"), 0);
    EXPECT_GT(Sample(text, "process_open_fds"), 3);

    const std::string file = ::testing::TempDir() + "kv2bridge_metrics.txt";
    // promtool gets the text without the added leading line feed.
    std::ofstream(file) << text.substr(1);
    // The path reaches the shell as $0, an argument, not as part of the script.
    ToolRun check = RunTool({"sh", "-c", "promtool check metrics < \"$0\"", file}, 20);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(check.output, "") << "no complaint, not even a lint warning";
    std::remove(file.c_str());
}

// stream.mjpg?adjust=1: the camera's settings on every frame, each frame adjusted once
// whatever the number of clients, and nothing adjusted while nobody watches.
TEST(BridgeAdjustedStream, EncodedOncePerFrameForAllClientsAndOnlyWhileWatched) {
    Camera camera(SmallCamera());
    BridgeOptions o;
    o.cameras = {{"c", camera.Address("Video=y")}};
    Running bridge(o);
    CameraFeed* feed = BridgeFind(bridge.bridge.get(), "c");
    AdjustedStream* adjusted = BridgeAdjusted(bridge.bridge.get(), feed);
    ASSERT_NE(adjusted, nullptr);
    ASSERT_TRUE(WaitFor([&] { return CameraFeedNewest(feed) != nullptr; }, 10s));
    // Frames arrive for half a second while nobody watches: encoded must stay at zero.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(adjusted->encoded.load(), 0u) << "nobody watches: nothing is adjusted";

    const std::string request = "GET /cam/c/stream.mjpg?adjust=1 HTTP/1.0\r\n\r\n";
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(Connect(bridge.Port()));
        SendText(clients.back(), request);
    }
    ASSERT_TRUE(WaitFor([&] { return adjusted->watchers.load() == 3; }, 3s));
    const uint64_t firstFrame = CameraFeedNewest(feed)->sequence;
    const uint64_t firstEncoded = adjusted->encoded.load();
    std::vector<PartCounter> parts(3);
    std::string firstPart;
    char buffer[65536];
    // Round-robin non-blocking reads every 5 ms for 3 s; client 0's first 200000 bytes are kept to
    // check one part.
    for (const auto until = Clock::now() + 3s; Clock::now() < until;) {
        for (int i = 0; i < 3; ++i) {
            const ssize_t n = ::recv(clients[i], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) continue;
            parts[i].Feed(buffer, static_cast<size_t>(n));
            if (i == 0 && firstPart.size() < 200000) firstPart.append(buffer, static_cast<size_t>(n));
        }
        std::this_thread::sleep_for(5ms);
    }
    const uint64_t frames = CameraFeedNewest(feed)->sequence - firstFrame;
    const uint64_t encoded = adjusted->encoded.load() - firstEncoded;
    for (const PartCounter& p : parts) {
        EXPECT_FALSE(p.bad);
        EXPECT_GE(p.parts, 20) << "each client gets the adjusted frames";
    }
    // One adjustment per frame, plus one that may be in flight at the window's edge.
    EXPECT_LE(encoded, frames + 1) << "one adjustment per frame, not one per client";
    // No client received many more parts than were encoded, so all three share the adjusted
    // frames.
    EXPECT_GE(encoded + 1, static_cast<uint64_t>(std::max({parts[0].parts, parts[1].parts, parts[2].parts})) - 2);

    // An adjusted part is a whole JPEG of the camera's size, not the camera's own bytes.
    const size_t head = firstPart.find("--kv2frame\r\n");
    ASSERT_NE(head, std::string::npos);
    const size_t body = firstPart.find("\r\n\r\n", head) + 4;
    // The part's Content-Length gives its JPEG's size inside what was read.
    const size_t length = std::stoul(HeaderValue("\r\n" + firstPart.substr(head), "Content-Length"));
    EXPECT_NE(HeaderValue("\r\n" + firstPart.substr(head), "X-Frame-Age-Ms"), "");
    const std::string jpeg = firstPart.substr(body, length);
    // The adjusted frame is encoded again, so it must not start with the camera's marker segment.
    EXPECT_NE(jpeg.substr(0, 4), std::string("\xFF\xD8\xFF\xEC", 4)) << "the camera's information block is not kept";
    const std::string file = ::testing::TempDir() + "kv2bridge_adjusted_part.jpg";
    std::ofstream(file, std::ios::binary) << jpeg;
    EXPECT_EQ(RunTool({"djpeg", "-ppm", file}, 10).out.rfind("P6\n320 240\n255\n", 0), 0u);
    std::remove(file.c_str());

    for (int fd : clients) ::close(fd);
    ASSERT_TRUE(WaitFor([&] { return adjusted->watchers.load() == 0; }, 5s));
    const uint64_t after = adjusted->encoded.load();
    std::this_thread::sleep_for(1s);
    // At most one encode still in progress once the watchers are gone.
    EXPECT_LE(adjusted->encoded.load(), after + 1) << "nobody watches any more: adjusting stops";
    EXPECT_EQ(StatusOf(Exchange(bridge.Port(), "GET /cam/c/stream.mjpg?adjust=2 HTTP/1.0\r\n\r\n")), 400);
}

TEST(BridgeTokens, EveryRouteButHealthNeedsTheToken) {
    Camera camera(SmallCamera());
    BridgeOptions o;
    o.token = "s3cr3t-t0ken";
    o.cameras = {{"c", camera.Address("Video=y")}};
    Running bridge(o);
    ASSERT_TRUE(WaitFor([&] { return CameraFeedNewest(BridgeFind(bridge.bridge.get(), "c")) != nullptr; }, 10s));
    struct Case {
        std::string path;
        std::vector<std::string> headers;
        int status;
    };
    // Bearer with the exact token or token= in the query passes. Anything longer, shorter, empty,
    // under another scheme or with no scheme is 401, and an unknown camera stays 401 until the
    // token is given.
    const std::vector<Case> cases = {
        {"/health", {}, 200},
        {"/", {}, 200},  // the page asks for the token itself
        {"/wall.js", {}, 200},
        {"/cameras", {}, 401},
        {"/events", {}, 401},
        {"/metrics", {}, 401},
        {"/metrics", {"Authorization: Bearer s3cr3t-t0ken"}, 200},
        {"/cameras", {"Authorization: Bearer s3cr3t-t0ken"}, 200},
        {"/cameras", {"Authorization: Bearer s3cr3t-t0kenX"}, 401},
        {"/cameras", {"Authorization: Bearer s3cr3t-t0ke"}, 401},
        {"/cameras", {"Authorization: Bearer "}, 401},
        {"/cameras", {"Authorization: Basic s3cr3t-t0ken"}, 401},
        {"/cameras", {"Authorization: s3cr3t-t0ken"}, 401},
        {"/cameras?token=s3cr3t-t0ken", {}, 200},
        {"/cameras?token=wrong", {}, 401},
        {"/cameras?token=", {}, 401},
        {"/cam/c/frame.jpg", {}, 401},
        {"/cam/c/frame.jpg?token=s3cr3t-t0ken", {}, 200},
        {"/cam/c/stream.mjpg", {"Authorization: Bearer nope"}, 401},
        {"/cam/nope/frame.jpg", {}, 401},  // no route or name is told to a client without the token
        {"/cam/nope/frame.jpg?token=s3cr3t-t0ken", {}, 404},
    };
    for (const Case& c : cases) {
        // The body goes to /dev/null and -w prints only the status code.
        std::vector<std::string> argv{"curl", "-s", "-o", "/dev/null", "--max-time", "2", "-w", "%{http_code}"};
        for (const std::string& h : c.headers) argv.insert(argv.end(), {"-H", h});
        argv.push_back("http://127.0.0.1:" + std::to_string(bridge.Port()) + c.path);
        ToolRun run = RunTool(argv, 10);
        EXPECT_EQ(run.out, std::to_string(c.status)) << c.path << " " << (c.headers.empty() ? "" : c.headers[0]);
    }
    // curl gives up after 1 s of an endless stream, but it has already printed the status it got.
    ToolRun stream = RunTool({"curl", "-s", "-o", "/dev/null", "--max-time", "1", "-w", "%{http_code}",
                              "-H", "Authorization: Bearer s3cr3t-t0ken",
                              "http://127.0.0.1:" + std::to_string(bridge.Port()) + "/cam/c/stream.mjpg"}, 10);
    EXPECT_EQ(stream.out, "200");
}

TEST(BridgeClientCap, StreamsBeyondTheCapGetA503) {
    Camera camera(SmallCamera());
    BridgeOptions o;
    // Two stream clients at most.
    o.maxClients = 2;
    o.cameras = {{"c", camera.Address("Video=y")}};
    Running bridge(o);
    const std::string request = "GET /cam/c/stream.mjpg HTTP/1.0\r\n\r\n";
    int a = Connect(bridge.Port()), b = Connect(bridge.Port());
    SendText(a, request);
    SendText(b, request);
    // Twelve bytes are enough for "HTTP/1.x NNN", so the stream is not read further.
    EXPECT_EQ(StatusOf(ReadUntilClosed(a, 500ms, nullptr, 12)), 200);
    EXPECT_EQ(StatusOf(ReadUntilClosed(b, 500ms, nullptr, 12)), 200);
    // A third stream is refused while both places are taken.
    const std::string refused = Exchange(bridge.Port(), request);
    EXPECT_EQ(StatusOf(refused), 503);
    EXPECT_NE(refused.find("Retry-After: 5"), std::string::npos) << refused;
    // The cap applies to streams only.
    EXPECT_EQ(StatusOf(Exchange(bridge.Port(), "GET /cameras HTTP/1.0\r\n\r\n")), 200) << "short requests still served";
    ::close(a);
    // The freed place is taken once the bridge notices the client went (its next frame).
    EXPECT_TRUE(WaitFor([&] { return BridgeFind(bridge.bridge.get(), "c")->viewers.load() == 1; }, 5s));
    // The place freed by a takes this client.
    int c = Connect(bridge.Port());
    SendText(c, request);
    EXPECT_EQ(StatusOf(ReadUntilClosed(c, 500ms, nullptr, 12)), 200);
    ::close(b);
    ::close(c);
}

// A camera that is down at first: /cameras says why, and a stream opened meanwhile stays open
// and carries frames once the camera is there.
TEST(BridgeReconnect, StreamStaysOpenWhileTheCameraIsDownAndResumes) {
    SimOptions so = SmallCamera();
    // The camera refuses links for its first 4 s, so the feed is down at first.
    so.faults.refuseSeconds = 4;
    Camera camera(so);
    BridgeOptions o;
    o.cameras = {{"late", camera.Address("Video=y")}};
    Running bridge(o);
    CameraFeed* feed = BridgeFind(bridge.bridge.get(), "late");
    ASSERT_TRUE(WaitFor([&] { return CameraFeedReport(feed).state == std::string("down"); }, 3s));
    EXPECT_NE(CameraFeedReport(feed).reason.find("cannot connect"), std::string::npos);
    int fd = Connect(bridge.Port());
    SendText(fd, "GET /cam/late/stream.mjpg HTTP/1.0\r\n\r\n");
    PartCounter parts;
    // 15 s covers the 4 s of refusals plus the bridge's reconnection and five frames.
    const auto until = Clock::now() + 15s;
    char buffer[65536];
    while (Clock::now() < until && parts.parts < 5) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        parts.Feed(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    EXPECT_GE(parts.parts, 5);
    EXPECT_FALSE(parts.bad);
    // The feed is live once frames have come through.
    EXPECT_EQ(CameraFeedReport(feed).state, std::string("live"));
}

}  // namespace
