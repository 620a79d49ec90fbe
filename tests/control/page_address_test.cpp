/*
 * Checks how ReadPageAddress fills a ControlState from a page address given as UTF-16: host, HTTP
 * port, the video and audio switches, cookie, camera id, mdpc, audio port, account, password,
 * authorization and the recording format. Each test builds a Fixture, reads one or more addresses
 * into its state and compares the fields it copies out. Tables pair addresses with expected
 * fields, covering ordinary, hostile and overlong input. A seeded random test then checks that
 * every text field stays terminated inside its array.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "control/lifecycle.h"
#include "control/page_address.h"
#include "state/control_state.h"

namespace {

// The fields ReadPageAddress writes, copied into std::string so they compare by value; port is
// httpPort, and video and audio are the on flags.
struct Parsed {
    std::string host;
    int port;
    int video, audio;
    std::string cookie, cameraId;
    char mdpc;
    int audioPort;
    std::string account, password, authorization;
};

// The lifetime's add and release callbacks do nothing, so no object owns the state. One state
// serves every Read of a fixture, which lets later reads see fields an earlier read left behind.
struct Fixture {
    ControlLifetime life;
    std::unique_ptr<ControlState> state{new ControlState{}};
    Fixture() {
        life.addReference = life.releaseReference = [](void*) {};
        ControlStateConstruct(state.get(), &life);
    }
    // Read must only follow construction; each char array becomes a std::string up to its first
    // NUL.
    Parsed Read(const std::u16string& address) {
        ReadPageAddress(state.get(), address.c_str());
        ControlState& s = *state;
        return {s.host, s.httpPort, s.videoOn, s.audioOn, s.cookie, s.cameraId, s.mdpc, s.audioPort,
                s.account, s.password, s.authorization};
    }
};

// Each byte becomes one code unit, so only the narrow characters of an address reach the parser
// unchanged.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct Case {
    const char* address;
    Parsed expected;
};

// The defaults of a fresh control: cookie and mdpc keep their values when their keys are
// absent... except the cookie, which is cleared whenever an address is read.
const Case kCases[] = {
    {"http://192.168.1.5:8080/index.htm?Video=y",
     {"192.168.1.5", 8080, 1, 0, "", "", 'n', 1500, "", "", ""}},
    {"http://camera.example/index.htm?Audio=y&Video=y",
     {"camera.example", 80, 1, 1, "", "", 'n', 1500, "", "", ""}},
    {"http://10.0.0.1:81/a.htm?Cookie=abc",
     {"10.0.0.1", 81, 0, 0, "abc", "", 'n', 1500, "", "", ""}},
    // The cookie is a fixed cut of 15 characters that does not stop at '&'.
    {"http://10.0.0.1:81/a.htm?Cookie=abc&webcamID=cam1&Video=y",
     {"10.0.0.1", 81, 1, 0, "abc&webcamID=ca", "cam1&Video=y", 'n', 1500, "", "", ""}},
    {"http://h:1/?MDPC=y&AudioPort=1600&Acc=admin&Pwd=secret&Auth=YWUkaM59x0YpbvG0",
     {"h", 1, 0, 0, "", "", 'y', 1600, "admin", "secret", "YWUkaM59x0YpbvG0"}},
    // Hostile addresses: no scheme, no ':' or '/', keys at the very end, overlong values.
    {"", {"", 80, 0, 0, "", "", 'n', 1500, "", "", ""}},
    {"short", {"", 80, 0, 0, "", "", 'n', 1500, "", "", ""}},
    {"http://justahost", {"justahost", 80, 0, 0, "", "", 'n', 1500, "", "", ""}},
    {"http://h/?Cookie", {"h", 80, 0, 0, "", "", 'n', 1500, "", "", ""}},
    {"http://h/?MDPC", {"h", 80, 0, 0, "", "", 'n', 1500, "", "", ""}},
    {"http://h/?AudioPort", {"h", 80, 0, 0, "", "", 'n', 0, "", "", ""}},
    {"http://h:99999999999999/", {"h", 0xFFFFFF & 0xFFFF, 0, 0, "", "", 'n', 1500, "", "", ""}},
    {"http://h/?Acc=averyveryverylongaccountname&Pwd=x",
     {"h", 80, 0, 0, "", "", 'n', 1500, "averyveryverylo", "x", ""}},
};

// A new Fixture per case makes every address start from the defaults: port 80, audio port 1500 and
// mdpc 'n'. For the overlong port the table expects 0xFFFFFF & 0xFFFF, which is 65535.
TEST(PageAddress, ReadsEveryKeyAsTheControlAlwaysHas) {
    for (const Case& c : kCases) {
        Fixture f;
        Parsed p = f.Read(Wide(c.address));
        // The trace is set after Read, so it labels the EXPECT failures only.
        SCOPED_TRACE(c.address);
        EXPECT_EQ(p.host, c.expected.host);
        EXPECT_EQ(p.port, c.expected.port);
        EXPECT_EQ(p.video, c.expected.video);
        EXPECT_EQ(p.audio, c.expected.audio);
        EXPECT_EQ(p.cookie, c.expected.cookie);
        EXPECT_EQ(p.cameraId, c.expected.cameraId);
        EXPECT_EQ(p.mdpc, c.expected.mdpc);
        EXPECT_EQ(p.audioPort, c.expected.audioPort);
        EXPECT_EQ(p.account, c.expected.account);
        EXPECT_EQ(p.password, c.expected.password);
        EXPECT_EQ(p.authorization, c.expected.authorization);
    }
}

// One fixture serves every case. So "mjpgx", read right after "MJPG", expecting kRecordIyuv shows
// that an unknown value resets the format rather than keeping the last one. "MJPG" shows that case
// does not matter.
TEST(PageAddress, RecordFormatChoosesTheRecordingsVideo) {
    const struct {
        const char* address;
        uint8_t format;
    } cases[] = {{"http://h/?Video=y", kRecordIyuv},
                 {"http://h/?RecordFormat=iyuv", kRecordIyuv},
                 {"http://h/?RecordFormat=dib&Video=y", kRecordDib},
                 {"http://h/?Video=y&RecordFormat=mjpg", kRecordMjpg},
                 {"http://h/?RecordFormat=MJPG", kRecordMjpg},
                 // Anything else is the default.
                 {"http://h/?RecordFormat=mjpgx", kRecordIyuv},
                 {"http://h/?RecordFormat=", kRecordIyuv},
                 {"http://h/?RecordFormat", kRecordIyuv},
                 {"http://h/?RecordFormat=h264", kRecordIyuv}};
    Fixture f;
    for (const auto& c : cases) {
        f.Read(Wide(c.address));
        EXPECT_EQ(f.state->recorder.format.load(), c.format) << c.address;
    }
}

TEST(PageAddress, LongHostIsBoundedAndAddressIsCutAt256) {
    Fixture f;
    std::string host(300, 'a');
    Parsed p = f.Read(Wide("http://" + host + ":80/"));
    // Only the first 256 characters of the address are read: 249 of them are host.
    EXPECT_EQ(p.host.size(), 127u);
    // The ':' sits at character 307, so the port stays at its default of 80.
    EXPECT_EQ(p.port, 80);  // the ':' lies past the 256th character
    std::string auth(200, 'z');
    p = f.Read(Wide("http://h/?Auth=" + auth));
    EXPECT_EQ(p.authorization.size(), 127u);
}

// The same fixture reads twice, so the second address, without Auth, shows the earlier token
// surviving.
TEST(PageAddress, AuthAbsentLeavesItUnchangedAndNarrowingTakesTheLowByte) {
    Fixture f;
    f.Read(Wide("http://h/?Auth=token"));
    Parsed p = f.Read(Wide("http://h/?Video=y"));
    EXPECT_EQ(p.authorization, "token");
    std::u16string wide = u"http://h\u0141st/";  // U+0141 narrows to 0x41 'A'
    p = f.Read(wide);
    EXPECT_EQ(p.host, "hAst");
}

// Addresses put together from the keys, separators and long runs, in random order: every
// field stays terminated inside its size whatever the address holds (ASan sees any overrun).
TEST(PageAddress, RandomAddressesKeepEveryFieldBounded) {
    // Keys, separators, an overlong number, a two-byte UTF-8 sequence, a long run and an empty
    // piece.
    const char* pieces[] = {"http://", "Video=y", "Audio=y", "Cookie=", "webcamID=", "MDPC=", "AudioPort=",
                            "Acc=", "Pwd=", "Auth=", "&", ":", "/", "?", "99999999999", "\xC3\xA9",
                            "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "1.2.3.4", ""};
    // A fixed seed makes every run build the same 20000 addresses, so a failure printed here can
    // be reproduced.
    std::mt19937 random(12345);
    Fixture f;
    for (int n = 0; n < 20000; ++n) {
        std::string address;
        // Zero to 23 pieces, so empty addresses occur too.
        int count = static_cast<int>(random() % 24);
        for (int i = 0; i < count; ++i) address += pieces[random() % std::size(pieces)];
        std::u16string wide(address.begin(), address.end());
        // In one address in four, a random code unit is replaced by an arbitrary 16-bit value.
        if (random() % 4 == 0 && !wide.empty()) wide[random() % wide.size()] = static_cast<char16_t>(random());
        f.Read(wide);
        const ControlState& s = *f.state;
        // strnlen below the array size proves a NUL lies inside the array. ASSERT stops at the
        // first bad address and prints it.
        ASSERT_LT(strnlen(s.host, sizeof s.host), sizeof s.host) << address;
        ASSERT_LT(strnlen(s.cookie, sizeof s.cookie), sizeof s.cookie) << address;
        ASSERT_LT(strnlen(s.cameraId, sizeof s.cameraId), sizeof s.cameraId) << address;
        ASSERT_LT(strnlen(s.account, sizeof s.account), sizeof s.account) << address;
        ASSERT_LT(strnlen(s.password, sizeof s.password), sizeof s.password) << address;
        ASSERT_LT(strnlen(s.authorization, sizeof s.authorization), sizeof s.authorization) << address;
    }
}

}  // namespace
