#include "bridge/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/bridge_log.h"
#include "bridge/client_share.h"
#include "bridge/routes.h"
#include "platform/os/sync.h"

namespace {
struct MhdStream;

// One connection as the sweeper keeps it, from its accepting to its closing.
struct ConnectionRecord {
    int fd = -1;
    std::string peer;
    uint32_t address = 0;  // the client's IPv4 address (network order), 0 for another kind
    // A request is being read (its header, then any body) since this tick: the whole request
    // has --timeout to arrive, however its bytes trickle in.
    std::atomic<bool> reading{true};
    std::atomic<uint32_t> since{0};
};
}

struct HttpServer {
    Bridge* bridge = nullptr;
    MHD_Daemon* daemon = nullptr;
    uint16_t port = 0;
    ClientShare share;  // the streaming places, per camera
    std::mutex streamsLock;
    std::vector<MhdStream*> streams;  // [streamsLock] every stream being served
    // [connectionsLock] every open connection. A connection leaves the list before MHD closes
    // its socket, so a descriptor in it is never one that was reused.
    std::mutex connectionsLock;
    std::vector<ConnectionRecord*> connections;
    // The sweeper: looks after what MHD does not watch (a sleeping stream's client leaving).
    std::thread sweeper;
    std::mutex sweepLock;
    std::condition_variable sweepWake;
    bool sweepStop = false;  // [sweepLock]
};

namespace {

constexpr size_t kStreamBlockSize = 32768;
constexpr int kSendBufferBytes = 65536;  // bounds what a slow client has queued in the kernel
// The request header may be this long (request line and header lines); longer gets 431.
// MHD's own bound comes from its memory per connection, and just below that bound it closes
// the connection unanswered (a 32,500-byte header line with 32 KB). With 64 KB, headers from
// 16 KB up to about 64 KB get the bridge's 431; beyond, MHD's own 431.
constexpr size_t kHeaderLimit = 16 * 1024;
constexpr size_t kConnectionMemory = 64 * 1024;
constexpr size_t kBodyLimit = 4096;  // POST bodies are not read; more than this gets 413
// Camera commands running at once for one camera: a camera that does not answer holds its
// own commands only, never another camera's.
constexpr int kCommandLimitPerCamera = 8;
constexpr int kExtraConnections = 64;  // above the stream cap: short requests and 503 answers

// What a request carries between the handler's calls.
struct RequestContext {
    bool seen = false;
    size_t body = 0;
    bool commandStarted = false;
    std::atomic<bool> commandDone{false};
    RouteReply commandReply;
};

struct MhdStream {
    StreamClient client;
    AdjustedStream* adjusted = nullptr;  // watched while the client lasts
    MHD_Connection* connection = nullptr;
    HttpServer* server = nullptr;
    Bridge* bridge = nullptr;
    std::string peer;
    int fd = -1;       // the connection's socket, for the sweeper's look at a sleeping stream
    int camera = -1;   // its place in the share (the feed's index, -1 for /events)
    std::atomic<bool> departed{false};  // the client hung up while the stream slept
};

// How often the sweeper looks: well within the shortest --timeout (1 s).
constexpr uint32_t kSweepMs = 250;

ConnectionRecord* RecordOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<ConnectionRecord*>(info->socket_context) : nullptr;
}

std::string Peer(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    char text[64] = "?";
    if (info && info->client_addr && info->client_addr->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(info->client_addr);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        std::snprintf(text + std::strlen(text), sizeof text - std::strlen(text), ":%u", ntohs(in->sin_port));
    }
    return text;
}

const char* StreamName(StreamKind kind) {
    switch (kind) {
    case StreamKind::Mjpeg: return "stream.mjpg";
    case StreamKind::Wav: return "audio.wav";
    case StreamKind::Events: return "events";
    }
    return "?";
}

void SuspendStream(StreamWaiter* waiter) {
    MHD_suspend_connection(static_cast<MhdStream*>(waiter->context)->connection);
}

void WakeStream(StreamWaiter* waiter) {
    MHD_resume_connection(static_cast<MhdStream*>(waiter->context)->connection);
}

ssize_t ReadStream(void* cls, uint64_t, char* buffer, size_t size) {
    auto* s = static_cast<MhdStream*>(cls);
    if (s->departed.load()) return MHD_CONTENT_READER_END_WITH_ERROR;
    const long n = StreamClientFill(&s->client, reinterpret_cast<uint8_t*>(buffer), size, SuspendStream);
    if (n < 0) return MHD_CONTENT_READER_END_WITH_ERROR;
    return n;  // 0 only after the connection was suspended
}

// Runs when MHD lets go of the stream's response: the client is gone. A sleeping client is
// never freed (MHD keeps suspended connections), so the client is in no feed list here.
void FreeStream(void* cls) {
    auto* s = static_cast<MhdStream*>(cls);
    {
        std::lock_guard lock(s->server->streamsLock);
        auto& list = s->server->streams;
        list.erase(std::remove(list.begin(), list.end(), s), list.end());
    }
    CameraFeed* feed = s->client.feed;
    const int viewers = feed ? feed->viewers.fetch_sub(1) - 1 : 0;
    if (s->adjusted) AdjustedStreamUnwatch(s->adjusted);
    ClientShareGive(&s->server->share, s->camera);
    s->bridge->streams.fetch_sub(1);
    BridgeLog("client %s left %s (%s)%s: %llu sent, %llu skipped; %d viewers", s->peer.c_str(),
              feed ? feed->name.c_str() : "the bridge", StreamName(s->client.kind),
              s->departed ? " while waiting" : "", static_cast<unsigned long long>(s->client.sent), static_cast<unsigned long long>(s->client.skipped),
              viewers);
    delete s;
}

MHD_Result Queue(MHD_Connection* connection, MHD_Response* response, int status) {
    if (!response) return MHD_NO;
    MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result Answer(MHD_Connection* connection, const RouteReply& r, bool close) {
    MHD_Response* response =
        MHD_create_response_from_buffer(r.body.size(), const_cast<char*>(r.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, r.contentType.c_str());
    for (const auto& [name, value] : r.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
    if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    return Queue(connection, response, r.status);
}

MHD_Result AnswerError(MHD_Connection* connection, int status, const char* message, const char* retryAfter) {
    RouteReply r;
    r.status = status;
    r.body = std::string("{\"error\": \"") + message + "\"}\n";
    if (retryAfter) r.headers.emplace_back("Retry-After", retryAfter);
    return Answer(connection, r, true);
}

int FeedIndex(const Bridge* bridge, const CameraFeed* feed) {
    for (size_t i = 0; i < bridge->feeds.size(); ++i)
        if (bridge->feeds[i].get() == feed) return static_cast<int>(i);
    return -1;
}

MHD_Result StartStream(HttpServer* server, MHD_Connection* connection, const RouteReply& r) {
    Bridge* bridge = server->bridge;
    const int camera = FeedIndex(bridge, r.streamFeed);
    if (!ClientShareTake(&server->share, camera)) {
        BridgeLog("client %s refused: no streaming place left for %s (%d streaming clients)", Peer(connection).c_str(),
                  r.streamFeed ? r.streamFeed->name.c_str() : "the bridge", bridge->streams.load());
        return AnswerError(connection, 503, "too many clients; try again later", "5");
    }
    bridge->streams.fetch_add(1);
    auto* s = new (std::nothrow) MhdStream;
    if (!s) {
        ClientShareGive(&server->share, camera);
        bridge->streams.fetch_sub(1);
        return MHD_NO;
    }
    s->camera = camera;
    s->server = server;
    s->client.kind = r.streamKind;
    s->client.feed = r.streamFeed;
    s->client.events = bridge->events.get();
    if (r.streamAdjusted) {
        AdjustedStream* adjusted = BridgeAdjusted(bridge, r.streamFeed);
        if (!adjusted || !AdjustedStreamWatch(adjusted)) {
            ClientShareGive(&server->share, camera);
            bridge->streams.fetch_sub(1);
            delete s;
            return AnswerError(connection, 503, "the adjusted stream cannot be made now", "5");
        }
        s->adjusted = adjusted;
        s->client.channel = &adjusted->channel;
    }
    s->client.waiter.wake = WakeStream;
    s->client.waiter.context = s;
    s->connection = connection;
    s->bridge = bridge;
    s->peer = Peer(connection);
    MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kStreamBlockSize, ReadStream, s, FreeStream);
    if (!response) {
        ClientShareGive(&server->share, camera);
        bridge->streams.fetch_sub(1);
        if (s->adjusted) AdjustedStreamUnwatch(s->adjusted);
        delete s;
        return MHD_NO;
    }
    const int viewers = r.streamFeed ? r.streamFeed->viewers.fetch_add(1) + 1 : 0;
    // From here FreeStream owns s, whatever happens to the response.
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, r.contentType.c_str());
    for (const auto& [name, value] : r.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
    if (const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
        int bytes = kSendBufferBytes;
        setsockopt(fd->connect_fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        s->fd = fd->connect_fd;
    }
    {
        std::lock_guard lock(server->streamsLock);
        server->streams.push_back(s);
    }
    BridgeLog("client %s joined %s (%s); %d viewers", s->peer.c_str(),
              r.streamFeed ? r.streamFeed->name.c_str() : "the bridge", StreamName(r.streamKind), viewers);
    return Queue(connection, response, 200);
}

ssize_t NoBody(void*, uint64_t, char*, size_t) { return MHD_CONTENT_READER_END_OF_STREAM; }

// HEAD of a stream: the stream's status and headers, and no stream (no viewer, no data). Not
// chunked: the HTTP library ends a chunked answer with its last chunk even for HEAD, a body
// that a client reads as the start of its next answer. It closes the connection instead.
MHD_Result AnswerStreamHead(MHD_Connection* connection, const RouteReply& r) {
    MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 1024, NoBody, nullptr, nullptr);
    if (!response) return MHD_NO;
    MHD_set_response_options(response, MHD_RF_HTTP_1_0_COMPATIBLE_STRICT, MHD_RO_END);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, r.contentType.c_str());
    for (const auto& [name, value] : r.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
    return Queue(connection, response, r.status);
}

// A camera command on its own thread: the connection sleeps until it is done.
MHD_Result StartCommand(HttpServer* server, MHD_Connection* connection, RequestContext* context, RouteReply r) {
    Bridge* bridge = server->bridge;
    CameraFeed* feed = r.commandFeed;
    if (feed->commands.fetch_add(1) >= kCommandLimitPerCamera) {
        feed->commands.fetch_sub(1);
        return AnswerError(connection, 503, "too many commands to this camera at once; try again", "1");
    }
    bridge->commands.fetch_add(1);
    context->commandStarted = true;
    MHD_suspend_connection(connection);
    try {
        std::thread([bridge, feed, connection, context, command = std::move(r.command)] {
            context->commandReply = command();
            context->commandDone = true;
            MHD_resume_connection(connection);
            feed->commands.fetch_sub(1);
            bridge->commands.fetch_sub(1);  // last: the server may be freed once this is 0
        }).detach();
    } catch (...) {
        context->commandReply.status = 503;
        context->commandReply.body = "{\"error\": \"no thread for the command\"}\n";
        context->commandDone = true;
        MHD_resume_connection(connection);
        feed->commands.fetch_sub(1);
        bridge->commands.fetch_sub(1);
    }
    return MHD_YES;
}

// What Unescape makes of %2F: a byte that no route holds, so that an escaped '/' never
// splits a path ("/cam/door%2fframe.jpg" is no camera's frame). Query values take it back.
constexpr char kEscapedSlash = '\x01';

std::string Lookup(MHD_Connection* connection, MHD_ValueKind kind, const char* key, bool* present) {
    const char* value = MHD_lookup_connection_value(connection, kind, key);
    if (present) *present = value != nullptr;
    std::string text = value ? value : "";
    if (kind == MHD_GET_ARGUMENT_KIND) std::replace(text.begin(), text.end(), kEscapedSlash, '/');
    return text;
}

MHD_Result AddHeaderLength(void* cls, MHD_ValueKind, const char* key, const char* value) {
    *static_cast<size_t*>(cls) += std::strlen(key) + (value ? std::strlen(value) : 0) + 4;  // ": " and CRLF
    return MHD_YES;
}

size_t HeaderLength(MHD_Connection* connection, const char* method, const char* url) {
    size_t length = std::strlen(method) + std::strlen(url) + 12;  // " HTTP/1.1" and CRLF
    MHD_get_connection_values(connection, MHD_HEADER_KIND, AddHeaderLength, &length);
    return length;
}

MHD_Result HandleRequest(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                         const char*, size_t* uploadSize, void** contextField) {
    auto* server = static_cast<HttpServer*>(cls);
    auto* context = static_cast<RequestContext*>(*contextField);
    if (!context) {
        // The first call only sees the headers: answering now would make MHD close the connection.
        context = new (std::nothrow) RequestContext;
        if (!context) return MHD_NO;
        *contextField = context;
        // The query is counted with the path only as MHD left it (the path); a long query
        // is bounded by MHD's memory all the same.
        if (HeaderLength(connection, method, url) > kHeaderLimit)
            return AnswerError(connection, 431, "request header too large", nullptr);
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        context->body += *uploadSize;
        *uploadSize = 0;
        return MHD_YES;
    }
    if (context->commandStarted) {
        if (!context->commandDone) return MHD_YES;  // not reached: resumed only when done
        return Answer(connection, context->commandReply, false);
    }
    if (context->body > kBodyLimit) return AnswerError(connection, 413, "request body too large", nullptr);

    // The whole request is in: from here its answer is MHD's or a camera's to time.
    if (ConnectionRecord* record = RecordOf(connection)) record->reading = false;
    RouteRequest q;
    q.method = method;
    q.path = url;
    q.authorization = Lookup(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION, nullptr);
    q.token = Lookup(connection, MHD_GET_ARGUMENT_KIND, "token", nullptr);
    q.origin = Lookup(connection, MHD_HEADER_KIND, "Origin", nullptr);
    q.host = Lookup(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST, nullptr);
    q.level = Lookup(connection, MHD_GET_ARGUMENT_KIND, "level", &q.hasLevel);
    q.reset = Lookup(connection, MHD_GET_ARGUMENT_KIND, "reset", &q.hasReset);
    q.adjust = Lookup(connection, MHD_GET_ARGUMENT_KIND, "adjust", &q.hasAdjust);
    q.stale = Lookup(connection, MHD_GET_ARGUMENT_KIND, "stale", &q.hasStale);
    RouteReply r = RouteHandle(server->bridge, q);
    if (r.status == 401) BridgeLog("client %s: %s %s refused: no valid token", Peer(connection).c_str(), method, url);
    if (r.command) return StartCommand(server, connection, context, std::move(r));
    if (r.streamFeed || r.streamKind == StreamKind::Events) {
        if (std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0) {
            // HEAD answers as GET would: a bridge without an adjusted stream for the camera says so.
            if (r.streamAdjusted && !BridgeAdjusted(server->bridge, r.streamFeed))
                return AnswerError(connection, 503, "the adjusted stream cannot be made now", "5");
            return AnswerStreamHead(connection, r);
        }
        return StartStream(server, connection, r);
    }
    return Answer(connection, r, false);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoding of paths and query values in place, except for escapes of control bytes,
// which stay as written: a decoded NUL would cut "/cam/x/frame.jpg%00junk" to a route. %2F
// becomes kEscapedSlash (see there).
size_t Unescape(void*, MHD_Connection*, char* text) {
    char* out = text;
    for (const char* in = text; *in; ++in) {
        if (in[0] == '%' && HexDigit(in[1]) >= 0 && HexDigit(in[2]) >= 0) {
            const int value = HexDigit(in[1]) * 16 + HexDigit(in[2]);
            if (value >= 0x20 && value != 0x7F) {
                *out++ = value == '/' ? kEscapedSlash : static_cast<char>(value);
                in += 2;
                continue;
            }
        }
        *out++ = *in;
    }
    *out = '\0';
    return static_cast<size_t>(out - text);
}

void RequestCompleted(void*, MHD_Connection* connection, void** contextField, MHD_RequestTerminationCode) {
    delete static_cast<RequestContext*>(*contextField);
    *contextField = nullptr;
    // A connection kept open waits for its next request, which has its own deadline.
    if (ConnectionRecord* record = RecordOf(connection)) {
        record->since = GetTickCount();
        record->reading = true;
    }
}

// One address may have only so many connections that have not yet sent a whole request
// (idle, trickling, or kept open for a next one): past that, a new connection of that address
// pushes out its oldest such one, so a crowd of silent connections never keeps that address's
// (or any other's) next request out. [connectionsLock]
void EvictIdleOfAddress(HttpServer* server, uint32_t address) {
    if (address == 0) return;
    const size_t share = (static_cast<size_t>(server->bridge->options.maxClients) + kExtraConnections) / 8;
    size_t reading = 0;
    ConnectionRecord* oldest = nullptr;
    const uint32_t now = GetTickCount();
    for (ConnectionRecord* r : server->connections) {
        if (r->address != address || !r->reading.load() || r->fd < 0) continue;
        ++reading;
        if (!oldest || now - r->since.load() > now - oldest->since.load()) oldest = r;
    }
    if (reading < std::max<size_t>(share, 1) || !oldest) return;
    oldest->reading = false;
    shutdown(oldest->fd, SHUT_RDWR);
}

void ConnectionNotified(void* cls, MHD_Connection* connection, void** socketContext,
                        MHD_ConnectionNotificationCode code) {
    auto* server = static_cast<HttpServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* record = new (std::nothrow) ConnectionRecord;
        if (!record) return;  // this one goes unwatched: MHD's own idle timeout still ends it
        const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        record->fd = fd ? fd->connect_fd : -1;
        record->peer = Peer(connection);
        record->since = GetTickCount();
        const MHD_ConnectionInfo* client = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        if (client && client->client_addr && client->client_addr->sa_family == AF_INET)
            record->address = reinterpret_cast<const sockaddr_in*>(client->client_addr)->sin_addr.s_addr;
        try {
            std::lock_guard lock(server->connectionsLock);
            EvictIdleOfAddress(server, record->address);
            server->connections.push_back(record);
        } catch (...) {
            delete record;
            return;
        }
        *socketContext = record;
    } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        auto* record = static_cast<ConnectionRecord*>(*socketContext);
        if (!record) return;
        {
            std::lock_guard lock(server->connectionsLock);
            auto& list = server->connections;
            list.erase(std::remove(list.begin(), list.end(), record), list.end());
        }
        delete record;
        *socketContext = nullptr;
    }
}

// MHD's timeout starts again with every byte, so a client sending one byte now and then
// would hold its connection for ever, and a few hundred such could hold them all. A request
// whose header (and body) has not all come within --timeout of its first wait is cut off:
// the socket is shut, and MHD, seeing it end, closes the connection.
void SweepSlowRequests(HttpServer* server) {
    const uint32_t now = GetTickCount();
    const uint32_t deadlineMs = static_cast<uint32_t>(server->bridge->options.timeoutSeconds) * 1000u;
    int cut = 0;
    std::string firstPeer;
    {
        std::lock_guard lock(server->connectionsLock);
        for (ConnectionRecord* record : server->connections) {
            if (!record->reading.load() || now - record->since.load() < deadlineMs || record->fd < 0) continue;
            record->reading = false;
            shutdown(record->fd, SHUT_RDWR);
            if (cut++ == 0) firstPeer = record->peer;
        }
    }
    if (cut > 0)
        BridgeLog("client %s%s: request not complete within %d s; closed", firstPeer.c_str(),
                  cut > 1 ? (" and " + std::to_string(cut - 1) + " more").c_str() : "",
                  server->bridge->options.timeoutSeconds);
}

// A sleeping stream is out of MHD's sight: neither its timeout nor a hang-up ends it, so a
// client that left a camera that sends nothing would keep its place for as long as the
// camera stays silent. The sweeper looks at the sockets of the streams and ends those whose
// client hung up (the end of its sending side: a client that streams sends nothing more, so
// that end is its leaving, as web servers take it) while they sleep.
void SweepStreams(HttpServer* server) {
    std::vector<MhdStream*> leaving;
    {
        std::lock_guard lock(server->streamsLock);
        std::vector<pollfd> fds;
        fds.reserve(server->streams.size());
        for (MhdStream* s : server->streams) fds.push_back({s->fd, POLLRDHUP, 0});
        if (fds.empty() || poll(fds.data(), fds.size(), 0) <= 0) return;
        for (size_t i = 0; i < fds.size(); ++i) {
            MhdStream* s = server->streams[i];
            if (!(fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) || s->departed.load()) continue;
            // Only a sleeping stream is ours to wake; an awake one MHD ends itself (a failed
            // send, its timeout). Once taken out of its feed's list, nothing else wakes it, so
            // it stays suspended, and allocated, until resumed below.
            if (StreamClientCancelWait(&s->client)) {
                s->departed = true;
                leaving.push_back(s);
            }
        }
    }
    for (MhdStream* s : leaving) MHD_resume_connection(s->connection);
}

void Sweeper(HttpServer* server) {
    std::unique_lock lock(server->sweepLock);
    while (!server->sweepStop) {
        server->sweepWake.wait_for(lock, std::chrono::milliseconds(kSweepMs));
        if (server->sweepStop) break;
        lock.unlock();
        SweepStreams(server);
        SweepSlowRequests(server);
        BridgeLogFlush();
        lock.lock();
    }
}

bool StartSweeper(HttpServer* server) {
    try {
        server->sweeper = std::thread(Sweeper, server);
        return true;
    } catch (...) {
        return false;
    }
}

void StopSweeper(HttpServer* server) {
    {
        std::lock_guard lock(server->sweepLock);
        server->sweepStop = true;
    }
    server->sweepWake.notify_all();
    if (server->sweeper.joinable()) server->sweeper.join();
}

// The daemon of a server: listening on address, or on nothing when address is null (its
// connections are then handed over by HttpServerExchange). Every other setting is the same.
MHD_Daemon* StartDaemon(HttpServer* server, const sockaddr_in* address) {
    Bridge* bridge = server->bridge;
    ClientShareInit(&server->share, bridge->options.maxClients, static_cast<int>(bridge->feeds.size()));
    const unsigned limit = static_cast<unsigned>(bridge->options.maxClients + kExtraConnections);
    MHD_OptionItem where[] = {{address ? MHD_OPTION_SOCK_ADDR : MHD_OPTION_END, 0, const_cast<sockaddr_in*>(address)},
                              {MHD_OPTION_END, 0, nullptr}};
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                           (address ? 0 : MHD_USE_NO_LISTEN_SOCKET);
    return MHD_start_daemon(
        flags, 0, nullptr, nullptr, HandleRequest, server, MHD_OPTION_ARRAY, where, MHD_OPTION_CONNECTION_LIMIT, limit,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(bridge->options.timeoutSeconds),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, std::max(1u, limit / 2), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        kConnectionMemory, MHD_OPTION_NOTIFY_COMPLETED, RequestCompleted, nullptr, MHD_OPTION_NOTIFY_CONNECTION,
        ConnectionNotified, server, MHD_OPTION_UNESCAPE_CALLBACK, Unescape, nullptr, MHD_OPTION_END);
}

}  // namespace

HttpServer* HttpServerStart(Bridge* bridge, std::string* error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(bridge->options.port);
    if (inet_pton(AF_INET, bridge->options.listenAddress.c_str(), &address.sin_addr) != 1) {
        *error = "not an IPv4 address: " + bridge->options.listenAddress;
        return nullptr;
    }
    auto* server = new HttpServer;
    server->bridge = bridge;
    server->daemon = StartDaemon(server, &address);
    if (!server->daemon) {
        *error = "cannot listen on " + bridge->options.listenAddress + ":" + std::to_string(bridge->options.port);
        delete server;
        return nullptr;
    }
    if (!StartSweeper(server)) {
        *error = "no thread for the server";
        MHD_stop_daemon(server->daemon);
        delete server;
        return nullptr;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(server->daemon, MHD_DAEMON_INFO_BIND_PORT);
    server->port = info ? info->port : bridge->options.port;
    return server;
}

HttpServer* HttpServerStartUnlistened(Bridge* bridge, std::string* error) {
    auto* server = new HttpServer;
    server->bridge = bridge;
    server->daemon = StartDaemon(server, nullptr);
    if (!server->daemon) {
        *error = "cannot start the server";
        delete server;
        return nullptr;
    }
    if (!StartSweeper(server)) {
        *error = "no thread for the server";
        MHD_stop_daemon(server->daemon);
        delete server;
        return nullptr;
    }
    return server;
}

std::string HttpServerExchange(HttpServer* server, const std::string& request, uint32_t waitMs, size_t maxReply,
                               bool* closed) {
    *closed = false;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
    sockaddr_un self{};
    socklen_t length = sizeof self;
    if (getsockname(pair[0], reinterpret_cast<sockaddr*>(&self), &length) != 0) length = sizeof(sa_family_t);
    self.sun_family = AF_UNIX;
    // From here the server owns its end, even when it refuses it.
    if (MHD_add_connection(server->daemon, pair[0], reinterpret_cast<sockaddr*>(&self), length) != MHD_YES) {
        close(pair[1]);
        return {};
    }
    const int client = pair[1];
    fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
    std::string reply;
    size_t sent = 0;
    bool sending = true;
    const uint32_t start = GetTickCount();
    for (;;) {
        // All sent and read by the server: the end of the request, as a client that has
        // nothing more to ask. Not before: the server watches its sockets edge-triggered, and
        // an end that arrives together with the last bytes may go unseen until its timeout.
        int unread = 0;
        if (sending && sent == request.size() && ioctl(client, SIOCOUTQ, &unread) == 0 && unread == 0) {
            shutdown(client, SHUT_WR);
            sending = false;
        }
        const uint32_t elapsed = GetTickCount() - start;
        if (elapsed >= waitMs) break;
        const bool waitingForServer = sending && sent == request.size();
        pollfd p{client, static_cast<short>(POLLIN | (sending && !waitingForServer ? POLLOUT : 0)), 0};
        if (poll(&p, 1, waitingForServer ? 1 : static_cast<int>(waitMs - elapsed)) <= 0) continue;
        if (sending && (p.revents & POLLOUT)) {
            const ssize_t n = send(client, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) sent = request.size();  // the server stopped reading
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[16384];
            const ssize_t n = read(client, buffer, sizeof buffer);
            if (n > 0) {
                reply.append(buffer, std::min(static_cast<size_t>(n), maxReply - std::min(maxReply, reply.size())));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                *closed = true;
                break;
            }
        }
    }
    close(client);
    return reply;
}

uint16_t HttpServerPort(const HttpServer* server) { return server->port; }

bool HttpServerStop(HttpServer* server, uint32_t waitMs) {
    Bridge* bridge = server->bridge;
    // The order MHD needs: no new connections, every sleeping stream woken with its feed
    // closed (so its next read ends it), and only then the stop, which refuses to run while
    // a connection is still suspended.
    StopSweeper(server);  // first: it must not wake a stream while the feeds close
    MHD_socket listener = MHD_quiesce_daemon(server->daemon);
    for (auto& feed : bridge->feeds) CameraFeedClose(feed.get());
    if (bridge->events) EventsClose(bridge->events.get());
    for (auto& adjusted : bridge->adjusted) AdjustedStreamClose(adjusted.get());
    const uint32_t start = GetTickCount();
    while (bridge->commands.load() > 0 && GetTickCount() - start < waitMs) Sleep(10);
    if (bridge->commands.load() > 0) {
        BridgeLog("a camera command is still running; the server is left to the exit");
        return false;
    }
    MHD_stop_daemon(server->daemon);
    if (listener != MHD_INVALID_SOCKET) close(listener);
    for (ConnectionRecord* record : server->connections) delete record;  // none: each is told closed
    delete server;
    return true;
}
