// No credential of a page address is shown: the redaction every kv2view output goes through,
// and the window title built with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/viewer_page.h"
#include "state/credential_redact.h"

namespace {

// A credential key is matched without regard to case. Only its non-empty value is replaced by ***,
// up to the next '&' or '#', and every occurrence is replaced. Acc, Video, webcamID and plain text
// are left as they are.
TEST(CredentialRedact, EveryCredentialKeyIsHiddenAndTheRestKept) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/index.htm?Video=y&Acc=admin&Pwd=hunter2", "http://127.0.0.1:8080/index.htm?Video=y&Acc=admin&Pwd=***"},
        {"http://h/index.htm?Pwd=hunter2&Video=y", "http://h/index.htm?Pwd=***&Video=y"},
        {"http://h/?Auth=Basic%20YWRtaW46aHVudGVyMg==&webcamID=c1", "http://h/?Auth=***&webcamID=c1"},
        {"http://h/?Authorization=Basic xyz", "http://h/?Authorization=***"},
        {"http://h/?Cookie=UwjsAchztb79259", "http://h/?Cookie=***"},
        {"http://h/?cookie=abc&token=s3cr3t#top", "http://h/?cookie=***&token=***#top"},
        {"http://h/?TOKEN=abc", "http://h/?TOKEN=***"},
        {"http://h/?pwd:hunter2", "http://h/?pwd:***"},  // the control takes any one separator
        {"http://h/?Pwd=&Video=y", "http://h/?Pwd=&Video=y"},  // nothing to hide
        {"page: http://h/?Pwd=a&Pwd=b", "page: http://h/?Pwd=***&Pwd=***"},
        {"http://h/?Acc=admin&Video=y&webcamID=cam1", "http://h/?Acc=admin&Video=y&webcamID=cam1"},
        {"kv2view: camera 1: live", "kv2view: camera 1: live"},
        {"Pwd", "Pwd"},
        {"Authorization: done", "Authorization: done"},
        {"Pwd=", "Pwd="},
        {"", ""},
    };
    // On a mismatch the failure prints the input text, so the failing case can be seen.
    for (const Case& c : cases) EXPECT_EQ(RedactCredentials(c.text), c.shown) << c.text;
}

TEST(CredentialRedact, CredentialMembersAreKnownByAnyOfTheirNames) {
    // A credential member matches with any case and with a get_ or put_ prefix. The singular
    // "cookie", "account" and the empty name do not match.
    for (const char* name : {"cookies", "COOKIES", "get_cookies", "password", "put_password", "Authorization"})
        EXPECT_TRUE(IsCredentialMember(name)) << name;
    for (const char* name : {"account", "IP", "webcamID", "Port", "cookie", ""}) EXPECT_FALSE(IsCredentialMember(name)) << name;
}

TEST(CredentialRedact, TheWindowTitleHidesThePassword) {
    // With one address the title is "vistrel - " followed by the address, redacted. With two or
    // more it gives only the number of cameras.
    const std::string title = PageTitle({"http://127.0.0.1:8080/index.htm?Video=y&Acc=admin&Pwd=hunter2"});
    EXPECT_EQ(title, "vistrel - http://127.0.0.1:8080/index.htm?Video=y&Acc=admin&Pwd=***");
    EXPECT_EQ(PageTitle({"a", "b"}), "vistrel - 2 cameras");
}

}  // namespace
