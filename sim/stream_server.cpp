// kv2cam's TCP service: one connection per request. A stream open request gets frames until
// the connection drops, the stream's close request comes or the camera stops; every other
// request is a command answered (or not) and closed.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/os/net.h"
#include "platform/os/sync.h"
#include "sim/commands.h"
#include "sim/services.h"
#include "sim/sim_context.h"

namespace {

using Clock = std::chrono::steady_clock;

// Requests are read to at most this many bytes. A longer one is cut here and then handled as if
// complete, with its prefix deciding how it is served.
constexpr size_t kMaxRequest = 4096;
// The worker's own wait for a request that was not complete after kPromptRequestMs. It is counted
// from the worker's call, so it comes on top of the accepting thread's wait.
constexpr uint32_t kRequestWaitMs = 5000;
// A request that comes at once is read and logged on the accepting thread, so that the log
// keeps the order in which the connections came; a slow one is left to its worker.
constexpr uint32_t kPromptRequestMs = 300;
constexpr uint32_t kSendWaitMs = 10000;
// Bytes of the frame header ahead of each payload. AppendFrame zeroes them all and then fills
// fields at offsets 0 to 33.
constexpr int kHeaderSize = 40;
// Written into the second length field (offset 22) by the oversize fault. The payload that goes
// out keeps its real length.
constexpr uint32_t kOversizeLength = 200000;

// Both prefixes are matched only at the start of the request. They differ right after "Stream", so
// a request matches at most one of them.
const char kOpenPrefix[] = "GET /cgi-bin/Stream?Video";
const char kClosePrefix[] = "GET /cgi-bin/StreamVideoClose";

// Little-endian, low byte first; bits above 16 are dropped. PutU32(p, 0x12345678) writes 78 56 34
// 12.
void PutU16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
    PutU16(p, v);
    PutU16(p + 2, v >> 16);
}

// The text of request between after and the first of ends (or its end).
std::string Field(const std::string& request, const char* after, const char* ends) {
    // Only the first occurrence of after counts. A missing marker and an empty value both give an
    // empty string.
    size_t at = request.find(after);
    if (at == std::string::npos) return std::string();
    at += std::strlen(after);
    size_t end = request.find_first_of(ends, at);
    // With no end character, the value runs to the end of the request. In "?Acc=cam?Pwd=1?",
    // Field(r, "?Acc=", "?") gives "cam".
    return request.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Sleeps up to milliseconds, less once stop is raised.
void PauseUnless(NetStop stop, uint32_t milliseconds) {
    // Sleeps in steps of at most 50 ms, so a raised stop ends the pause within about one step.
    auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (!stop.Raised() && Clock::now() < until)
        std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), until - Clock::now()));
}

// The faults one frame goes out with.
struct FrameFaults {
    bool badMarker, oversize, zeroLength;
};

// Shared between its stream thread and CloseStream through streams_, hence the shared_ptr.
// closeRequested is atomic because CloseStream sets it under lock_ while the stream thread reads
// it through NetStop without the lock.
struct Stream {
    // In 1..65535 and unique among open streams. It is the key under which the stream sits in
    // streams_.
    uint16_t closeNumber = 0;
    std::atomic<uint8_t> closeRequested{0};
};

class StreamServer final : public SimService {
public:
    explicit StreamServer(SimContext* context) : c_(context) {}
    ~StreamServer() override { Stop(); }
    const char* Name() const override { return "stream"; }
    bool Start(std::string* error) override;
    void Stop() override;

private:
    void AcceptLoop();
    void Serve(NetSocket socket, std::string request, bool complete);
    bool ReadRequest(NetSocket socket, uint32_t waitMs, std::string* request);
    bool StreamCredentialsOk(const std::string& request) const;
    void RunStream(NetSocket socket);
    void CloseStream(const std::string& request);
    void HoldSilent(NetSocket socket);
    bool Take(std::atomic<bool>& armed, const char* name);
    void AppendFrame(uint32_t number, uint16_t closeNumber, FrameFaults faults, std::vector<uint8_t>* out);
    bool SendStreamBytes(NetSocket socket, const std::vector<uint8_t>& bytes, NetStop stop);

    SimContext* c_;
    NetSocket listener_ = kNetInvalidSocket;
    // Set in Start before the accept thread exists; after that only the accept thread writes it.
    // It stays false while the refusal fault lasts.
    bool listening_ = false;
    std::thread acceptThread_;
    // Guards workers_, streams_ and lastCloseNumber_.
    std::mutex lock_;
    std::condition_variable workersDone_;
    // Running detached Serve threads. Stop waits for this to reach zero, because each of them uses
    // this object.
    int workers_ = 0;
    std::map<uint16_t, std::shared_ptr<Stream>> streams_;
    uint16_t lastCloseNumber_ = 0;
};

bool StreamServer::Start(std::string* error) {
    NetAddress local{0, c_->options.port};
    if (!NetParseDotted(c_->options.bindAddress.c_str(), &local.address)) {
        *error = "--bind needs an IPv4 address: " + c_->options.bindAddress;
        return false;
    }
    listener_ = NetTcpSocket();
    NetSetReuseAddress(listener_);
    // The port actually bound is read back into local, and c_->port is set from it afterwards.
    if (listener_ == kNetInvalidSocket || !NetBind(listener_, local) || !NetLocalAddress(listener_, &local)) {
        *error = "cannot bind TCP port " + std::to_string(c_->options.port) + ": " + std::strerror(errno);
        NetClose(&listener_);
        return false;
    }
    c_->port = local.port;
    // A bound socket that does not listen refuses connections: that is the refusal fault.
    if (c_->options.faults.refuseSeconds == 0) {
        if (!NetListen(listener_, 64)) {
            *error = std::string("cannot listen: ") + std::strerror(errno);
            NetClose(&listener_);
            return false;
        }
        listening_ = true;
    }
    // Started last, so every failure path above returns with no thread running.
    acceptThread_ = std::thread(&StreamServer::AcceptLoop, this);
    return true;
}

void StreamServer::Stop() {
    // AcceptLoop runs until c_->stopping is raised, so the join only returns once the owner has
    // raised it.
    if (acceptThread_.joinable()) acceptThread_.join();  // the owner has raised c_->stopping
    std::unique_lock guard(lock_);
    // Detached workers end on their own, since their waits check c_->stopping. Waiting here keeps
    // them from outliving this object.
    workersDone_.wait(guard, [&] { return workers_ == 0; });
    // Closed only after the workers finish.
    NetClose(&listener_);
}

void StreamServer::AcceptLoop() {
    auto refuseUntil = c_->started + std::chrono::seconds(c_->options.faults.refuseSeconds);
    while (!c_->stopping) {
        if (!listening_) {
            if (Clock::now() < refuseUntil) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            // If listening fails here, the accept thread returns and no further connection is
            // taken.
            listening_ = NetListen(listener_, 64);
            c_->Say("now accepting connections");
            if (!listening_) return;
        }
        // Waits up to 100 at a time, so the loop rechecks c_->stopping between accepts.
        NetSocket socket = NetAccept(listener_, 100);
        if (socket == kNetInvalidSocket) continue;
        // The run-time refusal compares milliseconds since the start with a deadline armed from
        // elsewhere.
        if (c_->ElapsedMs() < c_->armed.refuseUntilMs.load()) {
            NetClose(&socket);  // the refusal fault armed at run time: closed before a word
            continue;
        }
        std::string request;
        // A prompt request is read and logged here, in arrival order. If time runs out, complete
        // is false and the partial text goes to the worker, whose read appends to it.
        bool complete = ReadRequest(socket, kPromptRequestMs, &request);
        if (complete && !request.empty()) c_->log.Write(request);
        {
            std::lock_guard guard(lock_);
            ++workers_;
        }
        std::thread([this, socket, request = std::move(request), complete]() mutable {
            Serve(socket, std::move(request), complete);
            std::lock_guard guard(lock_);
            if (--workers_ == 0) workersDone_.notify_all();
        }).detach();
    }
}

// Reads until the request's closing CR LF CR LF, the end of the stream, kMaxRequest bytes or
// waitMs. True when that ended the request (anything but the time running out).
bool StreamServer::ReadRequest(NetSocket socket, uint32_t waitMs, std::string* request) {
    auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    char buffer[1024];
    // Ends on the blank line, or when the buffer has reached kMaxRequest.
    while (request->size() < kMaxRequest && request->find("\r\n\r\n") == std::string::npos) {
        if (c_->stopping || Clock::now() >= deadline) return false;
        int ready = NetWaitReadable(socket, 20000);
        // A wait error or a closed connection (n <= 0 below) also returns true: the request is as
        // complete as it will get.
        if (ready < 0) return true;
        if (ready == 0) continue;
        // The read is capped so the string never exceeds kMaxRequest. With 4000 bytes held, at
        // most 96 more are read.
        long n = NetRecv(socket, buffer, std::min(sizeof buffer, kMaxRequest - request->size()));
        if (n <= 0) return true;
        request->append(buffer, size_t(n));
    }
    return true;
}

void StreamServer::Serve(NetSocket socket, std::string request, bool complete) {
    NetSocketHolder holder(socket);
    if (!complete) {
        ReadRequest(socket, kRequestWaitMs, &request);
        if (!request.empty()) c_->log.Write(request);
    }
    // An empty request means nothing arrived before the peer closed or the wait ran out. No reply
    // is sent.
    if (request.empty()) return;
    if (request.rfind(kClosePrefix, 0) == 0) {
        CloseStream(request);
    } else if (request.rfind(kOpenPrefix, 0) == 0) {
        if (StreamCredentialsOk(request)) RunStream(socket);
        else c_->Say("stream request refused: wrong credentials");
    } else if (c_->options.faults.muteCommands) {
        HoldSilent(socket);
    } else {
        std::string reply;
        // A handled command with an empty reply sends nothing. A refused one is logged with at
        // most its first 80 characters, escaped.
        if (SimHandleCommand(c_, request, &reply)) {
            if (!reply.empty()) NetSendAll(socket, reply.data(), reply.size(), kSendWaitMs, {&c_->stopping});
        } else {
            c_->Say("request refused: %s", SimRequestLog::Escape(request.substr(0, 80)).c_str());
        }
    }
}

// The mute fault: keeps the connection open without a word until the viewer closes it (or a
// minute passes, or the camera stops).
void StreamServer::HoldSilent(NetSocket socket) {
    auto until = Clock::now() + std::chrono::seconds(60);
    char buffer[256];
    while (!c_->stopping && Clock::now() < until) {
        int ready = NetWaitReadable(socket, 50000);
        if (ready < 0) return;
        // Whatever the viewer sends is read and discarded. A read of zero or less means it closed,
        // which ends the hold.
        if (ready == 1 && NetRecv(socket, buffer, sizeof buffer) <= 0) return;
    }
}

// With no authorization, account, password or cookie configured, every request passes.
bool StreamServer::StreamCredentialsOk(const std::string& request) const {
    const SimOptions& o = c_->options;
    bool wantAuth = !o.authorization.empty();
    bool wantAccount = !o.account.empty() || !o.password.empty();
    if (wantAuth || wantAccount) {
        // A matching Authorization header is enough for the first check.
        bool ok = wantAuth && SimRequestAuthorization(request) == o.authorization;
        // The account and password in the query count only when the request carries no Basic
        // Authorization header. Both must match.
        if (wantAccount && request.find(" Authorization: Basic ") == std::string::npos &&
            Field(request, "?Acc=", "?") == o.account && Field(request, "?Pwd=", "?") == o.password)
            ok = true;
        if (!ok) return false;
    }
    // The cookie value runs to the end of its header line. "webcamPWD=abc; x=1" gives "abc; x=1",
    // which matches only a configured "abc; x=1".
    return o.cookie.empty() || Field(request, "webcamPWD=", "\r") == o.cookie;
}

void StreamServer::CloseStream(const std::string& request) {
    const std::string& required = c_->options.authorization;
    // Only the Authorization header is checked here, not the account, password or cookie. A
    // refused close gets no reply either.
    if (!required.empty() && SimRequestAuthorization(request) != required) return;
    // strtoul stops at the first non-digit. No digits gives 0, which RunStream never hands out, so
    // nothing is closed.
    unsigned long number = std::strtoul(request.c_str() + std::strlen(kClosePrefix), nullptr, 10);
    std::lock_guard guard(lock_);
    auto it = streams_.find(static_cast<uint16_t>(number));
    // The range check matters because the cast wraps: 65537 would look up stream 1.
    if (number <= 0xFFFF && it != streams_.end()) it->second->closeRequested = 1;
}

// Takes a fault armed at run time, once, and reports it. Stream threads.
bool StreamServer::Take(std::atomic<bool>& armed, const char* name) {
    // exchange lets only one of several stream threads take a given armed fault.
    if (!armed.exchange(false)) return false;
    c_->Fault(name);
    return true;
}

void StreamServer::AppendFrame(uint32_t number, uint16_t closeNumber, FrameFaults faults, std::vector<uint8_t>* out) {
    const SimFaults& f = c_->options.faults;
    std::shared_ptr<const SimPicture> picture = c_->frames->Get(number - 1);
    bool zero = faults.zeroLength;
    // With the zero-length fault, both header lengths are 0 and only the 40 header bytes are
    // appended.
    uint32_t length = zero ? 0 : uint32_t(picture->payload.size());
    size_t start = out->size();
    out->resize(start + kHeaderSize + length);
    uint8_t* h = out->data() + start;
    std::memset(h, 0, kHeaderSize);
    // The "FREE" marker fills bytes 0 to 3 where "KV" is otherwise followed by the length in bytes
    // 2 to 5.
    std::memcpy(h, f.freeHeader ? "FREE" : "KV", f.freeHeader ? 4 : 2);
    if (!f.freeHeader) PutU32(h + 2, length);
    h[20] = faults.badMarker ? '#' : '*';
    PutU32(h + 22, faults.oversize ? kOversizeLength : length);
    PutU16(h + 26, uint32_t(picture->width));
    PutU16(h + 28, uint32_t(picture->height));
    PutU32(h + 30, number);
    // A zero-length frame carries no info block either.
    if (zero) return;
    std::memcpy(h + kHeaderSize, picture->payload.data(), length);

    SimInfo info;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char clock[32];
    std::strftime(clock, sizeof clock, "%Y-%m-%d %H:%M:%S", &local);
    info.text[0] = clock;
    info.text[1] = c_->options.cameraName;
    info.text[2] = "LAN ok";
    info.text[3] = "MD on";
    uint16_t w = uint16_t(picture->width), ht = uint16_t(picture->height);
    SimMotionRegions(&c_->motion, w, ht, info.region);
    info.modelCode = uint8_t(c_->options.modelCode);
    info.closeNumber = closeNumber;
    info.alarm = SimMotionAlarm(c_->options, number);
    info.usersOnline = uint8_t(std::min(255, c_->streamsOpen.load()));
    // The info block is written into the copied payload at kInfoBlockOffset, replacing those bytes
    // of the picture.
    SimFillInfoBlock(h + kHeaderSize + kInfoBlockOffset, info);
    // The stamp is written only when the payload reaches past its 8 bytes: low word first, then
    // high word.
    if (c_->options.stampSendTime && length >= kInfoBlockOffset + kSendStampOffset + 8) {
        // Stamped as late as the frame is built: it goes out right after.
        const uint64_t us = MonotonicMicroseconds();
        PutU32(h + kHeaderSize + kInfoBlockOffset + kSendStampOffset, uint32_t(us));
        PutU32(h + kHeaderSize + kInfoBlockOffset + kSendStampOffset + 4, uint32_t(us >> 32));
    }
}

bool StreamServer::SendStreamBytes(NetSocket socket, const std::vector<uint8_t>& bytes, NetStop stop) {
    // trickle 1000 sends 2500 bytes as 1000, 1000 and 500, with a 100 µs sleep after each piece.
    uint32_t piece = c_->options.faults.trickle;
    if (piece == 0) return NetSendAll(socket, bytes.data(), bytes.size(), kSendWaitMs, stop) == NetStatus::Ok;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        size_t n = std::min<size_t>(piece, bytes.size() - at);
        if (NetSendAll(socket, bytes.data() + at, n, kSendWaitMs, stop) != NetStatus::Ok) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

void StreamServer::RunStream(NetSocket socket) {
    auto stream = std::make_shared<Stream>();
    {
        std::lock_guard guard(lock_);
        do {
            // Takes the next number after the last one, skipping 0 and numbers in use; 65535 is
            // followed by 1.
            if (++lastCloseNumber_ == 0) lastCloseNumber_ = 1;
        } while (streams_.count(lastCloseNumber_));
        stream->closeNumber = lastCloseNumber_;
        streams_[stream->closeNumber] = stream;
    }
    ++c_->streamsOpen;
    c_->Say("stream %u opened", unsigned(stream->closeNumber));
    const SimFaults& f = c_->options.faults;
    NetStop stop{&c_->stopping, &stream->closeRequested};
    // One period covers a whole burst. With burst 3 and fps 15, the period is 200000 µs per three
    // frames, which keeps 15 frames a second.
    const auto period = std::chrono::microseconds(1000000LL * f.burst / c_->options.fps);
    auto next = Clock::now();
    std::vector<uint8_t> bytes;
    uint64_t sentOnLink = 0;
    const char* why = "stopped";
    while (!stop.Raised()) {
        bytes.clear();
        uint32_t silenceAfter = 0;
        bool drop = false;
        for (uint32_t i = 0; i < f.burst; ++i) {
            // framesSent is shared by all streams. With two streams open, the numbers alternate
            // between them, so a fault set for a frame number hits only the stream that draws it.
            uint32_t number = ++c_->framesSent;
            // A fault armed at run time hits a link that is up: never the first frame of a
            // connection, which a fault still waiting from before it would otherwise stack on.
            SimArmedFaults& armed = c_->armed;
            const bool up = sentOnLink > 0;
            ++sentOnLink;
            // A drop leaves the frames built earlier in this burst in bytes. They are still sent
            // before the connection ends.
            if (number == f.dropAt || (up && (Take(armed.drop, "drop") || armed.refuseDrop.exchange(false)))) {
                drop = true;
                break;
            }
            // The checks short-circuit: when a frame number already carries a fault from the
            // options, the matching armed fault is not taken and waits for a later frame.
            const FrameFaults faults{number == f.badMarkerAt || (up && Take(armed.badMarker, "bad-marker")),
                                     number == f.oversizeAt || (up && Take(armed.oversize, "oversize")),
                                     number == f.zeroLengthAt || (up && Take(armed.zeroLength, "zero-length"))};
            AppendFrame(number, stream->closeNumber, faults, &bytes);
            if (number == f.silenceAt) {
                silenceAfter = f.silenceSeconds;
                break;
            }
            // exchange(0) both reads and clears the armed silence, so it is taken once.
            if (uint32_t seconds = up ? armed.silenceSeconds.exchange(0) : 0) {
                c_->Fault("silence");
                silenceAfter = seconds;
                break;
            }
        }
        // A failed send while stop is raised is reported as "closed", since the stream's close
        // request or the camera stopping cut it.
        if (!bytes.empty() && !SendStreamBytes(socket, bytes, stop)) {
            why = stop.Raised() ? "closed" : "dropped by the viewer";
            break;
        }
        if (drop) {
            why = "dropped (fault)";
            break;
        }
        if (silenceAfter) {
            c_->Say("stream %u silent for %u s", unsigned(stream->closeNumber), silenceAfter);
            PauseUnless(stop, silenceAfter * 1000);
            // The schedule restarts after a silence, so no burst of late frames follows it.
            next = Clock::now();
        }
        next += period;
        auto now = Clock::now();
        // More than one second behind, the schedule restarts from now instead of sending the
        // missed bursts back to back.
        if (next < now - std::chrono::seconds(1)) next = now;  // fell far behind: do not rush
        while (!stop.Raised() && Clock::now() < next)
            std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), next - Clock::now()));
    }
    // A close request wins over any other reason, even when a send failed after it.
    if (stream->closeRequested) why = "closed by request";
    c_->Say("stream %u ended: %s", unsigned(stream->closeNumber), why);
    --c_->streamsOpen;
    std::lock_guard guard(lock_);
    streams_.erase(stream->closeNumber);
}

}  // namespace

// The server is returned unstarted; it listens only once Start succeeds.
std::unique_ptr<SimService> MakeStreamServer(SimContext* context) {
    return std::make_unique<StreamServer>(context);
}
