/*
 * Renders the bridge's metrics as plain text: each family is a "# HELP" and "# TYPE" header
 * followed by its sample lines. MetricsText takes one report per camera feed up front and adds
 * each feed's samples to every per-camera family. It then joins the families in a fixed order, so
 * all samples of one family sit together under its header. Bridge-wide client gauges come next,
 * then process figures read from /proc. The CPU, memory, start-time and thread families appear
 * only when /proc/self/stat parsed; the descriptor counts always appear.
 */
#include "bridge/metrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/bridge.h"

namespace {

// A label value: backslash, double quote and line feed escaped, as the format asks.
std::string LabelValue(const std::string& text) {
    // Example: a camera named a"b becomes a\"b, so the quote cannot end the label value early.
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::string Number(double value) {
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    if (std::isnan(value)) return "NaN";
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

// Holds one family's finished text; Sample appends a line, and labels come without braces, which
// Sample adds only when there are any.
struct Family {
    std::string text;
    Family(const char* name, const char* type, const char* help) {
        text = std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    void Sample(const char* name, const std::string& labels, double value) {
        text += name;
        if (!labels.empty()) {
            text += '{';
            text += labels;
            text += '}';
        }
        text += ' ';
        text += Number(value);
        text += '\n';
    }
};

// Every figure stays 0 unless filled; ok is set only when all six stat fields were scanned.
struct ProcessFigures {
    double cpuSeconds = 0, startTime = 0, virtualBytes = 0, residentBytes = 0, threads = 0;
    double openFds = 0, maxFds = 0;
    bool ok = false;
};

ProcessFigures ReadProcess() {
    ProcessFigures p;
    // Zeroed so that a failed open leaves no ')' to find, rest is null and ok stays false.
    char text[4096] = {};
    if (FILE* f = std::fopen("/proc/self/stat", "r")) {
        const size_t n = std::fread(text, 1, sizeof text - 1, f);
        text[n] = '\0';
        std::fclose(f);
    }
    // The fields after the command name, which may hold blanks and parentheses: from its last ')'.
    const char* rest = std::strrchr(text, ')');
    unsigned long long utime = 0, stime = 0, start = 0, vsize = 0;
    long long threads = 0, rss = 0;
    // rest + 2 skips ") ". Of the fields after the name, only the six assigned ones are kept:
    // utime, stime, thread count, start time, virtual size and resident pages; every %* field is
    // read and dropped.
    if (rest && std::sscanf(rest + 2,
                            "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %*d %*d %*d %*d %lld %*d %llu "
                            "%llu %lld",
                            &utime, &stime, &threads, &start, &vsize, &rss) == 6) {
        // utime, stime and start are in clock ticks, rss in pages: 250 + 50 ticks at 100 per
        // second give 3.0 s, and 1000 pages of 4096 bytes give 4096000 bytes.
        const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
        const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
        p.cpuSeconds = (utime + stime) / ticks;
        p.threads = static_cast<double>(threads);
        p.virtualBytes = static_cast<double>(vsize);
        p.residentBytes = rss * page;
        // If no btime line is found, boot stays 0 and the start time counts from boot rather than
        // the epoch.
        double boot = 0;
        if (FILE* f = std::fopen("/proc/stat", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, f))
                if (std::sscanf(line, "btime %lf", &boot) == 1) break;
            std::fclose(f);
        }
        p.startTime = boot + start / ticks;
        p.ok = true;
    }
    // Skips the dot entries; descriptor entries are numbers, so none of them start with '.'.
    if (DIR* d = opendir("/proc/self/fd")) {
        int count = 0;
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++count;
        closedir(d);
        p.openFds = count - 1;  // not the one that reads the folder
    }
    rlimit limit{};
    // The soft limit (rlim_cur) is reported, not the hard one.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) p.maxFds = static_cast<double>(limit.rlim_cur);
    return p;
}

// Each feed gets one state sample per entry here, 1 only for its current state; a state missing
// from this list would give all zeros.
const char* const kStates[] = {"live", "connecting", "stalled", "down", "starting", "stopped"};

}  // namespace

// Each feed's report is taken once, so every family for a camera reflects the same snapshot.
std::string MetricsText(Bridge* bridge) {
    struct Row {
        std::string label;
        FeedReport report;
        CameraFeed* feed;
    };
    std::vector<Row> rows;
    for (auto& feed : bridge->feeds)
        rows.push_back({"camera=\"" + LabelValue(feed->name) + "\"", CameraFeedReport(feed.get()), feed.get()});

    Family received("kv2bridge_frames_received_total", "counter", "Frames received from the camera.");
    Family served("kv2bridge_frames_served_total", "counter",
                  "Frames sent to clients: stream.mjpg parts and frame.jpg answers.");
    Family bytes("kv2bridge_bytes_served_total", "counter", "Bytes of pictures and sound handed to clients.");
    Family clients("kv2bridge_clients", "gauge", "Streaming clients of the camera now (stream.mjpg and audio.wav).");
    Family reconnects("kv2bridge_reconnects_total", "counter",
                      "Streams from the camera after its first that delivered frames (each stream has its own number "
                      "from the camera).");
    Family state("kv2bridge_camera_state", "gauge", "The camera's state as /cameras reports it: 1 for the current one.");
    Family up("kv2bridge_camera_up", "gauge", "1 while the camera is live, 0 otherwise.");
    Family age("kv2bridge_last_frame_age_seconds", "gauge",
               "Age of the camera's newest frame; +Inf before the first.");
    Family fps("kv2bridge_frames_per_second", "gauge", "Frames received per second over the last 2 s.");
    Family encoded("kv2bridge_adjusted_frames_encoded_total", "counter",
                   "Frames adjusted and encoded for stream.mjpg?adjust=1 (once each, whatever the clients).");
    Family adjustedClients("kv2bridge_adjusted_clients", "gauge", "Clients of stream.mjpg?adjust=1 now.");
    for (const Row& r : rows) {
        // frameCount is read in its own loop, holding one feed's lock at a time; the other
        // counters are atomics read without it.
        std::lock_guard lock(r.feed->lock);  // frameCount
        received.Sample("kv2bridge_frames_received_total", r.label, static_cast<double>(r.feed->frameCount));
    }
    for (const Row& r : rows) {
        FeedCounters& c = r.feed->counters;
        served.Sample("kv2bridge_frames_served_total", r.label, static_cast<double>(c.framesServed.load()));
        bytes.Sample("kv2bridge_bytes_served_total", r.label, static_cast<double>(c.bytesServed.load()));
        clients.Sample("kv2bridge_clients", r.label, r.report.viewers);
        const uint64_t streams = c.streams.load();
        // The first stream is not a reconnect: a count of 3 gives 2, and 0 or 1 give 0.
        reconnects.Sample("kv2bridge_reconnects_total", r.label, streams > 1 ? static_cast<double>(streams - 1) : 0);
        for (const char* s : kStates)
            state.Sample("kv2bridge_camera_state", r.label + ",state=\"" + s + "\"", std::strcmp(r.report.state, s) == 0);
        up.Sample("kv2bridge_camera_up", r.label, std::strcmp(r.report.state, "live") == 0);
        age.Sample("kv2bridge_last_frame_age_seconds", r.label,
                   r.report.lastFrameAgeMs < 0 ? INFINITY : r.report.lastFrameAgeMs / 1000.0);
        fps.Sample("kv2bridge_frames_per_second", r.label, r.report.fps);
        const AdjustedStream* adjusted = BridgeAdjusted(bridge, r.feed);
        // With no adjusted stream for the feed, both adjusted families report 0.
        encoded.Sample("kv2bridge_adjusted_frames_encoded_total", r.label, adjusted ? adjusted->encoded.load() : 0);
        adjustedClients.Sample("kv2bridge_adjusted_clients", r.label, adjusted ? adjusted->watchers.load() : 0);
    }
    std::string out;
    // This order fixes the order of families in the output.
    for (Family* f : {&received, &served, &bytes, &clients, &reconnects, &state, &up, &age, &fps, &encoded,
                      &adjustedClients})
        out += f->text;

    // Bridge-wide gauges carry no labels.
    Family streams("kv2bridge_streaming_clients", "gauge", "Streaming clients of the bridge now, events included.");
    streams.Sample("kv2bridge_streaming_clients", "", bridge->streams.load());
    Family limit("kv2bridge_streaming_clients_max", "gauge", "The most streaming clients the bridge takes at once.");
    limit.Sample("kv2bridge_streaming_clients_max", "", bridge->options.maxClients);
    out += streams.text + limit.text;

    const ProcessFigures p = ReadProcess();
    // When stat could not be parsed these families are left out entirely rather than shown as
    // zeros; the descriptor families below are emitted either way.
    if (p.ok) {
        Family cpu("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
        cpu.Sample("process_cpu_seconds_total", "", p.cpuSeconds);
        Family resident("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
        resident.Sample("process_resident_memory_bytes", "", p.residentBytes);
        Family virt("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
        virt.Sample("process_virtual_memory_bytes", "", p.virtualBytes);
        Family start("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.");
        start.Sample("process_start_time_seconds", "", p.startTime);
        Family threads("process_threads", "gauge", "Number of OS threads in the process.");
        threads.Sample("process_threads", "", p.threads);
        out += cpu.text + resident.text + virt.text + start.text + threads.text;
    }
    Family fds("process_open_fds", "gauge", "Number of open file descriptors.");
    fds.Sample("process_open_fds", "", p.openFds);
    Family maxFds("process_max_fds", "gauge", "Maximum number of open file descriptors.");
    maxFds.Sample("process_max_fds", "", p.maxFds);
    out += fds.text + maxFds.text;
    return out;
}
