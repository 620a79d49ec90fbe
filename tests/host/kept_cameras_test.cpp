// The cameras a person keeps: the file's mode, adding, removing, damaged lines, and the
// address the Add dialog builds.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/add_camera_dialog.h"
#include "host/kept_cameras.h"

namespace {

// mkdtemp replaces the XXXXXX in `pattern` in place, so the returned string is the path of the new
// folder. If it fails, only a test failure is recorded.
std::string NewFolder() {
    std::string pattern = ::testing::TempDir() + "kept_XXXXXX";
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    return pattern;
}

std::string Contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only the permission bits are returned. A missing file gives 0, which never equals 0600 or 0700.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

TEST(KeptCameras, AddCreatesThePrivateFileAndRemoveTakesOnlyThatCamera) {
    // Neither config nor vistrel exists yet, so the first Add must create both folders.
    const std::string path = NewFolder() + "/config/vistrel/cameras";
    std::string error;
    ASSERT_TRUE(KeptCamerasAdd(path, "front", "http://127.0.0.1:8080/index.htm?Video=y&Acc=a&Pwd=p", &error)) << error;
    // The file is 0600 and its folder is 0700.
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(path.substr(0, path.rfind('/'))), 0700u);
    ASSERT_TRUE(KeptCamerasAdd(path, "yard", "http://10.0.0.7/index.htm?Video=y", &error)) << error;
    // An Add with a name that is already kept is refused, and the message names it.
    EXPECT_FALSE(KeptCamerasAdd(path, "front", "http://10.0.0.8/", &error));  // the name is taken
    EXPECT_NE(error.find("front"), std::string::npos);
    // Refused: a name with a space, an empty name, a scheme other than http, an address with no
    // host, port 0, a port above 65535, a non-numeric port, an address with a newline, and an
    // address 300 characters too long.
    for (const auto& [name, address] : std::vector<std::pair<std::string, std::string>>{
             {"bad name", "http://10.0.0.9/"}, {"", "http://10.0.0.9/"}, {"ok", "ftp://10.0.0.9/"}, {"ok", "http://"},
             {"ok", "http://h:0/"}, {"ok", "http://h:70000/"}, {"ok", "http://h:8x/"}, {"ok", "http://h/\nPwd=x"},
             {"ok", "http://h/" + std::string(300, 'a')}}) {
        SCOPED_TRACE(name + " " + address.substr(0, 30));
        EXPECT_FALSE(KeptCamerasAdd(path, name, address, &error));
        EXPECT_FALSE(error.empty());
    }

    // A person's comment and a file made with a wider mode: both kept, the mode narrowed.
    {
        std::ofstream out(path, std::ios::app);
        out << "# the garage camera is off for the winter\n";
    }
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(KeptCamerasRemove(path, "front", &error)) << error;
    EXPECT_EQ(ModeOf(path), 0600u);
    const std::string left = Contents(path);
    // Only the front line goes. The yard line stays in its name=address form, and the appended
    // comment is kept.
    EXPECT_EQ(left.find("front"), std::string::npos) << left;
    EXPECT_NE(left.find("yard=http://10.0.0.7/index.htm?Video=y\n"), std::string::npos) << left;
    EXPECT_NE(left.find("# the garage camera"), std::string::npos) << left;
    EXPECT_FALSE(KeptCamerasRemove(path, "front", &error));
    // Removing a name that is gone fails with "no camera called front".
    EXPECT_NE(error.find("no camera called front"), std::string::npos);

    std::vector<KeptCamera> cameras;
    std::vector<std::string> damaged;
    // The comment line is neither a camera nor damaged.
    ASSERT_TRUE(KeptCamerasRead(path, &cameras, &damaged, &error));
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].name, "yard");
    EXPECT_TRUE(damaged.empty());
}

TEST(KeptCameras, DamagedLinesAreReportedWithTheirNumberAndTheRestRead) {
    const std::string path = NewFolder() + "/cameras";
    {
        std::ofstream out(path);
        out << "# mine\n"                                       // 1
            << "http://10.0.0.1/index.htm?Video=y&webcamID=door\n"  // 2: named after its webcamID
            << "\n"                                             // 3
            << "garage 10.0.0.2\n"                              // 4: damaged
            << "  back=http://10.0.0.3:8080/index.htm?Video=y \n"  // 5
            << "bad name=http://10.0.0.4/\n"                    // 6: damaged
            << "x=http://10.0.0.5:99999/\n"                     // 7: damaged
            << "http://10.0.0.6/\r\n";                          // 8: camN
    }
    std::vector<KeptCamera> cameras;
    std::vector<std::string> damaged;
    std::string error;
    ASSERT_TRUE(KeptCamerasRead(path, &cameras, &damaged, &error)) << error;
    ASSERT_EQ(cameras.size(), 3u);
    // An unnamed line with a webcamID takes that webcamID as its name.
    EXPECT_EQ(cameras[0].name, "door");
    EXPECT_EQ(cameras[1].name, "back");
    EXPECT_EQ(cameras[1].address, "http://10.0.0.3:8080/index.htm?Video=y");
    // `line` is the 1-based line number in the file, and the address is trimmed of the spaces
    // around it.
    EXPECT_EQ(cameras[1].line, 5);
    EXPECT_EQ(cameras[2].name, "cam8");
    ASSERT_EQ(damaged.size(), 3u);
    // rfind(prefix, 0) == 0 tests that the message starts with the path and "line N: ".
    EXPECT_EQ(damaged[0].rfind(path + " line 4: ", 0), 0u) << damaged[0];
    EXPECT_EQ(damaged[1].rfind(path + " line 6: ", 0), 0u) << damaged[1];
    EXPECT_EQ(damaged[2].rfind(path + " line 7: ", 0), 0u) << damaged[2];
    // A missing file makes the read fail.
    EXPECT_FALSE(KeptCamerasRead(path + ".missing", &cameras, &damaged, &error));
}

// What the Add dialog makes of what a person typed.
TEST(AddCameraDialog, BuildsAndChecksTheAddress) {
    struct Case {
        const char *name, *address, *host, *port, *user, *password;
        const char* built;  // null: refused
    };
    const Case cases[] = {
        {"front", "http://10.0.0.1/index.htm?Video=y", "", "", "", "", "http://10.0.0.1/index.htm?Video=y"},
        {"front", "", "10.0.0.1", "8080", "", "", "http://10.0.0.1:8080/index.htm?Video=y"},
        {"front", "", "cam.local", "", "admin", "hunter2", "http://cam.local:80/index.htm?Video=y&Acc=admin&Pwd=hunter2"},
        {"front", "http://10.0.0.1/", "", "", "admin", "", "http://10.0.0.1/?Acc=admin"},
        {"front", "http://10.0.0.1/?Video=y&Pwd=old", "", "", "", "new", "http://10.0.0.1/?Video=y&Pwd=old"},
        {"", "http://10.0.0.1/", "", "", "", "", nullptr},
        {"front", "", "", "", "", "", nullptr},
        {"front", "", "10.0.0.1/x", "", "", "", nullptr},
        {"front", "", "10.0.0.1", "99999", "", "", nullptr},
        {"front", "", "10.0.0.1", "80", "admin", "a&b", nullptr},
        {"front", "rtsp://10.0.0.1/", "", "", "", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.address + " " + c.host + ":" + c.port);
        AddCameraResult result;
        std::string problem;
        // The dialog refuses a missing name or host, a host with '/', port 99999, a password with
        // '&' and a non-http address.
        const bool ok = AddCameraAddress(c.name, c.address, c.host, c.port, c.user, c.password, &result, &problem);
        EXPECT_EQ(ok, c.built != nullptr) << problem;
        // On refusal the message must not contain the typed password. An empty password is
        // replaced by a one-character string, because find("") returns 0 and the check would fail.
        if (ok) EXPECT_EQ(result.address, c.built);
        else EXPECT_EQ(problem.find(c.password[0] ? c.password : "\x01"), std::string::npos);
    }
}

}  // namespace
