// The kv2bridge program: its command line, its log (never a credential), and its stop on
// SIGTERM within 2 s while clients stream.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <regex>

#include "bridge_test_util.h"
#include "support/wait_for.h"

using namespace bridgetest;

namespace {

// Builds the path of the binary from KV2_TEST_BIN_DIR, or from the current directory when it is
// unset: unset gives "./bridge/kv2bridge". The path goes to execv unchanged, so PATH is never
// searched.
std::string Program() {
    const char* dir = std::getenv("KV2_TEST_BIN_DIR");
    return std::string(dir ? dir : ".") + "/bridge/kv2bridge";
}

// kv2bridge started with an argument list; its standard error is collected.
struct BridgeProcess {
    // -1 means there is no child left to kill or reap; Terminate sets it back to -1 after reaping.
    pid_t pid = -1;
    int errFd = -1;
    std::string log;
    // Stays 0 when the pipe fails, or when no "listening on" line arrives within 10 s; the tests
    // assert it is nonzero before going on.
    uint16_t port = 0;
    // Forks and execs the program with its standard error on a pipe. The parent then reads that
    // pipe for up to 10 s, until the bound port shows in the log.
    explicit BridgeProcess(const std::vector<std::string>& arguments) {
        int p[2];
        if (::pipe(p) != 0) return;
        std::vector<std::string> argv{Program()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        // The char pointers point into argv's strings, which stay alive until execv in the child
        // has used them.
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        // In the child, fd 2 becomes the pipe's write end. If execv fails, the child exits with
        // 127, which keeps it from running the test's own code.
        pid = ::fork();
        if (pid == 0) {
            ::dup2(p[1], 2);
            ::close(p[0]);
            ::close(p[1]);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(p[1]);
        // The parent closed its write end just above, so a read hits end of file once the child
        // and everything it spawned have exited.
        errFd = p[0];
        const std::regex listening("listening on 127\\.0\\.0\\.1:([0-9]+)");
        const auto until = Clock::now() + 10s;
        std::smatch m;
        while (Clock::now() < until && !std::regex_search(log, m, listening)) Read(100);
        if (std::regex_search(log, m, listening)) port = static_cast<uint16_t>(std::stoi(m[1]));
    }
    // Does one poll of up to ms milliseconds and at most one 4096-byte read. A timeout, or end of
    // file (n == 0), leaves log unchanged.
    void Read(int ms) {
        pollfd f{errFd, POLLIN, 0};
        if (::poll(&f, 1, ms) <= 0) return;
        char buffer[4096];
        ssize_t n = ::read(errFd, buffer, sizeof buffer);
        if (n > 0) log.append(buffer, static_cast<size_t>(n));
    }
    // SIGTERM, then the time until the process has exited (ms), -1 past 10 s (then killed).
    long Terminate(int* exitCode) {
        const auto start = Clock::now();
        ::kill(pid, SIGTERM);
        int status = 0;
        for (;;) {
            // Reading while waiting keeps the pipe from filling, which could block the child as it
            // writes its stopping lines.
            Read(5);
            if (::waitpid(pid, &status, WNOHANG) == pid) break;
            // Past 10 s the child is killed and reaped, and -1 tells the caller that SIGTERM alone
            // did not stop it.
            if (testwait::MsSince(start) > 10000) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return -1;
            }
        }
        // Time is taken before the drain below, so the drain does not count toward the stop time.
        const long elapsed = testwait::MsSince(start);
        // Twenty 5 ms polls collect the last lines, such as "kv2bridge: stopped", that may still
        // sit in the pipe after exit.
        for (int i = 0; i < 20; ++i) Read(5);
        *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // The child is already reaped, so the destructor must not signal this pid again.
        pid = -1;
        return elapsed;
    }
    ~BridgeProcess() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (errFd >= 0) ::close(errFd);
    }
};

TEST(BridgeProgram, HelpAndBadArguments) {
    ToolRun help = RunTool({Program(), "--help"}, 10);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: kv2bridge"), std::string::npos);
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    // Each case must exit nonzero and name its problem. The case holding Pwd=hush1234 also checks
    // that the refusal does not echo the credential.
    const Case cases[] = {
        {{}, "no camera given"},
        {{"--listen", "127.0.0.1"}, "ADDR:PORT"},
        {{"--listen", "127.0.0.1:99999", "http://127.0.0.1:1/"}, "ADDR:PORT"},
        {{"--max-clients", "0", "http://127.0.0.1:1/"}, "1..10000"},
        {{"--timeout", "x", "http://127.0.0.1:1/"}, "1..3600"},
        {{"--bogus", "http://127.0.0.1:1/"}, "unknown option"},
        {{"--cameras", "/nonexistent/cams.txt"}, "cannot read"},
        {{"a b=http://127.0.0.1:1/?Pwd=hush1234"}, "name must be"},
        {{"--listen", "localhost:0", "http://127.0.0.1:1/"}, "not an IPv4 address"},
    };
    for (const Case& c : cases) {
        // The lambda is called at once, to build the argument vector inline.
        ToolRun run = RunTool([&] {
            std::vector<std::string> argv{Program()};
            argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
            return argv;
        }(), 10);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        // This applies to every case, not only the one that carries hush1234.
        EXPECT_EQ(run.output.find("hush1234"), std::string::npos) << run.output;
    }
}

// Streaming clients, a camera that is down, a refused token and commands, then SIGTERM: the
// program ends within 2 s, and no line of its log carries a credential of the addresses.
TEST(BridgeProgram, SigtermStopsWithinTwoSecondsAndTheLogHoldsNoCredential) {
    SimOptions so;
    so.width = 320;
    so.height = 240;
    so.audio.source = "tone";
    so.account = "logacc77";
    so.password = "logpwd88";
    so.authorization = "bG9nYXV0aDk5";
    Camera camera(so);
    // The second address points at port 1 on loopback, where nothing listens, so it yields the
    // "camera down" log line. Its webcamID=down gives it the name "down".
    BridgeProcess bridge({"--listen", "127.0.0.1:0", "--token", "tok-abc-123", "--timeout", "3",
                          "one=" + camera.Address("Video=y&Audio=y&Acc=logacc77&Pwd=logpwd88&Auth=bG9nYXV0aDk5") +
                              "&Cookie=logck55",
                          "http://127.0.0.1:1/index.htm?webcamID=down&Acc=logacc77&Pwd=logpwd88"});
    ASSERT_NE(bridge.port, 0) << bridge.log;
    const std::string base = "http://127.0.0.1:" + std::to_string(bridge.port);
    // The test waits for the first frame, so the clients below join a camera that is already
    // streaming.
    ASSERT_TRUE(testwait::WaitFor([&] { bridge.Read(10); return bridge.log.find("camera one: first frame") != std::string::npos; }, 10s)) << bridge.log;

    std::vector<int> clients;
    // Four raw connections stay open, including one to the camera that is down, so SIGTERM arrives
    // while the clients stream.
    for (const char* path : {"/cam/one/stream.mjpg", "/cam/one/stream.mjpg", "/cam/one/audio.wav", "/cam/down/stream.mjpg"}) {
        int fd = Connect(bridge.port);
        SendText(fd, std::string("GET ") + path + "?token=tok-abc-123 HTTP/1.1\r\nHost: x\r\n\r\n");
        clients.push_back(fd);
    }
    RunTool({"curl", "-s", "-X", "POST", "-H", "Authorization: Bearer tok-abc-123", base + "/cam/one/ptz/left"}, 10);
    // A wrong query token is the request that produces "refused: no valid token".
    RunTool({"curl", "-s", base + "/cameras?token=wrong"}, 10);
    ASSERT_TRUE(testwait::WaitFor([&] { bridge.Read(10); return bridge.log.find("ptz left sent") != std::string::npos; }, 5s));
    std::this_thread::sleep_for(500ms);

    int exitCode = -1;
    const long ms = bridge.Terminate(&exitCode);
    // Clients are closed only after Terminate, so the shutdown has to end live streams itself.
    for (int fd : clients) ::close(fd);
    EXPECT_GE(ms, 0) << bridge.log;
    // 2500 ms leaves 500 ms over the 2 s target for the drain, polling and process startup.
    EXPECT_LT(ms, 2500) << "SIGTERM to exit\n" << bridge.log;
    EXPECT_EQ(exitCode, 0) << bridge.log;
    for (const char* secret : {"logacc77", "logpwd88", "bG9nYXV0aDk5", "logck55", "tok-abc-123"})
        EXPECT_EQ(bridge.log.find(secret), std::string::npos) << secret << "\n" << bridge.log;
    for (const char* event : {"joined one (stream.mjpg)", "joined one (audio.wav)", "camera down (127.0.0.1:1): down",
                              "refused: no valid token", "SIGTERM: stopping", "kv2bridge: stopped"})
        EXPECT_NE(bridge.log.find(event), std::string::npos) << event << "\n" << bridge.log;
    // One line per event, each stamped.
    const std::regex stamped("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z kv2bridge: .+$");
    // The log is split on '\n'. A trailing newline moves start to log.size(), so no empty last
    // line is checked.
    size_t start = 0;
    while (start < bridge.log.size()) {
        size_t end = bridge.log.find('\n', start);
        if (end == std::string::npos) end = bridge.log.size();
        const std::string line = bridge.log.substr(start, end - start);
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;
        start = end + 1;
    }
}

// A flood of refused requests and requests carrying control bytes: the log stays small, says
// how many lines it held back, and holds nothing a terminal would act on.
TEST(BridgeProgram, LogCountsRepeatedLinesAndEscapesControlBytes) {
    // A token is required and no request carries one, so every request in this test is refused.
    BridgeProcess bridge({"--listen", "127.0.0.1:0", "--token", "tok-abc-123", "http://127.0.0.1:1/index.htm?webcamID=down"});
    ASSERT_NE(bridge.port, 0) << bridge.log;
    const std::vector<std::string> hostile = {
        "GET /x\x1b[2J\rFAKE HTTP/1.0\r\n\r\n",
        "GET /x%9b31m%0d%0aFAKE%1b HTTP/1.0\r\n\r\n",
        "G\x1b]0;T\x07" "ET /y HTTP/1.0\r\n\r\n",
    };
    constexpr int kFlood = 2000;
    std::atomic<bool> done{false};
    // The flood runs on a thread while the main thread keeps reading stderr, so the bridge never
    // blocks on a full pipe.
    std::thread clients([&] {
        for (const std::string& request : hostile) Exchange(bridge.port, request);
        for (int i = 0; i < kFlood; ++i) {
            const int fd = Connect(bridge.port);
            SendText(fd, "GET /cameras HTTP/1.0\r\n\r\n");
            ReadUntilClosed(fd, 2000ms);
            ::close(fd);
        }
        done = true;
    });
    while (!done) bridge.Read(10);
    clients.join();
    int exitCode = -1;
    EXPECT_GE(bridge.Terminate(&exitCode), 0);
    const std::string& log = bridge.log;
    // Only newline and printable ASCII from 0x20 to 0x7E may reach the log; escapes, CR and BEL
    // must not.
    for (unsigned char c : log) {
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << int(c) << " in the log:\n" << log.substr(0, 4000);
    }
    // Every refused request is in the log, written or counted.
    const std::regex refused("refused: no valid token( \\(repeated ([0-9]+) times\\))?\n");
    // A plain refusal line counts 1, and a "(repeated N times)" line adds N. For example, 5 plain
    // lines plus a summary of 1995 give told = 2000 and summaries = 1.
    long told = 0, summaries = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), refused); it != std::sregex_iterator(); ++it) {
        if ((*it)[2].matched) {
            told += std::stol((*it)[2]);
            ++summaries;
        } else {
            ++told;
        }
    }
    std::printf("%d refused requests: log of %zu bytes, %ld requests told, %ld summaries\n", kFlood, log.size(), told,
                summaries);
    EXPECT_GE(told, kFlood);
    // The three hostile requests may also be refused, which gives the upper bound of kFlood + 3.
    EXPECT_LE(told, kFlood + static_cast<long>(hostile.size()));
    EXPECT_GE(summaries, 1);
    // One line per request for 2000 requests would be well past 20000 bytes, so staying under it
    // shows that repeats were counted rather than written.
    EXPECT_LT(log.size(), 20000u) << "not one line per request";
    // ESC, the screen-clear bytes and CR of the first hostile request must show as the text \x1b
    // and \r.
    EXPECT_NE(log.find("\\x1b[2J\\rFAKE"), std::string::npos) << log.substr(0, 4000);
}

}  // namespace
