// Synchronous camera commands against kv2cam on loopback: the request bytes on the wire, the
// target level read, set and reset, the level parsing of odd replies, and cameras that refuse
// or never answer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "camera/command_request.h"
#include "camera/command_test_util.h"
#include "link/stream_link.h"

namespace {

using namespace commandtest;

constexpr char kAuth[] = "dXNlcjpzZWNyZXQ=";

struct WireCase {
    const char* name;
    std::function<void(ControlState*)> call;
    const char* command;  // what follows "GET /cgi-bin/"
};

const WireCase kWireCases[] = {
    {"Motor_up", [](ControlState* s) { MoveCamera(s, kMotorUp); }, "Motor-up"},
    {"Motor_down", [](ControlState* s) { MoveCamera(s, kMotorDown); }, "Motor-down"},
    {"Motor_left", [](ControlState* s) { MoveCamera(s, kMotorLeft); }, "Motor-left"},
    {"Motor_right", [](ControlState* s) { MoveCamera(s, kMotorRight); }, "Motor-right"},
    {"Motor_center", [](ControlState* s) { MoveCamera(s, kMotorCenter); }, "Motor-center"},
    {"Motor_cruise", [](ControlState* s) { MoveCamera(s, kMotorCruise); }, "Motor-cruise"},
    {"current level", [](ControlState* s) { uint8_t l = 0; GetTargetLevel(s, &l, 0); }, "getTargetY.cgi"},
    {"default level", [](ControlState* s) { uint8_t l = 0; GetTargetLevel(s, &l, 1); }, "getTargetY.cgi?default"},
    {"set level", [](ControlState* s) { SetTargetLevel(s, 200); }, "setTargetY.cgi?y=200"},
    {"set level 0", [](ControlState* s) { SetTargetLevel(s, 0); }, "setTargetY.cgi?y=0"},
    {"reset level", [](ControlState* s) { ResetTargetLevel(s); }, "setTargetY.cgi?y=reset"},
};

// Each command's request, byte for byte as the camera logged it, with and without credentials
// (the credentials follow the path on the same line, a blank before the final CR LF CR LF).
TEST(CommandRequest, RequestLinesOnTheWire) {
    for (bool withAuth : {false, true}) {
        SimOptions options;
        if (withAuth) options.authorization = kAuth;
        Camera camera(options);
        ControlRecord s;
        s->httpPort = camera.Port();
        if (withAuth) s.SetAuthorization(kAuth);
        for (const WireCase& c : kWireCases) {
            SCOPED_TRACE(std::string(c.name) + (withAuth ? " with authorization" : ""));
            size_t before = camera.Lines().size();
            c.call(s.get());
            EXPECT_EQ(CommandLastFailure(), CommandFailure::None);
            std::string expected = std::string("GET /cgi-bin/") + c.command +
                                   (withAuth ? std::string(" Authorization: Basic ") + kAuth + " " : "") +
                                   "\r\n\r\n";
            ASSERT_TRUE(WaitFor([&] { return camera.Lines().size() > before; }, 2000ms));
            EXPECT_EQ(camera.Lines().at(before), Escaped(expected));
        }
    }
}

TEST(CommandRequest, BuildRefusesWhatDoesNotFit) {
    char out[26];
    EXPECT_EQ(CgiRequestBuild("Motor-up", "", out, sizeof out), 25);
    EXPECT_STREQ(out, "GET /cgi-bin/Motor-up\r\n\r\n");
    EXPECT_EQ(CgiRequestBuild("Motor-down", "", out, sizeof out), -1);
}

// The camera keeps its level between commands: read, set, read back, default, reset.
TEST(CommandRequest, TargetLevelRoundTrip) {
    Camera camera;
    ControlRecord s;
    s->httpPort = camera.Port();
    uint8_t level = 9;
    EXPECT_EQ(GetTargetLevel(s.get(), &level, 0), kLinkSent);
    EXPECT_EQ(level, 128);
    EXPECT_EQ(SetTargetLevel(s.get(), 77), 77);
    EXPECT_EQ(GetTargetLevel(s.get(), &level, 0), kLinkSent);
    EXPECT_EQ(level, 77);
    EXPECT_EQ(GetTargetLevel(s.get(), &level, 1), kLinkSent);
    EXPECT_EQ(level, 128);
    EXPECT_EQ(ResetTargetLevel(s.get()), kLinkSent);
    EXPECT_EQ(GetTargetLevel(s.get(), &level, 0), kLinkSent);
    EXPECT_EQ(level, 128);
}

struct LevelCase {
    const char* reply;
    uint8_t expected;  // starting from 5
};

const LevelCase kLevelCases[] = {
    {"vga= 123&", 123},
    {"vga=300", 44},                       // low eight bits
    {"no level in here", 0},               // no "vga=": 0
    {"vga=x1", 5},                         // empty digit run: unchanged
    {"vga=", 5},
    {"vga=   7\r\n", 7},                   // any number of blanks
    {"vga=\t7", 5},                        // only blanks are skipped
    {"vga=99999999999999999999", 255},     // a long run cannot overflow
    {"vga=4294967296", 0},
    {"vga=1&vga=2", 1},                    // the first one counts
    {"VGA=12", 0},                         // the name is case-sensitive
    {"HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nvga=128&\r\n", 128},
};

TEST(CommandRequest, TargetLevelParsing) {
    for (const LevelCase& c : kLevelCases) {
        uint8_t level = 5;
        TargetLevelParse(c.reply, &level);
        EXPECT_EQ(level, c.expected) << c.reply;
    }
}

// The same replies through a real connection: the one reply chunk is what is parsed.
TEST(CommandRequest, TargetLevelFromReplies) {
    for (const LevelCase& c : kLevelCases) {
        ScriptedCamera camera(c.reply);
        ControlRecord s;
        s->httpPort = camera.Port();
        uint8_t level = 5;
        EXPECT_EQ(GetTargetLevel(s.get(), &level, 0), kLinkSent) << c.reply;
        EXPECT_EQ(level, c.expected) << c.reply;
    }
}

// The reply is one receive of at most 2920 bytes, cut at its first NUL.
TEST(CommandRequest, ReplyIsOneBoundedChunk) {
    struct {
        std::string sent;
        std::string kept;
    } cases[] = {
        {std::string("vga=12\0vga=34", 13), "vga=12"},
        {std::string(4000, 'a'), std::string(2920, 'a')},
    };
    for (const auto& c : cases) {
        ScriptedCamera camera(c.sent);
        ControlRecord s;
        s->httpPort = camera.Port();
        NetSocketHolder socket;
        ASSERT_EQ(LinkConnect(s.get(), socket.Address()), kLinkConnected);
        std::optional<std::string> reply;
        EXPECT_EQ(SendCgiCommand(s.get(), socket.Get(), "getTargetY.cgi", &reply), kLinkSent);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(*reply, c.kept);
    }
}

// Nothing listens: every command fails with 1000, sends nothing and leaves the level alone.
TEST(CommandRequest, RefusedConnection) {
    ClosedPort closed;
    ControlRecord s;
    s->httpPort = closed.Port();
    uint8_t level = 42;
    EXPECT_EQ(GetTargetLevel(s.get(), &level, 0), kLinkFailed);
    EXPECT_EQ(CommandLastFailure(), CommandFailure::Connect);
    EXPECT_EQ(level, 42);
    EXPECT_EQ(MoveCamera(s.get(), kMotorUp), kLinkFailed);
    EXPECT_EQ(ResetTargetLevel(s.get()), kLinkFailed);
    EXPECT_EQ(SetTargetLevel(s.get(), 3), 3);
}

TEST(CommandRequest, UnknownDirectionSendsNothing) {
    Camera camera;
    ControlRecord s;
    s->httpPort = camera.Port();
    for (int direction : {-1, 6, 1000}) {
        EXPECT_EQ(MoveCamera(s.get(), direction), kLinkFailed);
        EXPECT_EQ(CommandLastFailure(), CommandFailure::BadCommand);
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(camera.Lines().empty());
}

// The camera closes without a word (a command it does not know): sent, no reply.
TEST(CommandRequest, ClosedWithoutReply) {
    Camera camera;
    ControlRecord s;
    s->httpPort = camera.Port();
    NetSocketHolder socket;
    ASSERT_EQ(LinkConnect(s.get(), socket.Address()), kLinkConnected);
    std::optional<std::string> reply;
    EXPECT_EQ(SendCgiCommand(s.get(), socket.Get(), "Nothing-here", &reply), kLinkSent);
    EXPECT_FALSE(reply.has_value());
    EXPECT_EQ(CommandLastFailure(), CommandFailure::Closed);
    uint8_t level = 1;
    // A level request the camera refuses (wrong credentials) is a failure, level unchanged.
    s.SetAuthorization("wrong");
    SimOptions guarded;
    guarded.authorization = kAuth;
    Camera strict(guarded);
    s->httpPort = strict.Port();
    EXPECT_EQ(GetTargetLevel(s.get(), &level, 0), kLinkFailed);
    EXPECT_EQ(level, 1);
}

// A camera that takes the request and never answers holds a command for the reply wait only.
TEST(CommandRequest, SilentCameraDoesNotHang) {
    SimOptions options;
    options.faults.muteCommands = true;
    Camera camera(options);
    ControlRecord s;
    s->httpPort = camera.Port();

    struct Wait {
        uint32_t replyMs;
        long atLeastMs, atMostMs;
    } waits[] = {{300, 250, 3000}, {5000, 4900, 8000}};  // a short one, and the real one
    for (const Wait& w : waits) {
        SetCommandWaitsForTesting(5000, w.replyMs);
        auto t0 = Clock::now();
        EXPECT_EQ(MoveCamera(s.get(), kMotorLeft), kLinkSent);
        long ms = MsSince(t0);
        EXPECT_EQ(CommandLastFailure(), CommandFailure::NoReply);
        EXPECT_GE(ms, w.atLeastMs);
        EXPECT_LE(ms, w.atMostMs);
    }
    SetCommandWaitsForTesting(5000, 300);
    uint8_t level = 17;
    EXPECT_EQ(GetTargetLevel(s.get(), &level, 0), kLinkFailed);
    EXPECT_EQ(level, 17);
    SetCommandWaitsForTesting(5000, 5000);
    auto lines = camera.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], Escaped("GET /cgi-bin/Motor-left\r\n\r\n"));
}

}  // namespace
