// The bridge's parsers of untrusted input: camera lists from the command line, numbers from
// query values, frame slots from the camera, and request bytes through the server's handling.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "support/frame_slot.h"
#include "bridge/audio_pacer.h"
#include "bridge/bridge.h"
#include "bridge/bridge_frame.h"
#include "bridge/bridge_log.h"
#include "bridge/camera_list.h"
#include "bridge/http_server.h"
#include "bridge/routes.h"
#include "state/control_state.h"

namespace {

TEST(CameraList, NamesAndRefusals) {
    struct Case {
        std::vector<std::string> items;
        std::vector<std::string> names;  // empty: refused
        const char* error;                // a part of the message when refused
    };
    const std::string a = "http://10.0.0.5:8080/index.htm?Video=y";
    const Case cases[] = {
        {{a, a}, {"cam1", "cam2"}, ""},
        {{"front=" + a, a}, {"front", "cam2"}, ""},
        {{a + "&webcamID=door&Audio=y", a + "&webcamID=yard"}, {"door", "yard"}, ""},
        {{"n=" + a + "&webcamID=door"}, {"n"}, ""},
        {{a + "&webcamID=a/b"}, {}, "NAME=ADDRESS"},
        {{a + "&webcamID="}, {"cam1"}, ""},
        {{"front=" + a, "front=" + a}, {}, "taken"},
        {{a + "&webcamID=cam2", a}, {}, "taken"},
        {{"rtsp://10.0.0.5/"}, {}, "not a page address"},
        {{"x=ftp://10.0.0.5/"}, {}, "not a page address"},
        {{"bad name=" + a}, {}, "name must be"},
        {{"..=" + a}, {}, "name must be"},
        {{std::string(65, 'n') + "=" + a}, {}, "name must be"},
        {{a + "&Pwd=" + std::string(300, 'p')}, {}, "longer than 256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items[0].substr(0, 80));
        std::vector<CameraEntry> cameras;
        std::string error;
        const bool ok = CameraListParse(c.items, &cameras, &error);
        ASSERT_EQ(ok, !c.names.empty()) << error;
        if (!ok) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_EQ(error.find("Pwd"), std::string::npos) << "the message must not carry the address";
            continue;
        }
        ASSERT_EQ(cameras.size(), c.names.size());
        for (size_t i = 0; i < cameras.size(); ++i) EXPECT_EQ(cameras[i].name, c.names[i]);
    }
    std::vector<std::string> many(kCameraListLimit + 1, a);
    std::vector<CameraEntry> cameras;
    std::string error;
    EXPECT_FALSE(CameraListParse(many, &cameras, &error));
}

// A log line never carries a credential, whatever slips into it.
TEST(BridgeLogLine, HidesCredentials) {
    std::fflush(stderr);
    const int saved = ::dup(2);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ::dup2(pipeFds[1], 2);
    BridgeLogSetQuiet(false);
    BridgeLog("camera %s: %s", "door", "http://10.0.0.5/?Acc=admin&Pwd=hunter2&Cookie=abc&token=t0k");
    ::dup2(saved, 2);
    ::close(saved);
    ::close(pipeFds[1]);
    char text[2048] = {};
    const ssize_t n = ::read(pipeFds[0], text, sizeof text - 1);
    ::close(pipeFds[0]);
    ASSERT_GT(n, 0);
    const std::string line(text, static_cast<size_t>(n));
    EXPECT_NE(line.find("kv2bridge: camera door: http://10.0.0.5/?Acc=admin&Pwd=***&Cookie=***&token=***\n"),
              std::string::npos) << line;
}

TEST(QueryNumbers, BoundedWholeNumbersOnly) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    const Case cases[] = {{"0", true, 0},      {"255", true, 255}, {"0077", true, 77}, {"256", false, 0},
                          {"-1", false, 0},    {"", false, 0},     {" 5", false, 0},   {"5 ", false, 0},
                          {"1e2", false, 0},   {"+5", false, 0},   {"9999999999999", false, 0},
                          {"0x10", false, 0}};
    for (const Case& c : cases) {
        int value = -7;
        EXPECT_EQ(ParseBoundedNumber(c.text, 0, 255, &value), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(value, c.value) << c.text;
    }
}

// A slot as the receive thread leaves it: header, then a payload starting with a JPEG SOI.
std::vector<uint8_t> Slot(uint32_t length, int width, int height, uint8_t marker = kFrameMarker) {
    std::vector<uint8_t> payload(std::min<uint32_t>(length, kMaxFramePayload));
    for (uint32_t i = 0; i < payload.size(); ++i) payload[i] = i & 0x7F;
    if (payload.size() >= 2) payload[0] = 0xFF, payload[1] = 0xD8;
    std::vector<uint8_t> slot(kFrameSlotSize, 0);
    FrameSlotFill(slot.data(), payload, width, height, marker, length);
    return slot;
}

TEST(BridgeFrame, KeepsTheCameraBytesAndRefusesBadSlots) {
    std::vector<uint8_t> good = Slot(5000, 640, 480);
    auto frame = BridgeFrameFromSlot(good.data());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->jpegLength, 5000u);
    EXPECT_EQ(std::memcmp(frame->Jpeg(), good.data() + kFrameHeaderSize, 5000), 0);
    const std::string body(frame->body.begin(), frame->body.end());
    EXPECT_EQ(body.size(), 5000u + 2);
    EXPECT_EQ(body.substr(body.size() - 2), "\r\n");
    EXPECT_FALSE(frame->alarm);

    // The motion alarm flag of the information block is 1 exactly on an alarm frame.
    for (uint8_t flag : {0, 1, 2}) {
        std::vector<uint8_t> alarm = Slot(5000, 640, 480);
        alarm[kFrameCameraInfoOffset + kInfoMotionAlarmOffset] = flag;
        EXPECT_EQ(BridgeFrameFromSlot(alarm.data())->alarm, flag == 1) << int(flag);
    }

    struct Case {
        const char* what;
        std::vector<uint8_t> slot;
    };
    std::vector<uint8_t> noSoi = Slot(5000, 640, 480);
    noSoi[kFrameHeaderSize + 1] = 0xD9;
    const Case bad[] = {
        {"marker", Slot(5000, 640, 480, 'x')},
        {"longer than a slot", Slot(kMaxFramePayload + 1, 640, 480)},
        {"empty", Slot(0, 640, 480)},
        {"too wide", Slot(5000, 721, 480)},
        {"too tall", Slot(5000, 640, 577)},
        {"no width", Slot(5000, 0, 480)},
        {"no start of image", noSoi},
    };
    for (const Case& c : bad) EXPECT_EQ(BridgeFrameFromSlot(c.slot.data()), nullptr) << c.what;
    std::vector<uint8_t> largest = Slot(kMaxFramePayload, 720, 576);
    EXPECT_NE(BridgeFrameFromSlot(largest.data()), nullptr);
}

TEST(BridgeFrame, PartHeadCarriesLengthAndAge) {
    struct Case {
        uint32_t length;
        int64_t age;
        const char* head;
    } cases[] = {
        {5000, 0, "--kv2frame\r\nContent-Type: image/jpeg\r\nContent-Length: 5000\r\nX-Frame-Age-Ms: 0\r\n\r\n"},
        {1, 61234, "--kv2frame\r\nContent-Type: image/jpeg\r\nContent-Length: 1\r\nX-Frame-Age-Ms: 61234\r\n\r\n"},
        {4294967295u, 4294967295LL,
         "--kv2frame\r\nContent-Type: image/jpeg\r\nContent-Length: 4294967295\r\nX-Frame-Age-Ms: 4294967295\r\n\r\n"},
        {7, -5, "--kv2frame\r\nContent-Type: image/jpeg\r\nContent-Length: 7\r\nX-Frame-Age-Ms: 0\r\n\r\n"},
    };
    for (const Case& c : cases) {
        char head[kPartHeadMax];
        const size_t n = BridgePartHead(c.length, c.age, head);
        EXPECT_EQ(std::string(head, n), c.head);
    }
}

// The audio link as the viewer's receive thread runs it against a camera that answers at
// once: a request at most every 100 ms, each reply into the next of four blocks once that
// block is free (looked at every 180 ms). With the pacer freeing the blocks, the link takes
// 11025 samples a second, whatever the camera's speed.
TEST(AudioPacer, TheLinkRunsAtTheRateOfPlaying) {
    AudioPacer pacer;
    bool busy[4] = {};
    int next = 0;
    int64_t lastRequest = -100000, nextPoll = 0;
    long blocks = 0;
    const int64_t seconds = 60;
    for (int64_t now = 0; now < seconds * 1000000; now += 1000) {  // 1 ms steps
        int done[4];
        for (int i = 0, n = AudioPacerDue(&pacer, now, done, 4); i < n; ++i) busy[done[i]] = false;
        if (now - lastRequest < 100000 || now < nextPoll) continue;
        if (busy[next]) {
            nextPoll = now + 180000;
            continue;
        }
        lastRequest = now;
        busy[next] = true;
        AudioPacerTake(&pacer, next, now);
        next = (next + 1) % 4;
        ++blocks;
    }
    const double audioSeconds = blocks * 2020.0 / 11025;
    EXPECT_NEAR(audioSeconds, seconds, 1.0) << blocks << " blocks";
}

TEST(AudioPacer, PrimesDrainsAndStartsAgainAfterAGap) {
    struct Step {
        int64_t atMs;
        int take;                // block taken at atMs, -1 none
        std::vector<int> freed;  // blocks due by atMs
    };
    const int64_t b = kAudioBlockPlayUs / 1000;  // 183 ms
    const std::vector<Step> steps = {
        {0, 0, {}},                      // one block: waits for a second one
        {400, -1, {}},
        {499, -1, {}},
        {500 + b - 1, -1, {}},           // played from 500 ms on, alone
        {500 + b + 1, -1, {0}},
        {3000, 1, {}},                   // after a gap the device starts again at once
        {3001, 2, {}},                   // and plays in order
        {3000 + b + 1, -1, {1}},
        {3000 + 2 * b + 1, -1, {2}},
        {4000, -1, {}},
    };
    AudioPacer pacer;
    for (const Step& step : steps) {
        if (step.take >= 0) AudioPacerTake(&pacer, step.take, step.atMs * 1000);
        int done[4];
        const int n = AudioPacerDue(&pacer, step.atMs * 1000, done, 4);
        EXPECT_EQ(std::vector<int>(done, done + n), step.freed) << "at " << step.atMs << " ms";
    }
    EXPECT_EQ(AudioPacerNextUs(&pacer, 4000000), -1) << "nothing held";
}

// The server's own handling without the network: bytes in, the answer's bytes out.
TEST(BridgeServer, AnswersRequestBytesOverASocketPair) {
    BridgeLogSetQuiet(true);
    Bridge bridge;
    std::string error;
    HttpServer* server = HttpServerStartUnlistened(&bridge, &error);
    ASSERT_NE(server, nullptr) << error;
    struct Case {
        const char* request;
        const char* answer;  // how the answer starts; empty: none, the connection closed
        const char* body;    // the body, or how it starts
        bool whole;          // body is all of it
    } cases[] = {
        {"GET /health HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 ", "{\"status\": \"ok\", \"cameras\": 0}\n", true},
        {"HEAD /health HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 ", "", true},
        {"GET /cam/x/frame.jpg HTTP/1.0\r\n\r\n", "HTTP/1.1 404 ", "{\"error\": \"no such camera\"}\n", true},
        {"GET /health HTTP/9.9\r\n\r\n", "HTTP/1.1 505 ", "<html>", false},
        {"GET /heal", "", "", true},  // cut off: closed unanswered
    };
    for (const Case& c : cases) {
        bool closed = false;
        const std::string answer = HttpServerExchange(server, c.request, 5000, 1 << 16, &closed);
        EXPECT_TRUE(closed) << c.request;
        EXPECT_EQ(answer.rfind(c.answer, 0), 0u) << c.request << answer;
        const size_t end = answer.find("\r\n\r\n");
        if (*c.answer) {
            ASSERT_NE(end, std::string::npos) << answer;
            EXPECT_EQ(answer.compare(end + 4, std::strlen(c.body), c.body), 0) << answer;
            if (c.whole) EXPECT_EQ(answer.size(), end + 4 + std::strlen(c.body)) << answer;
        } else {
            EXPECT_EQ(answer, "");
        }
    }
    EXPECT_TRUE(HttpServerStop(server, 1000));
}

}  // namespace
