/*
 * Serves a simulated camera's audio over UDP. A serving thread answers each 5-byte "AUDIO" request
 * with an 8-byte header and four IMA ADPCM blocks, drawn from a sine tone or from a looped clip (a
 * WAV file or the spoken phrase, resampled to 11025 Hz mono). AudioServerStart fills the state,
 * binds the socket and starts Serve. The setters and counters are atomics shared with other
 * threads, and the kept replies are guarded by sentLock. AudioServerStop must be the last call on
 * a server. AudioService wraps all this as the "audio" service and publishes the port and server
 * in the SimContext.
 */
#include "sim/audio_server.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/ima_adpcm.h"
#include "platform/os/net.h"
#include "sim/audio_phrase.h"
#include "sim/services.h"
#include "sim/sim_context.h"

namespace {

constexpr int kRate = 11025;
// Four blocks per reply, so a client keeps pace with real time by asking about 11025 / 2020,
// roughly 5.5 times a second.
constexpr int kBlocksPerReply = 4;
constexpr int kSamplesPerReply = kBlocksPerReply * kAdpcmBlockSamples;  // 2020
constexpr int kReplyBytes = 8 + kBlocksPerReply * kAdpcmBlockBytes;     // 1032
constexpr double kPi = 3.14159265358979323846;

}  // namespace

// Made only by AudioServerStart and freed only by AudioServerStop; the atomics are written by
// other threads while Serve reads them.
struct AudioServer {
    AudioServerOptions options;
    NetSocket socket = kNetInvalidSocket;
    uint16_t port = 0;
    std::thread thread;
    // Serve checks this once per loop pass, after at most one bounded readiness wait.
    std::atomic<uint8_t> quit{0};
    std::atomic<bool> silent{false};
    std::atomic<uint32_t> dropEvery{0};
    std::atomic<uint32_t> shortEvery{0};
    std::atomic<uint64_t> requests{0}, replies{0}, stops{0};

    // Serving thread only.
    std::vector<int16_t> clip;  // Phrase and WavFile: played in a loop
    // Drives both the tone's phase and the clip index; STOP resets it to 0, so sound restarts from
    // the beginning.
    uint64_t position = 0;      // samples sent since the last STOP
    // The ADPCM encoder state is carried from block to block and from reply to reply, so a client
    // decoding the stream continuously stays in step; it is reset together with position.
    int stepIndex = 0;
    uint32_t sequence = 0;
    NetAddress lastClient{};
    std::atomic<uint16_t> clientPort{0};

    std::mutex sentLock;
    // Payloads of full replies only, header stripped, kept only when options.keepSent is set.
    std::vector<std::vector<uint8_t>> sent;
};

namespace {

// Clamps before rounding, so 40000.0 gives 32767 and -40000.0 gives -32768.
int16_t Clamp16(double v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return static_cast<int16_t>(std::lround(v));
}

// Fills kSamplesPerReply samples starting at position, then advances position. A clip loops by
// index: with a 5000-sample clip, n = 7000 reads sample 2000. The tone is also used when the clip
// is empty.
void NextSamples(AudioServer* server, int16_t* out) {
    const AudioServerOptions& o = server->options;
    for (int i = 0; i < kSamplesPerReply; ++i) {
        uint64_t n = server->position + static_cast<uint64_t>(i);
        if (o.source == AudioSourceKind::Tone || server->clip.empty()) {
            // Taking n modulo 100 s of samples keeps the phase argument small; the wave's phase
            // restarts every 100 s.
            double phase = 2 * kPi * o.toneHz * static_cast<double>(n % (kRate * 100ull)) / kRate;
            out[i] = Clamp16(o.toneOffset + o.toneAmplitude * std::sin(phase));
        } else {
            out[i] = server->clip[n % server->clip.size()];
        }
    }
    server->position += kSamplesPerReply;
}

void BuildReply(AudioServer* server, uint8_t* reply) {
    int16_t samples[kSamplesPerReply];
    NextSamples(server, samples);
    // Header: a sequence number and the sample position, little-endian; the client ignores it.
    uint32_t seq = server->sequence++;
    // position has already been advanced, so subtracting one reply's samples gives the reply's
    // first sample, truncated to 32 bits.
    auto pos = static_cast<uint32_t>(server->position - kSamplesPerReply);
    for (int b = 0; b < 4; ++b) {
        reply[b] = static_cast<uint8_t>(seq >> (8 * b));
        reply[4 + b] = static_cast<uint8_t>(pos >> (8 * b));
    }
    for (int k = 0; k < kBlocksPerReply; ++k)
        ImaAdpcmEncodeBlock(samples + k * kAdpcmBlockSamples, &server->stepIndex,
                            reply + 8 + k * kAdpcmBlockBytes);
}

void Serve(AudioServer* server) {
    const AudioServerOptions& o = server->options;
    uint8_t request[64];
    uint8_t reply[kReplyBytes];
    // Sample count at which data gives way to STOP, 0 meaning never; 2.5 s gives ceil(27562.5) =
    // 27563.
    const uint64_t stopAt = o.stopAfterSeconds > 0
                                ? static_cast<uint64_t>(std::ceil(o.stopAfterSeconds * kRate))
                                : 0;
    while (!server->quit) {
        // The bounded wait lets the loop see quit even when no request arrives.
        if (NetWaitReadable(server->socket, 100 * 1000) <= 0) continue;
        NetAddress from;
        long n = NetRecvFrom(server->socket, request, sizeof request, &from);
        // Anything other than exactly "AUDIO" is ignored and not counted.
        if (n != 5 || std::memcmp(request, "AUDIO", 5) != 0) continue;
        // Silenced, dropped and cut requests are counted too, and the modulo tests use this count.
        // With dropEvery 3, requests 3, 6, 9 and so on go unanswered.
        uint64_t count = ++server->requests;
        if (from.address != server->lastClient.address || from.port != server->lastClient.port) {
            server->lastClient = from;
            server->clientPort = from.port;
            if (o.verbose) {
                char text[16];
                NetFormatDotted(from.address, text, sizeof text);
                std::fprintf(stderr, "kv2cam: audio client %s:%u\n", text, from.port);
            }
        }
        if (server->silent) continue;
        uint32_t drop = server->dropEvery;
        if (drop && count % drop == 0) continue;
        // Once position reaches stopAt, the next request gets "STOP" with its terminating NUL (5
        // bytes) instead of data.
        if (stopAt && server->position >= stopAt) {
            NetSendTo(server->socket, "STOP", 5, from);
            ++server->stops;
            if (o.verbose) std::fprintf(stderr, "kv2cam: audio STOP after %.1f s\n", o.stopAfterSeconds);
            // The next link starts the sound from the beginning.
            server->position = 0;
            server->stepIndex = 0;
            continue;
        }
        BuildReply(server, reply);
        size_t length = kReplyBytes;
        uint32_t cut = server->shortEvery;
        // Every shortEvery-th reply is sent at half length (516 bytes); it is neither counted in
        // replies nor kept.
        if (cut && count % cut == 0) length = kReplyBytes / 2;
        NetSendTo(server->socket, reply, length, from);
        if (length != kReplyBytes) continue;
        ++server->replies;
        if (o.keepSent) {
            std::lock_guard lock(server->sentLock);
            server->sent.emplace_back(reply + 8, reply + kReplyBytes);
        }
    }
}

// Little-endian reads used by the WAV parser.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

// Reads the whole file into memory, walks its RIFF chunks for "fmt " and "data", averages the
// channels and resamples linearly to 11025 Hz. On false, *error says why.
bool ReadWavAs11025Mono(const std::string& path, std::vector<int16_t>* samples, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 || std::memcmp(data.data() + 8, "WAVE", 4) != 0) {
        *error = path + " is not a WAV file";
        return false;
    }
    uint16_t tag = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    const uint8_t* pcm = nullptr;
    size_t pcmBytes = 0;
    // Walk the chunks with a cursor, checking each length against what is left.
    size_t pos = 12;
    while (data.size() - pos >= 8) {
        uint32_t size = Le32(&data[pos + 4]);
        const uint8_t* body = &data[pos + 8];
        size_t left = data.size() - pos - 8;
        // Fields used from the 16-byte format body: tag at 0, channels at 2, rate at 4, bits per
        // sample at 14.
        if (std::memcmp(&data[pos], "fmt ", 4) == 0 && size >= 16 && left >= 16) {
            tag = Le16(body);
            channels = Le16(body + 2);
            rate = Le32(body + 4);
            bits = Le16(body + 14);
        } else if (std::memcmp(&data[pos], "data", 4) == 0) {
            pcm = body;
            // A data chunk declaring more bytes than remain is cut to what the file holds.
            pcmBytes = size < left ? size : left;
            break;
        }
        // A chunk longer than the rest of the file ends the walk; a pad byte follows odd sizes.
        if (size > left) break;
        pos += 8 + size + (size & 1);
    }
    if (tag != 1 || (channels != 1 && channels != 2) || (bits != 8 && bits != 16) || rate < 1000 ||
        rate > 192000 || !pcm) {
        *error = path + ": only PCM WAV files of 8 or 16 bits, mono or stereo, can be served";
        return false;
    }
    size_t frameBytes = channels * bits / 8u;
    size_t frames = pcmBytes / frameBytes;
    std::vector<double> mono(frames);
    for (size_t i = 0; i < frames; ++i) {
        double sum = 0;
        for (int c = 0; c < channels; ++c) {
            const uint8_t* p = pcm + i * frameBytes + c * (bits / 8);
            // 8-bit samples are unsigned around 128 and are scaled to the 16-bit range: 200
            // becomes 18432.
            sum += bits == 16 ? static_cast<int16_t>(Le16(p)) : (p[0] - 128) * 256.0;
        }
        mono[i] = sum / channels;
    }
    // Linear resampling is plenty for a camera stand-in.
    samples->clear();
    if (frames == 0) {
        *error = path + " holds no samples";
        return false;
    }
    // Input frames per output sample: 22050 Hz gives 2, so every other frame is taken.
    double stepIn = static_cast<double>(rate) / kRate;
    // Stops before the last frame so i + 1 stays in range; a single frame still yields one sample.
    // For example, 10 frames at 22050 Hz give t = 0, 2, 4, 6, 8, five samples.
    for (double t = 0; t < static_cast<double>(frames - 1) || (frames == 1 && t == 0); t += stepIn) {
        auto i = static_cast<size_t>(t);
        double f = t - static_cast<double>(i);
        // Linear interpolation between the two neighbouring frames.
        double v = i + 1 < frames ? mono[i] * (1 - f) + mono[i + 1] * f : mono[i];
        samples->push_back(Clamp16(v));
    }
    return true;
}

// Null with *error set when the WAV can't be read or the port can't be bound; a phrase that can't
// be made falls back to the tone instead.
AudioServer* AudioServerStart(const AudioServerOptions& options, std::string* error) {
    auto server = std::make_unique<AudioServer>();
    server->options = options;
    server->silent = options.silent;
    server->dropEvery = options.dropEvery;
    server->shortEvery = options.shortEvery;
    if (options.source == AudioSourceKind::WavFile) {
        if (!ReadWavAs11025Mono(options.wavPath, &server->clip, error)) return nullptr;
    } else if (options.source == AudioSourceKind::Phrase) {
        std::string why;
        server->clip = AudioPhraseSamples(&why);
        if (server->clip.empty()) {
            // The camera still sounds: the tone stands in for the phrase.
            std::fprintf(stderr, "kv2cam: %s; playing a tone instead\n", why.c_str());
            server->options.source = AudioSourceKind::Tone;
        }
    }
    server->socket = NetUdpSocket();
    NetSetReuseAddress(server->socket);
    if (server->socket == kNetInvalidSocket || !NetBind(server->socket, NetAddress{options.bindAddress, options.port})) {
        *error = "cannot bind the audio port " + std::to_string(options.port);
        NetClose(&server->socket);
        return nullptr;
    }
    NetAddress local;
    // The bound port is read back, and AudioServerPort reports this value.
    NetLocalAddress(server->socket, &local);
    server->port = local.port;
    // Released only after every failure path, so a null return leaves nothing behind; the caller
    // now owns raw until AudioServerStop.
    AudioServer* raw = server.release();
    raw->thread = std::thread(Serve, raw);
    return raw;
}

uint16_t AudioServerPort(const AudioServer* server) { return server->port; }
void AudioServerSetSilent(AudioServer* server, bool silent) { server->silent = silent; }
void AudioServerSetDropEvery(AudioServer* server, uint32_t every) { server->dropEvery = every; }
void AudioServerSetShortEvery(AudioServer* server, uint32_t every) { server->shortEvery = every; }
uint64_t AudioServerRequests(const AudioServer* server) { return server->requests; }
uint64_t AudioServerReplies(const AudioServer* server) { return server->replies; }
uint64_t AudioServerStops(const AudioServer* server) { return server->stops; }

uint16_t AudioServerClientPort(AudioServer* server) { return server->clientPort; }

// Returns a copy taken under the lock, so the caller can read it while Serve keeps appending.
std::vector<std::vector<uint8_t>> AudioServerSent(AudioServer* server) {
    std::lock_guard lock(server->sentLock);
    return server->sent;
}

// Accepts null. Joins the thread before closing the socket, so Serve never touches a closed
// socket.
void AudioServerStop(AudioServer* server) {
    if (!server) return;
    server->quit = 1;
    if (server->thread.joinable()) server->thread.join();
    NetClose(&server->socket);
    delete server;
}

// ---- kv2cam service ----

namespace {

class AudioService final : public SimService {
public:
    explicit AudioService(SimContext* context) : context_(context) {}
    ~AudioService() override { Stop(); }
    const char* Name() const override { return "audio"; }
    // "tone" and "phrase" name built-in sources; any other value is taken as a WAV file path.
    bool Start(std::string* error) override {
        AudioServerOptions o;
        if (!NetParseDotted(context_->options.bindAddress.c_str(), &o.bindAddress)) {
            *error = "audio: bad bind address " + context_->options.bindAddress;
            return false;
        }
        const SimAudio& a = context_->options.audio;
        o.port = context_->options.audioPort;
        if (a.source == "tone") {
            o.source = AudioSourceKind::Tone;
        } else if (a.source == "phrase") {
            o.source = AudioSourceKind::Phrase;
        } else {
            o.source = AudioSourceKind::WavFile;
            o.wavPath = a.source;
        }
        o.stopAfterSeconds = a.stopAfterSeconds;
        o.silent = a.silent;
        o.dropEvery = a.dropEvery;
        o.shortEvery = a.shortEvery;
        o.verbose = !context_->options.quiet;
        server_ = AudioServerStart(o, error);
        if (!server_) return false;
        context_->audioPort = AudioServerPort(server_);
        context_->audioServer = server_;
        context_->Say("audio on UDP port %u", unsigned(context_->audioPort.load()));
        return true;
    }
    // Clears the context's pointer before freeing the server. Calling it twice is harmless,
    // because the second call passes null, so the destructor may call it again.
    void Stop() override {
        context_->audioServer = nullptr;
        AudioServerStop(server_);
        server_ = nullptr;
    }

private:
    SimContext* context_;
    AudioServer* server_ = nullptr;
};

}  // namespace

std::unique_ptr<SimService> MakeAudioServer(SimContext* context) { return std::make_unique<AudioService>(context); }
