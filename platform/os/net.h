// IPv4 TCP and UDP sockets for the control's links, built on POSIX sockets.
//
// Plain routines over an int socket, so a worker can keep its socket in a local variable the
// way the link code always has, plus a small owner (NetSocketHolder) for code that prefers
// RAII. Every wait is bounded: routines that may block take a time-out and, where a worker
// calls them, a NetStop that abandons the wait soon (within ~50 ms) after a flag is raised.
// Nothing here raises SIGPIPE, and EINTR is retried inside.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

using NetSocket = int;
constexpr NetSocket kNetInvalidSocket = -1;

// Outcome of the routines that can wait or fail in more than one way.
enum class NetStatus : int {
    Ok = 0,
    TimedOut,     // the time-out ran out first
    Stopped,      // a stop flag was raised; the operation was abandoned
    Refused,      // the peer refused the connection (nothing listens on the port)
    Unreachable,  // no route, network or host down
    NotFound,     // name resolution: the name does not exist or has no IPv4 address
    Invalid,      // bad argument: invalid socket, null pointer, empty name
    Failed,       // any other system failure
};
// A short English word for the status, for messages. Can't fail.
const char* NetStatusText(NetStatus status);

// An IPv4 endpoint: address in network byte order (as in sockaddr_in), port in host order.
struct NetAddress {
    uint32_t address = 0;
    uint16_t port = 0;
};

// Up to two flags (either may be null) that end a wait when any is non-zero: a worker passes
// its control's stopping flag, the audio link also its audio-stop flag.
struct NetStop {
    const std::atomic<uint8_t>* first = nullptr;
    const std::atomic<uint8_t>* second = nullptr;
    bool Raised() const {
        return (first && first->load(std::memory_order_relaxed)) ||
               (second && second->load(std::memory_order_relaxed));
    }
};

// ---- Addresses and names ----

// Parses an IPv4 address in the forms inet_addr accepts ("a.b.c.d", and the shorter and hex
// forms) into network byte order. The whole text must be the address: no blanks, no rest.
// "255.255.255.255" is a valid address here. Returns false for anything else (names too).
bool NetParseDotted(const char* text, uint32_t* address);
// Writes the dotted form of a network-order address into out (at least 16 bytes). Can't fail.
void NetFormatDotted(uint32_t address, char* out, size_t size);

// Resolves host to its first IPv4 address, waiting at most timeoutMs and giving up as soon as
// stop is raised. A dotted address is parsed without any query. When officialName is not
// null it receives the resolver's canonical name (or host itself when there is none), cut to
// nameSize - 1 bytes and NUL-terminated. On Stopped or TimedOut the query may still run on
// in the background; its result is discarded.
// Returns Ok, NotFound, TimedOut, Stopped, Invalid (empty or null host) or Failed.
NetStatus NetResolve(const char* host, uint32_t timeoutMs, NetStop stop, uint32_t* address,
                     char* officialName = nullptr, size_t nameSize = 0);

// ---- Sockets ----

// A new blocking IPv4 TCP or UDP socket (close-on-exec); kNetInvalidSocket on failure.
NetSocket NetTcpSocket();
NetSocket NetUdpSocket();
// Closes *socket if it is valid and sets it to kNetInvalidSocket. Safe on invalid sockets.
void NetClose(NetSocket* socket);

enum class NetShutdownHow : int { Receive = 0, Send = 1, Both = 2 };
// Shuts down one or both directions; wakes a thread blocked on the socket. False on failure.
bool NetShutdown(NetSocket socket, NetShutdownHow how);

// Binds to address:port (address 0 = any; port 0 = any free port). Listen with backlog for
// TCP. False on failure.
bool NetBind(NetSocket socket, NetAddress local);
bool NetListen(NetSocket socket, int backlog);
// The local address the socket is bound to. False on failure.
bool NetLocalAddress(NetSocket socket, NetAddress* local);
// Sets SO_REUSEADDR so a server can bind again at once after a restart.
bool NetSetReuseAddress(NetSocket socket);

// Connects a TCP socket, waiting at most timeoutMs and giving up once stop is raised. The
// socket stays blocking for later calls. On failure the socket is left open (the caller owns
// it) but must not be connected again. Returns Ok, Refused, Unreachable, TimedOut, Stopped,
// Invalid or Failed.
NetStatus NetConnect(NetSocket socket, NetAddress remote, uint32_t timeoutMs, NetStop stop = {});

// Accepts one connection, waiting at most timeoutMs (0 = poll). Returns the new socket, or
// kNetInvalidSocket when none came in time or on failure; *peer gets its address if not null.
NetSocket NetAccept(NetSocket listener, uint32_t timeoutMs, NetAddress* peer = nullptr);

// One send: the count of bytes taken (at least 1 unless length is 0), or -1 on failure
// (connection reset or closed by the peer). Blocks while the send buffer is full.
long NetSend(NetSocket socket, const void* data, size_t length);
// Sends all bytes, waiting at most timeoutMs in total for the socket to take them and giving
// up once stop is raised. Returns Ok, TimedOut, Stopped, Invalid or Failed.
NetStatus NetSendAll(NetSocket socket, const void* data, size_t length, uint32_t timeoutMs,
                     NetStop stop = {});
// One receive: the count of bytes read, 0 at the end of the stream, -1 on failure. Blocks
// until data come; wait first with NetWaitReadable to bound it.
long NetRecv(NetSocket socket, void* buffer, size_t size);

// One datagram. sendto returns the count sent or -1; recvfrom the count received (a datagram
// larger than size is cut) or -1, with the sender in *from when not null. recvfrom blocks.
long NetSendTo(NetSocket socket, const void* data, size_t length, NetAddress to);
long NetRecvFrom(NetSocket socket, void* buffer, size_t size, NetAddress* from = nullptr);

// Waits until the socket is readable (data, end of stream or an error to collect) or
// writable, at most microseconds. 1 ready, 0 time-out, -1 failure (invalid socket).
int NetWaitReadable(NetSocket socket, uint64_t microseconds);
int NetWaitWritable(NetSocket socket, uint64_t microseconds);

// ---- Wakers: a wait that another thread can end at once ----

// An object a wait can watch besides its socket: signalled, it ends the wait at once and
// stays signalled until reset. Null from NetWakerCreate when no descriptor can be had.
struct NetWaker;
NetWaker* NetWakerCreate();
void NetWakerDestroy(NetWaker* waker);  // null does nothing
// Any thread. Can't fail.
void NetWakerSignal(NetWaker* waker);
void NetWakerReset(NetWaker* waker);
// Waits until the socket is readable, the waker is signalled or microseconds have passed,
// without waking in between. 1 readable, 2 woken, 0 time-out, -1 failure. A null waker or an
// invalid socket (kNetInvalidSocket: wait for the waker only) is allowed.
int NetWaitReadableOrWoken(NetSocket socket, NetWaker* waker, uint64_t microseconds);

// Owns one socket and closes it when it goes out of scope.
class NetSocketHolder {
public:
    NetSocketHolder() = default;
    explicit NetSocketHolder(NetSocket socket) : socket_(socket) {}
    ~NetSocketHolder() { NetClose(&socket_); }
    NetSocketHolder(NetSocketHolder&& other) noexcept : socket_(other.Release()) {}
    NetSocketHolder& operator=(NetSocketHolder&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    NetSocketHolder(const NetSocketHolder&) = delete;
    NetSocketHolder& operator=(const NetSocketHolder&) = delete;

    NetSocket Get() const { return socket_; }
    NetSocket* Address() { return &socket_; }
    bool Valid() const { return socket_ != kNetInvalidSocket; }
    NetSocket Release() {
        NetSocket s = socket_;
        socket_ = kNetInvalidSocket;
        return s;
    }
    void Reset(NetSocket socket = kNetInvalidSocket) {
        NetClose(&socket_);
        socket_ = socket;
    }

private:
    NetSocket socket_ = kNetInvalidSocket;
};
