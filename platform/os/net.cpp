/*
 * Implements the IPv4 socket layer declared in net.h over POSIX calls: the thin wrappers retry
 * EINTR and send with MSG_NOSIGNAL, while the routines that can wait bound every block. Bounded
 * waits go through PollSliced, which polls in slices of at most kStopSliceMs so that a raised
 * NetStop ends the wait within one slice; NetConnect, NetAccept and NetSendAll build on it with a
 * deadline. Name lookup hands getaddrinfo to a detached thread that shares a reference-counted
 * ResolveJob with the caller, who waits on its condition in the same slices. Wakers wrap a
 * non-blocking eventfd that NetWaitReadableOrWoken polls beside the socket.
 */
#include "platform/os/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

namespace {

// How often a wait looks at the stop flags.
constexpr uint32_t kStopSliceMs = 50;

using Clock = std::chrono::steady_clock;

// The address is already in network order and is copied as is; only the port is swapped with
// htons.
sockaddr_in ToSockaddr(NetAddress a) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(a.port);
    sin.sin_addr.s_addr = a.address;
    return sin;
}

// The inverse of ToSockaddr: the address stays in network order and the port comes back to host
// order.
NetAddress FromSockaddr(const sockaddr_in& sin) {
    return NetAddress{sin.sin_addr.s_addr, ntohs(sin.sin_port)};
}

// Milliseconds left until deadline, 0 when passed.
uint32_t MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A passed deadline gives a negative count, which is clamped to 0 so the unsigned result
    // cannot wrap to a huge wait.
    return left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
}

// poll() for events, at most timeoutMs, sliced so that stop is seen. 1 ready, 0 time-out,
// -1 failure, -2 stopped.
int PollSliced(NetSocket socket, short events, uint32_t timeoutMs, NetStop stop) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (stop.Raised()) return -2;
        uint32_t left = MsLeft(deadline);
        pollfd p{socket, events, 0};
        // Each round waits at most 50 ms, so a 120 ms time-out runs slices of 50, 50 and 20 ms,
        // with stop checked before each of them.
        int r = ::poll(&p, 1, static_cast<int>(std::min(left, kStopSliceMs)));
        if (r > 0) return 1;
        // EINTR falls through and, unless the time is out, simply starts another slice.
        if (r < 0 && errno != EINTR) return -1;
        // left is measured before the poll, so the round that saw 0 has already made one last
        // zero-length poll before the time-out is reported.
        if (left == 0) return 0;
    }
}

// ppoll keeps the full microsecond time-out instead of rounding to milliseconds; 2500000 µs splits
// into 2 s and 500000000 ns.
int PollMicroseconds(NetSocket socket, short events, uint64_t microseconds) {
    if (socket < 0) return -1;
    pollfd p{socket, events, 0};
    timespec ts{static_cast<time_t>(microseconds / 1000000),
                static_cast<long>((microseconds % 1000000) * 1000)};
    for (;;) {
        int r = ::ppoll(&p, 1, &ts, nullptr);
        // A closed descriptor is reported by poll as ready with POLLNVAL, so that case is turned
        // into a failure.
        if (r > 0) return (p.revents & POLLNVAL) ? -1 : 1;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// Only the errno values a caller can act on get their own status; every other value becomes
// Failed.
NetStatus StatusFromErrno(int error) {
    switch (error) {
        case ECONNREFUSED: return NetStatus::Refused;
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ENETDOWN:
        case EHOSTDOWN: return NetStatus::Unreachable;
        case ETIMEDOUT: return NetStatus::TimedOut;
        case EBADF:
        case ENOTSOCK:
        case EINVAL: return NetStatus::Invalid;
        default: return NetStatus::Failed;
    }
}

// One name query, shared by the waiting caller and the resolver thread so that either may
// finish last.
struct ResolveJob {
    std::mutex lock;
    std::condition_variable done;
    // finished, error, address and canonical are written by the resolver thread under lock; the
    // waiter reads them only once it has seen finished.
    bool finished = false;
    int error = 0;
    uint32_t address = 0;
    std::string canonical;
    // Set before the thread starts and only read afterwards, so it needs no lock.
    std::string host;
};

// The shared_ptr copy keeps the job alive even when the caller has already returned on stop or
// time-out.
void RunResolve(std::shared_ptr<ResolveJob> job) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    int error = ::getaddrinfo(job->host.c_str(), nullptr, &hints, &result);
    uint32_t address = 0;
    std::string canonical;
    if (error == 0) {
        // Only the first result is used; a success without an IPv4 address counts as a missing
        // name, so the caller reports NotFound.
        if (result && result->ai_addr && result->ai_family == AF_INET) {
            address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
            if (result->ai_canonname) canonical = result->ai_canonname;
        } else {
            error = EAI_NONAME;
        }
    }
    // Freed before the lock is taken, so the lock is held only while the result is published.
    if (result) ::freeaddrinfo(result);
    std::lock_guard guard(job->lock);
    job->error = error;
    job->address = address;
    job->canonical = std::move(canonical);
    job->finished = true;
    job->done.notify_all();
}

}  // namespace

const char* NetStatusText(NetStatus status) {
    switch (status) {
        case NetStatus::Ok: return "ok";
        case NetStatus::TimedOut: return "timed out";
        case NetStatus::Stopped: return "stopped";
        case NetStatus::Refused: return "refused";
        case NetStatus::Unreachable: return "unreachable";
        case NetStatus::NotFound: return "name not found";
        case NetStatus::Invalid: return "invalid argument";
        case NetStatus::Failed: return "failed";
    }
    // Reached only for a value outside the enum, such as one cast from an int.
    return "failed";
}

bool NetParseDotted(const char* text, uint32_t* address) {
    if (!text || !*text || !address) return false;
    // inet_aton stops at the first blank and ignores the rest; an address is the whole text.
    for (const char* p = text; *p; ++p)
        if (!((*p >= '0' && *p <= '9') || *p == '.' || *p == 'x' || *p == 'X' ||
              (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F')))
            return false;
    in_addr in{};
    if (::inet_aton(text, &in) == 0) return false;
    *address = in.s_addr;
    return true;
}

// The dotted text is built in a local buffer and then copied with snprintf, so out is cut and
// NUL-terminated when size is too small.
void NetFormatDotted(uint32_t address, char* out, size_t size) {
    if (!out || size == 0) return;
    in_addr in{};
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in, text, sizeof text);
    std::snprintf(out, size, "%s", text);
}

NetStatus NetResolve(const char* host, uint32_t timeoutMs, NetStop stop, uint32_t* address,
                     char* officialName, size_t nameSize) {
    if (!host || !*host || !address) return NetStatus::Invalid;
    // At most nameSize - 1 bytes are copied before the NUL: nameSize 4 and "camera" give "cam".
    auto setName = [&](const std::string& name) {
        if (!officialName || nameSize == 0) return;
        size_t n = std::min(name.size(), nameSize - 1);
        std::memcpy(officialName, name.data(), n);
        officialName[n] = '\0';
    };
    // A literal address needs no query; officialName then receives the text exactly as given.
    if (NetParseDotted(host, address)) {
        setName(host);
        return NetStatus::Ok;
    }
    // Checked before a thread is started, so a stop already raised costs no query.
    if (stop.Raised()) return NetStatus::Stopped;

    // getaddrinfo cannot be cancelled or bounded, so it runs on a thread of its own that
    // the caller may abandon; the job outlives whichever side finishes last.
    auto job = std::make_shared<ResolveJob>();
    job->host = host;
    try {
        // std::thread throws when no thread can be made, which is reported as Failed rather than
        // waited on.
        std::thread(RunResolve, job).detach();
    } catch (...) {
        return NetStatus::Failed;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The job's lock is held between checks; wait_until releases it while sleeping so the resolver
    // can publish its result.
    std::unique_lock guard(job->lock);
    while (!job->finished) {
        if (stop.Raised()) return NetStatus::Stopped;
        if (Clock::now() >= deadline) return NetStatus::TimedOut;
        // Wakes at least every 50 ms to look at stop, but never later than the deadline.
        auto slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(kStopSliceMs));
        job->done.wait_until(guard, slice);
    }
    // getaddrinfo's codes are sorted into a missing name, a temporary failure reported as
    // TimedOut, and anything else.
    switch (job->error) {
        case 0: break;
        case EAI_NONAME:
        case EAI_NODATA:
        case EAI_ADDRFAMILY:
        case EAI_FAIL: return NetStatus::NotFound;
        case EAI_AGAIN: return NetStatus::TimedOut;
        default: return NetStatus::Failed;
    }
    *address = job->address;
    // Without a canonical name from the resolver, officialName gets the host as the caller gave
    // it.
    setName(job->canonical.empty() ? job->host : job->canonical);
    return NetStatus::Ok;
}

NetSocket NetTcpSocket() {
    // SOCK_CLOEXEC keeps the descriptor from being inherited by programs started through exec.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return s < 0 ? kNetInvalidSocket : s;
}

NetSocket NetUdpSocket() {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return s < 0 ? kNetInvalidSocket : s;
}

void NetClose(NetSocket* socket) {
    if (!socket || *socket == kNetInvalidSocket) return;
    ::close(*socket);  // not retried on EINTR: the descriptor is gone either way on Linux
    *socket = kNetInvalidSocket;
}

bool NetShutdown(NetSocket socket, NetShutdownHow how) {
    // Maps the enum onto shutdown's constants; any value other than Receive or Send shuts both
    // directions.
    int h = how == NetShutdownHow::Receive ? SHUT_RD : how == NetShutdownHow::Send ? SHUT_WR : SHUT_RDWR;
    return socket >= 0 && ::shutdown(socket, h) == 0;
}

bool NetBind(NetSocket socket, NetAddress local) {
    sockaddr_in sin = ToSockaddr(local);
    return socket >= 0 && ::bind(socket, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
}

bool NetListen(NetSocket socket, int backlog) { return socket >= 0 && ::listen(socket, backlog) == 0; }

bool NetLocalAddress(NetSocket socket, NetAddress* local) {
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    // Returns false for an invalid socket, a null output or a getsockname failure, leaving *local
    // untouched.
    if (socket < 0 || !local || ::getsockname(socket, reinterpret_cast<sockaddr*>(&sin), &len) != 0)
        return false;
    *local = FromSockaddr(sin);
    return true;
}

bool NetSetReuseAddress(NetSocket socket) {
    int on = 1;
    return socket >= 0 && ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

NetStatus NetConnect(NetSocket socket, NetAddress remote, uint32_t timeoutMs, NetStop stop) {
    if (socket < 0) return NetStatus::Invalid;
    if (stop.Raised()) return NetStatus::Stopped;
    // The saved flags let the final F_SETFL put the socket back in blocking mode whatever the
    // outcome.
    int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0) return StatusFromErrno(errno);
    // Non-blocking for the handshake only, so the wait can be bounded and abandoned.
    if (::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) return NetStatus::Failed;
    sockaddr_in sin = ToSockaddr(remote);
    NetStatus status = NetStatus::Ok;
    int r;
    do r = ::connect(socket, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        // A failure other than EINPROGRESS came at once, such as a refusal on the local host, and
        // is mapped directly.
        if (errno != EINPROGRESS) {
            status = StatusFromErrno(errno);
        } else {
            // The socket becomes writable when the handshake ends either way; SO_ERROR then tells
            // success from failure.
            int w = PollSliced(socket, POLLOUT, timeoutMs, stop);
            if (w == 0) status = NetStatus::TimedOut;
            else if (w == -2) status = NetStatus::Stopped;
            else if (w < 0) status = NetStatus::Failed;
            else {
                int error = 0;
                socklen_t len = sizeof error;
                // If SO_ERROR cannot be read, that call's errno stands in as the connection error.
                if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
                if (error != 0) status = StatusFromErrno(error);
            }
        }
    }
    ::fcntl(socket, F_SETFL, flags);
    return status;
}

NetSocket NetAccept(NetSocket listener, uint32_t timeoutMs, NetAddress* peer) {
    if (listener < 0) return kNetInvalidSocket;
    // An empty NetStop is passed, so only the time-out ends the wait; a time-out and a poll
    // failure both give kNetInvalidSocket.
    if (PollSliced(listener, POLLIN, timeoutMs, {}) != 1) return kNetInvalidSocket;
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    int s;
    // accept4 sets close-on-exec on the new socket in the same call.
    do s = ::accept4(listener, reinterpret_cast<sockaddr*>(&sin), &len, SOCK_CLOEXEC);
    while (s < 0 && errno == EINTR);
    if (s < 0) return kNetInvalidSocket;
    if (peer) *peer = FromSockaddr(sin);
    return s;
}

// MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of SIGPIPE.
long NetSend(NetSocket socket, const void* data, size_t length) {
    if (socket < 0) return -1;
    ssize_t r;
    do r = ::send(socket, data, length, MSG_NOSIGNAL);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : static_cast<long>(r);
}

NetStatus NetSendAll(NetSocket socket, const void* data, size_t length, uint32_t timeoutMs,
                     NetStop stop) {
    if (socket < 0 || (!data && length)) return NetStatus::Invalid;
    // One deadline covers all the bytes: each round polls for the time still left, then sends what
    // the socket takes without blocking, so a partial send only advances p.
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        int w = PollSliced(socket, POLLOUT, MsLeft(deadline), stop);
        if (w == 0) return NetStatus::TimedOut;
        if (w == -2) return NetStatus::Stopped;
        if (w < 0) return NetStatus::Failed;
        ssize_t r = ::send(socket, p, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r < 0) {
            // EAGAIN after POLLOUT means the buffer filled up meanwhile, so the loop polls again.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            // Errors are folded into Invalid or Failed, the only failure statuses this routine
            // returns besides the waits.
            return StatusFromErrno(errno) == NetStatus::Invalid ? NetStatus::Invalid : NetStatus::Failed;
        }
        if (r == 0) return NetStatus::Failed;
        p += r;
        length -= static_cast<size_t>(r);
    }
    return NetStatus::Ok;
}

long NetRecv(NetSocket socket, void* buffer, size_t size) {
    if (socket < 0) return -1;
    ssize_t r;
    do r = ::recv(socket, buffer, size, 0);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : static_cast<long>(r);
}

long NetSendTo(NetSocket socket, const void* data, size_t length, NetAddress to) {
    if (socket < 0) return -1;
    sockaddr_in sin = ToSockaddr(to);
    ssize_t r;
    do r = ::sendto(socket, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : static_cast<long>(r);
}

long NetRecvFrom(NetSocket socket, void* buffer, size_t size, NetAddress* from) {
    if (socket < 0) return -1;
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    ssize_t r;
    do r = ::recvfrom(socket, buffer, size, 0, reinterpret_cast<sockaddr*>(&sin), &len);
    while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    // *from is written only when a datagram was received.
    if (from) *from = FromSockaddr(sin);
    return static_cast<long>(r);
}

int NetWaitReadable(NetSocket socket, uint64_t microseconds) {
    return PollMicroseconds(socket, POLLIN, microseconds);
}

int NetWaitWritable(NetSocket socket, uint64_t microseconds) {
    return PollMicroseconds(socket, POLLOUT, microseconds);
}

struct NetWaker {
    // An eventfd whose counter is non-zero while the waker is signalled.
    int fd;
};

NetWaker* NetWakerCreate() {
    // Non-blocking, so a reset of an unsignalled waker returns at once instead of blocking.
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return nullptr;
    auto* waker = new (std::nothrow) NetWaker{fd};
    // When the allocation fails the descriptor is closed, so nothing is left open.
    if (!waker) ::close(fd);
    return waker;
}

void NetWakerDestroy(NetWaker* waker) {
    if (!waker) return;
    ::close(waker->fd);
    delete waker;
}

void NetWakerSignal(NetWaker* waker) {
    if (!waker) return;
    const uint64_t one = 1;
    // The counter only needs to be non-zero; a full counter (EAGAIN) is signalled already.
    ssize_t ignored = ::write(waker->fd, &one, sizeof one);
    (void)ignored;
}

void NetWakerReset(NetWaker* waker) {
    if (!waker) return;
    uint64_t value = 0;
    // One read of an eventfd returns the whole counter and sets it to 0, so one reset clears any
    // number of signals; on an unsignalled waker it fails with EAGAIN, which is ignored.
    ssize_t ignored = ::read(waker->fd, &value, sizeof value);
    (void)ignored;
}

int NetWaitReadableOrWoken(NetSocket socket, NetWaker* waker, uint64_t microseconds) {
    // A descriptor of -1 is skipped by poll, so a null waker or kNetInvalidSocket simply leaves
    // that entry without events.
    pollfd p[2] = {{socket, POLLIN, 0}, {waker ? waker->fd : -1, POLLIN, 0}};
    // Capped at a day: longer waits are not needed and the deadline arithmetic stays small.
    const auto deadline = Clock::now() + std::chrono::microseconds(std::min<uint64_t>(microseconds, 86400000000ull));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        // Rounded up to whole milliseconds so the wait never ends early: 1500 µs left waits 2 ms.
        const int waitMs = left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
        int r = ::poll(p, 2, waitMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        // The waker is looked at first, so when both are ready the result is 2.
        if (p[1].revents & POLLIN) return 2;
        // Any event on the socket, error or hang-up included, counts as readable; POLLNVAL marks a
        // closed descriptor.
        if (socket != kNetInvalidSocket && p[0].revents) return (p[0].revents & POLLNVAL) ? -1 : 1;
        // A zero-length poll that found nothing means the deadline has passed.
        if (waitMs == 0) return 0;
    }
}
