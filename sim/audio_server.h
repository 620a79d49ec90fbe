// kv2cam's audio service: answers each "AUDIO" datagram with an 8-byte header and four IMA
// ADPCM blocks (1032 bytes, 2020 samples at 11025 Hz) from a tone, a phrase or a WAV file,
// with faults on demand: "STOP" after some seconds of audio, silence, dropped or short replies.
#pragma once
#include <atomic>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

enum class AudioSourceKind { Tone, Phrase, WavFile };

struct AudioServerOptions {
    uint32_t bindAddress = 0x0100007F;  // network order; 127.0.0.1
    uint16_t port = 1500;               // 0 picks a free port
    AudioSourceKind source = AudioSourceKind::Tone;
    double toneHz = 440.0;
    double toneAmplitude = 8000.0;
    double toneOffset = 0.0;            // a constant added to the tone (tests use it to keep samples off zero)
    std::string wavPath;                // for WavFile: PCM 8 or 16 bit, any rate, mono or stereo
    double stopAfterSeconds = 0;        // answer "STOP" once this much audio went out (0: never)
    bool silent = false;                // receive requests, answer none
    uint32_t dropEvery = 0;             // leave every Nth request unanswered (0: none)
    uint32_t shortEvery = 0;            // answer every Nth request with a truncated reply (0: none)
    bool keepSent = false;              // keep every audio reply's ADPCM for AudioServerSent
    bool verbose = false;               // one line per client and per STOP on stderr
};

struct AudioServer;

// Opens the UDP port and starts serving on a thread of its own. Null with *error set when
// the port cannot be bound or the source cannot be read.
AudioServer* AudioServerStart(const AudioServerOptions& options, std::string* error);
// The bound port (useful with port 0).
uint16_t AudioServerPort(const AudioServer* server);
// Faults that can change while serving.
void AudioServerSetSilent(AudioServer* server, bool silent);
void AudioServerSetDropEvery(AudioServer* server, uint32_t every);
void AudioServerSetShortEvery(AudioServer* server, uint32_t every);
// Counts since the start: requests received, audio replies sent, STOP replies sent.
uint64_t AudioServerRequests(const AudioServer* server);
uint64_t AudioServerReplies(const AudioServer* server);
uint64_t AudioServerStops(const AudioServer* server);
// The port the last request came from (0 before any).
uint16_t AudioServerClientPort(AudioServer* server);
// The ADPCM (1024 bytes each) of every audio reply sent, in order; empty unless keepSent.
std::vector<std::vector<uint8_t>> AudioServerSent(AudioServer* server);
// Stops the thread, closes the port and frees the server. Null is ignored.
void AudioServerStop(AudioServer* server);

// Reads a WAV file (PCM 8/16 bit, mono or stereo) as 11025 Hz mono samples. False with
// *error set for a file that is not such a WAV.
bool ReadWavAs11025Mono(const std::string& path, std::vector<int16_t>* samples, std::string* error);

// kv2cam's audio service on options.audioPort and options.bindAddress, serving the phrase.
class SimService;
struct SimContext;
std::unique_ptr<SimService> MakeAudioServer(SimContext* context);
