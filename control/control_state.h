// ControlState: the one record that every thread of a control works on. Members follow
// the roles and order of the original record; text fields, slots and tables keep their
// sizes in elements because the behaviour depends on them. Fields written by one thread
// and read by another are atomics (or are handed over through the queues).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>

#include "audio/audio_state.h"
#include "platform/sync.h"
#include "platform/ui_types.h"
#include "video/video_handover.h"
#include "video/view_state.h"

struct FrameQueue;
struct ControlLifetime;

constexpr int kFrameSlotCount = 10;
constexpr int kFrameSlotSize = 133120;
constexpr int kFrameHeaderSize = 40;
constexpr int kMaxPictureWidth = 720;
constexpr int kMaxPictureHeight = 576;
constexpr int kDisplayBufferSize = kMaxPictureWidth * kMaxPictureHeight * 3;  // 1,244,160
constexpr int kRowTableEntries = 576;
constexpr int kCameraInfoSize = 192;
constexpr int kAudioBlockCount = 4;
constexpr int kAudioBlockSize = 4048;
constexpr int kCommandSlotCount = 10;
constexpr int kCommandSlotSize = 256;
constexpr int kSettingsEntries = 10;
constexpr int kStatusTextSize = 256;

#pragma pack(push, 1)
struct BitmapFileHeader {  // 14 bytes, as stored in a .bmp file
    uint16_t type;
    uint32_t size;
    uint16_t reserved1, reserved2;
    uint32_t offBits;
};
struct BitmapInfoHeader {  // 40 bytes
    uint32_t size;
    int32_t width, height;
    uint16_t planes, bitCount;
    uint32_t compression, sizeImage;
    int32_t xPelsPerMeter, yPelsPerMeter;
    uint32_t clrUsed, clrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BitmapFileHeader) == 14 && sizeof(BitmapInfoHeader) == 40);

struct BitmapHeaderPair {
    BitmapFileHeader file;
    BitmapInfoHeader info;
};

// Compressed payload length, the frame header's u32 at offset 30, the length again.
struct FrameRecord {
    uint32_t payloadLength, frameValue, payloadLength2;
};

// IPv4 socket address laid out like sockaddr_in (16 bytes, network byte order).
struct SocketAddressIn {
    uint16_t family;
    uint16_t port;
    uint32_t address;
    uint8_t zero[8];
};

struct SettingsEntry {
    char name[16];
    int32_t value;
};

// Decode pacing of the decode and display thread.
struct DecodePacing {
    float pause;          // ms
    uint32_t ceiling;     // 35 at Start
    uint32_t floor;       // 0 at Start
    float step;           // 0.02 at Start, 0.01 once the thread runs
    int32_t extra;        // decoder's extra argument, 20 or 0
    uint32_t frameCounter;
    uint32_t windowStart;  // tick
};

// Queued one-line camera commands. Cleared field by field at Start.
struct CommandArea {
    std::atomic<HANDLE> senderThread;
    FrameQueue* queue;
    std::array<std::atomic<uint8_t>, kCommandSlotCount> slotStatus;  // 0 free, slot number + 1 claimed
    char slots[kCommandSlotCount][kCommandSlotSize];
};

struct ControlState {
    std::atomic<uint8_t> stopping;
    uint8_t instanceNumber;
    HWND window;  // the "Static" child: all painting and invalidation go here
    HMENU popupMenu, loadedMenu;
    char host[128];
    uint16_t httpPort;
    uint16_t audioPort;
    std::atomic<uint8_t> videoOn, audioOn;
    char cookie[16];
    char cameraId[16];
    char mdpc;
    BitmapHeaderPair bitmap[2];
    FrameRecord frameRecord[2];
    uint8_t cameraInfo[2][kCameraInfoSize];
    uint8_t display[2][kDisplayBufferSize];
    uint8_t flipArea[kDisplayBufferSize];  // only for the row flip
    std::atomic<uint8_t> currentDisplay;
    std::atomic<uint8_t*> currentFrameSlot;
    uint8_t** decoderBlock;  // the row table, kRowTableEntries entries, allocated at Start
    RECT statusRect;
    DecodePacing pacing;
    uint16_t cameraModel;
    std::atomic<HANDLE> receiveThread, decodeThread;
    FrameQueue* videoQueue;
    std::atomic<int*> streamSocket;  // the receive thread's socket variable
    SocketAddressIn cameraAddress;
    int32_t bytesReceived, expectedLength;
    uint8_t frameSlots[kFrameSlotCount][kFrameSlotSize];
    std::array<std::atomic<uint8_t>, kFrameSlotCount> frameSlotBusy;  // 0 free, 1 filled/queued
    std::atomic<int32_t> viewFlag, viewMode;
    char statusText[kStatusTextSize];
    std::atomic<HANDLE> audioReceiveThread, audioPlaybackThread;
    FrameQueue* audioQueue;
    uint8_t audioBlocks[kAudioBlockCount][kAudioBlockSize];
    std::array<std::atomic<uint8_t>, kAudioBlockCount> audioBlockBusy;  // 0 free, 1 filled/queued
    std::atomic<HANDLE> audioKeepAliveThread;
    std::atomic<uint8_t> audioStop;
    std::atomic<int32_t> snapshotRequest, snapshotSecond;
    std::atomic<HANDLE> recordThread;
    std::atomic<uint8_t> recorderIdle;
    // Pictures for the recorder and the frame on screen, from the decode and display thread.
    VideoHandover handover;
    CommandArea command;
    uint8_t md1Sensitivity, md2Sensitivity;
    std::atomic<int32_t> motionAlarm;
    std::atomic<uint16_t> streamCloseNumber;
    uint8_t showText[6];
    uint8_t legacyPlatform;
    char authorization[128];
    char account[16], password[16];
    char backgroundPath[256];
    Picture* backgroundPicture;
    SettingsEntry settings[kSettingsEntries];

    // Audio link: socket, hand-over counters, format record, recorder slot, output device.
    AudioLinkState audio;

    // Linux additions, not part of the original record.
    // Selection rectangle and painters' counter, moved under one lock with the view fields.
    VideoView view;
    // Guards host, port, cookie, camera ID and credentials: a worker publishes the resolved
    // name and reads the rest while scripts write them.
    CRITICAL_SECTION hostLock;
    // Guards the status text, written by two threads and painted by two others.
    CRITICAL_SECTION statusLock;
    // Keeps the object and this record alive for workers that outlive Stop's wait.
    ControlLifetime* lifetime;
};

// Reads and writes of the status text go through these, so a painter never sees half a text.
void StatusTextSet(ControlState* state, const char* text);
void StatusTextGet(ControlState* state, char* out, int size);
// A copy of the camera ID, taken under the host lock that script writes of webcamID take, for
// threads that build file names from it.
void CameraIdGet(ControlState* state, char* out, int size);
