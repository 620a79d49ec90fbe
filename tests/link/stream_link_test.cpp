// The stream request lines byte for byte, and the connect and send routines' contracts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "link/stream_link.h"
#include "state/control_state.h"
#include "state/state_text.h"

namespace {

struct State {
    ControlLifetime life;
    std::unique_ptr<ControlState> s{new ControlState{}};
    State() {
        life.addReference = [](void*) {};
        life.releaseReference = [](void*) {};
        ControlStateConstruct(s.get(), &life);
    }
};

struct RequestCase {
    const char* name;
    const char* authorization;
    const char* account;
    const char* password;
    const char* cookie;
    uint16_t closeNumber;
    const char* open;
    const char* close;
};

const RequestCase kRequestCases[] = {
    {"no credential", "", "admin", "secret", "UwjsAchztb79259", 3,
     "GET /cgi-bin/Stream?Video?Acc=admin?Pwd=secret?webcamPWD=UwjsAchztb79259\r\n\r\n",
     "GET /cgi-bin/StreamVideoClose3 webcamPWD=UwjsAchztb79259\r\n\r\n"},
    {"empty account and password", "", "", "", "c", 0,
     "GET /cgi-bin/Stream?Video?Acc=?Pwd=?webcamPWD=c\r\n\r\n",
     "GET /cgi-bin/StreamVideoClose0 webcamPWD=c\r\n\r\n"},
    {"credential", "YWRtaW46c2VjcmV0", "ignored", "ignored", "k", 65535,
     "GET /cgi-bin/Stream?Video Authorization: Basic YWRtaW46c2VjcmV0?webcamPWD=k\r\n\r\n",
     "GET /cgi-bin/StreamVideoClose65535 Authorization: Basic YWRtaW46c2VjcmV0?webcamPWD=k\r\n\r\n"},
};

TEST(StreamRequestLines, ByteForByte) {
    for (const RequestCase& c : kRequestCases) {
        SCOPED_TRACE(c.name);
        State st;
        TextFieldSet(st.s->authorization, sizeof st.s->authorization, c.authorization);
        TextFieldSet(st.s->account, sizeof st.s->account, c.account);
        TextFieldSet(st.s->password, sizeof st.s->password, c.password);
        TextFieldSet(st.s->cookie, sizeof st.s->cookie, c.cookie);
        char line[kRequestLineSize];
        int n = StreamOpenRequestBuild(st.s.get(), line, sizeof line);
        EXPECT_EQ(std::string(line, n > 0 ? n : 0), c.open);
        n = StreamCloseRequestBuild(st.s.get(), c.closeNumber, line, sizeof line);
        EXPECT_EQ(std::string(line, n > 0 ? n : 0), c.close);
    }
}

// Every field at its full size still gives a whole line: nothing is cut or refused.
TEST(StreamRequestLines, LongestFieldsFit) {
    State st;
    std::string auth(127, 'A'), shortField(15, 'b');
    TextFieldSet(st.s->authorization, sizeof st.s->authorization, auth.c_str());
    TextFieldSet(st.s->cookie, sizeof st.s->cookie, shortField.c_str());
    char line[kRequestLineSize];
    int n = StreamCloseRequestBuild(st.s.get(), 65535, line, sizeof line);
    ASSERT_GT(n, 128);  // longer than the 128-byte buffer of old
    EXPECT_EQ(std::string(line, n), "GET /cgi-bin/StreamVideoClose65535 Authorization: Basic " + auth +
                                         "?webcamPWD=" + shortField + "\r\n\r\n");
    n = StreamOpenRequestBuild(st.s.get(), line, sizeof line);
    EXPECT_EQ(std::string(line, n), "GET /cgi-bin/Stream?Video Authorization: Basic " + auth +
                                        "?webcamPWD=" + shortField + "\r\n\r\n");
    // A buffer too small is refused, never overrun.
    EXPECT_EQ(StreamOpenRequestBuild(st.s.get(), line, 64), -1);
}

TEST(LinkRoutines, SendingNothingFails) {
    EXPECT_EQ(LinkSendAll("x", 0, kNetInvalidSocket), kLinkFailed);
}

TEST(LinkRoutines, UnresolvableNameFailsWithoutSocket) {
    State st;
    TextFieldSet(st.s->host, sizeof st.s->host, "no-such-camera.invalid");
    st.s->httpPort = 80;
    NetSocket socket = 12345;
    EXPECT_EQ(LinkConnect(st.s.get(), &socket), kLinkFailed);
    EXPECT_EQ(socket, 12345);  // untouched: no socket was created
}

// A dotted host connects without a name query and keeps its text; a name is replaced by the
// resolver's official name. Either way the camera address is published.
TEST(LinkRoutines, ConnectPublishesAddressAndOfficialName) {
    uint32_t loopback = 0;
    ASSERT_TRUE(NetParseDotted("127.0.0.1", &loopback));
    NetSocketHolder listener(NetTcpSocket());
    NetAddress local{loopback, 0};
    ASSERT_TRUE(NetBind(listener.Get(), local));
    ASSERT_TRUE(NetListen(listener.Get(), 4));
    ASSERT_TRUE(NetLocalAddress(listener.Get(), &local));

    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        State st;
        TextFieldSet(st.s->host, sizeof st.s->host, host);
        st.s->httpPort = local.port;
        NetSocketHolder socket;
        ASSERT_EQ(LinkConnect(st.s.get(), socket.Address()), kLinkConnected);
        EXPECT_STREQ(st.s->host, host);  // "localhost" is its own official name
        EXPECT_EQ(st.s->cameraAddress.family, 2);
        EXPECT_EQ(st.s->cameraAddress.address, loopback);
        EXPECT_EQ(st.s->cameraAddress.port, uint16_t((local.port >> 8) | (local.port << 8)));
        NetSocketHolder accepted(NetAccept(listener.Get(), 1000));
        EXPECT_TRUE(accepted.Valid());
    }
}

// Refused connections report failure and leave the socket for the caller to close.
TEST(LinkRoutines, RefusedConnectFails) {
    NetSocketHolder probe(NetTcpSocket());
    NetAddress local{};
    ASSERT_TRUE(NetParseDotted("127.0.0.1", &local.address));
    ASSERT_TRUE(NetBind(probe.Get(), local));  // bound, not listening: connections are refused
    ASSERT_TRUE(NetLocalAddress(probe.Get(), &local));
    State st;
    TextFieldSet(st.s->host, sizeof st.s->host, "127.0.0.1");
    st.s->httpPort = local.port;
    NetSocketHolder socket;
    EXPECT_EQ(LinkConnect(st.s.get(), socket.Address()), kLinkFailed);
    EXPECT_TRUE(socket.Valid());
}

}  // namespace
