// kv2bridge: re-serves cameras over plain HTTP. Runs until SIGTERM or SIGINT, then stops
// within about 1.5 s.
#include <signal.h>

#include <cstdio>

#include "bridge/bridge.h"
#include "bridge/bridge_log.h"
#include "bridge/options.h"

int main(int argc, char** argv) {
    BridgeOptions options;
    std::string error;
    const int parsed = BridgeParseOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error);
    if (parsed == 1) {
        std::fputs(BridgeUsage().c_str(), stdout);
        return 0;
    }
    if (parsed < 0) {
        std::fprintf(stderr, "kv2bridge: %s\n", error.c_str());
        return 2;
    }
    // The signals are taken by sigwait below; every thread started from here on blocks them,
    // and writes to a closed peer fail with EPIPE instead of killing the process.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<Bridge> bridge = BridgeStart(options, &error);
    if (!bridge) {
        BridgeLog("%s", error.c_str());
        return 1;
    }
    int signal = 0;
    sigwait(&signals, &signal);
    BridgeLog("%s: stopping", signal == SIGTERM ? "SIGTERM" : "SIGINT");
    BridgeStop(std::move(bridge));
    return 0;
}
