// ControlState: the one record that every thread of a control works on. Members follow
// the roles and order of the original record; text fields, slots and tables keep their
// sizes in elements because the behaviour depends on them. Each field's declaration says
// how it is reached (legend above the record).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/sync.h"
#include "platform/ui_types.h"
#include "state/audio_state.h"
#include "state/link_record.h"
#include "state/record_state.h"
#include "state/video_handover.h"
#include "state/view_state.h"
#include "state/worker.h"

struct FrameQueue;
struct NetWaker;
struct JpegDecoder;

constexpr int kFrameHeaderSize = 40;
// A frame slot: the 40-byte frame header (little-endian fields at these offsets), then the
// JPEG payload, which carries the camera information block.
constexpr int kFrameFileLengthOffset = 2;  // the camera's own JPEG length, as its snapshot keeps it
constexpr int kFrameMarkerOffset = 20;
constexpr uint8_t kFrameMarker = '*';
constexpr int kFrameLengthOffset = 22;
constexpr int kFrameWidthOffset = 26;
constexpr int kFrameHeightOffset = 28;
constexpr int kFrameValueOffset = 30;
constexpr int kFrameInfoTagOffset = 44;      // u16 0xB101 when the payload carries the block
constexpr uint16_t kFrameInfoTag = 0xB101;
constexpr int kFrameCameraInfoOffset = 60;   // the camera information block, kCameraInfoSize bytes
// Fields of the camera information block (offsets inside it).
constexpr int kInfoModelOffset = 184;
constexpr int kInfoCloseNumberOffset = 188;  // u16
constexpr int kInfoMotionAlarmOffset = 190;
constexpr int kInfoUsersOnlineOffset = 191;
// Little-endian fields of a frame header or information block; the caller keeps offset
// inside what it read. Can't fail.
inline uint16_t FrameU16(const uint8_t* bytes, int offset) {
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
inline uint32_t FrameU32(const uint8_t* bytes, int offset) {
    return bytes[offset] | (bytes[offset + 1] << 8) | (bytes[offset + 2] << 16) |
           (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

// The largest payload a slot can hold (133,080 bytes).
constexpr uint32_t kMaxFramePayload = kFrameSlotSize - kFrameHeaderSize;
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
    std::atomic<int32_t> value;  // the image dialog and the snapshot writers change it
};

// Decode pacing of the decode and display thread.
struct DecodePacing {
    float pause;          // ms
    uint32_t ceiling;     // 35 at Start
    uint32_t floor;       // 0 at Start
    float step;           // 0.02 at Start, 0.01 once the thread runs
    uint32_t frameCounter;
    uint32_t windowStart;  // tick
};

// Queued one-line camera commands. Cleared field by field at Start.
struct CommandArea {
    std::atomic<HANDLE> senderThread;  // [atomic]
    FrameQueue* queue;                 // [before workers]
    std::array<std::atomic<uint8_t>, kCommandSlotCount> slotStatus;  // [atomic] 0 free, slot number + 1 claimed
    char slots[kCommandSlotCount][kCommandSlotSize];  // [handed over] slotStatus, queue
};

// How each field is reached, in the order of precedence:
//   [before workers]  written by construction, a Start/Stop step or the window thread while
//                     no worker of this control runs; read-only while workers run.
//   [window thread]   the container's thread only (scripts, the window, the pointer).
//   [<name> thread]   that worker only (Start/Stop steps may reset it while it is not running).
//   [atomic]          std::atomic; any thread.
//   [<lock>]          read and written only while holding that lock.
//   [handed over]     owned by whoever the busy mark or queue beside it says.
// The image settings dialog: its handles and the camera's target levels, and the two workers
// that talk to the camera for it so that the window thread never waits on the camera.
struct ImageDialogState {
    HWND dialog = nullptr;                       // [window thread]
    HWND bars[kSettingsEntries] = {};            // [window thread] scroll bar or check box of entry i
    HWND texts[kSettingsEntries] = {};           // [window thread] value text of entry i
    HWND evBar = nullptr, evText = nullptr;      // [window thread]
    uint8_t defaultLevel = 0, currentLevel = 0;  // [window thread]
    int step = -1;                               // [window thread] the EV step shown, -1 unknown
    uint32_t generation = 0;                     // [window thread] which opening a level reply is for
    std::atomic<HANDLE> levelReader{nullptr}, levelSender{nullptr};  // [atomic] each clears its own
    std::atomic<HWND> readerReplyTo{nullptr};    // [atomic] the dialog the reader answers
    std::atomic<uint32_t> readerGeneration{0};   // [atomic] the opening it reads for
    // The newest level to send (0..255), kLevelReset for the reset, or -1: only the newest
    // matters, as each replaces the camera's level.
    std::atomic<int> pendingLevel{-1};
    std::atomic<bool> senderRunning{false};
};
constexpr int kLevelReset = 256;

// Motor requests waiting for the control's motor helper, which sends them in order so that
// no caller waits on the camera.
constexpr int kMotorQueueSize = 8;
struct MotorQueue {
    std::mutex lock;                             // guards the fields below
    int directions[kMotorQueueSize] = {};        // a ring of waiting requests
    int first = 0, count = 0;
    bool running = false;                        // a helper is draining the ring
    std::atomic<HANDLE> thread{nullptr};         // [atomic] the helper clears its own
};

// The display's own record: the two picture buffers with their headers, frame records and
// camera information. The decode thread writes the back one; painters read the front one
// (current), which nobody writes while it is the front one.
struct DisplayRecord {
    BitmapHeaderPair bitmap[2];
    FrameRecord frameRecord[2];
    uint8_t cameraInfo[2][kCameraInfoSize];
    uint8_t buffers[2][kDisplayBufferSize];
    uint8_t flipArea[kDisplayBufferSize];          // [decode thread] only for the row flip
    std::atomic<uint8_t> current;                  // [atomic] index of the front buffer
};

// What a record is made for: a control that shows pictures, or only a camera's link (frame
// slots, audio blocks, host fields) as kv2bridge serves it.
enum class ControlParts : uint8_t { Viewer, LinkOnly };

struct ControlState {
    std::atomic<uint8_t> stopping;                 // [atomic]
    uint8_t instanceNumber;                        // [before workers] construction
    // The "Static" child: all painting and invalidation go here. [before workers] the window
    // thread makes and destroys it, and deactivation stops the control first.
    HWND window;
    HMENU popupMenu, loadedMenu;                   // [window thread]
    char host[128];                                // [hostLock]
    uint16_t httpPort;                             // [hostLock]
    uint16_t audioPort;                            // [hostLock]
    std::atomic<uint8_t> videoOn, audioOn;         // [atomic]
    char cookie[16];                               // [hostLock]
    char cameraId[16];                             // [hostLock] read through CameraIdGet
    char mdpc;                                     // [before workers] page address and scripts
    // The display: the two picture buffers and what goes with them (see DisplayRecord).
    // [before workers] made at construction for a control that shows pictures; null for a
    // record that only serves its link (kv2bridge).
    std::unique_ptr<DisplayRecord> display;
    std::atomic<uint8_t*> currentFrameSlot;        // [atomic] the slot of the frame on screen
    uint8_t** decoderBlock;  // [before workers] the row table, kRowTableEntries entries, made at Start
    JpegDecoder* decoder;    // [before workers] this control's decoder context, made at Start
    RECT statusRect;                               // [decode thread]
    DecodePacing pacing;                           // [decode thread]
    std::atomic<uint16_t> cameraModel;             // [atomic] decode thread writes
    std::atomic<HANDLE> receiveThread, decodeThread;  // [atomic] each worker clears its own
    SocketAddressIn cameraAddress;                 // [hostLock]
    // The video link: frame slots, their queue, the receive socket and waker, the phase
    // (each field says how it is reached; the waker is freed by ControlStateRelease).
    LinkRecord link;
    // [atomic] the pointer's selection (kViewMode*, kViewFlag*); every step that changes both
    // or reads one to change the other is made under view.lock.
    std::atomic<int32_t> viewFlag, viewMode;
    char statusText[kStatusTextSize];              // [statusLock] through StatusTextSet/Get
    std::atomic<HANDLE> audioReceiveThread, audioPlaybackThread;  // [atomic]
    FrameQueue* audioQueue;                        // [before workers]
    uint8_t audioBlocks[kAudioBlockCount][kAudioBlockSize];  // [handed over] audioBlockBusy, audioQueue
    std::array<std::atomic<uint8_t>, kAudioBlockCount> audioBlockBusy;  // [atomic] 0 free, 1 filled/queued
    std::atomic<HANDLE> audioKeepAliveThread;      // [atomic]
    std::atomic<uint8_t> audioStop;                // [atomic]
    std::atomic<int32_t> snapshotRequest, snapshotSecond;  // [atomic]
    std::atomic<HANDLE> recordThread;              // [atomic]
    std::atomic<uint8_t> recorderIdle;             // [atomic]
    // Pictures for the recorder and the frame on screen, from the decode and display thread
    // (each field says how it is reached).
    VideoHandover handover;
    RecorderState recorder;                        // each field says how it is reached
    CommandArea command;                           // each field says how it is reached
    std::atomic<uint8_t> md1Sensitivity, md2Sensitivity;  // [atomic]
    HWND mdFields[2];                              // [window thread] the motion dialog's two edit fields
    ImageDialogState imageDialog;                  // each field says how it is reached
    MotorQueue motor;                              // each field says how it is reached
    std::atomic<int32_t> motionAlarm;              // [atomic]
    std::atomic<uint16_t> streamCloseNumber;       // [atomic]
    std::array<std::atomic<uint8_t>, 6> showText;  // [atomic] scripts write, painters read
    uint8_t legacyPlatform;                        // [before workers] construction
    char authorization[128];                       // [hostLock]
    char account[16], password[16];               // [hostLock]
    char backgroundPath[256];                      // [window thread]
    Picture* backgroundPicture;                    // [window thread]
    // Names [before workers] (loaded at Start); values [atomic].
    SettingsEntry settings[kSettingsEntries];
    // The settings file that Start read, which Stop saves to whatever the camera ID or the
    // video flag have become meanwhile; empty when Start read none. [window thread]
    char settingsFile[48];

    // Audio link: socket, hand-over counters, format record, recorder slot, output device
    // (each field says how it is reached).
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
    // [before workers] set at construction.
    ControlLifetime* lifetime;
};

// Puts the construction defaults into a zero-filled record, sets up its locks, hands out the
// instance number and, for a viewer, makes the display record (zero-filled; allocated as the
// record itself is). lifetime is the control's, kept for its workers.
void ControlStateConstruct(ControlState* state, ControlLifetime* lifetime,
                           ControlParts parts = ControlParts::Viewer);

// Frees what the record holds beyond its own memory (the receive waker). The record's last
// user calls it, with no worker left. Can't fail.
void ControlStateRelease(ControlState* state);
// Wakes the receive thread's wait (Stop, video turned off). Any thread. Can't fail.
void ControlStateWakeReceiver(ControlState* state);

// Reads and writes of the status text go through these, so a painter never sees half a text.
void StatusTextSet(ControlState* state, const char* text);
void StatusTextGet(ControlState* state, char* out, int size);
// A copy of the camera ID, taken under the host lock that script writes of webcamID take, for
// threads that build file names from it.
void CameraIdGet(ControlState* state, char* out, int size);

// LinkSlotRelease for the control's own link. Any thread that holds the slot.
inline void FrameSlotRelease(ControlState* state, uint8_t* slot) { LinkSlotRelease(&state->link, slot); }

// Gives every audio block back, silent, with its free mark and the "FREE" bytes: Start's
// preparation, for a control and a bridge feed alike. Only while no audio thread runs.
void AudioBlocksPrepare(ControlState* state);
// Gives the audio block at block back to the audio receive thread: "FREE" and its NUL over
// its first bytes, then the free mark. Ignores anything that is not one of the blocks. Any
// thread that holds the block.
void AudioBlockRelease(ControlState* state, void* block);

// The record a dialog of the control works on. Every such dialog is opened with the record as
// its WM_INITDIALOG parameter; that message keeps it in the dialog's user data and every later
// one fetches it from there. Null for a message before WM_INITDIALOG. Window thread.
ControlState* DialogControlState(HWND dialog, uint32_t message, intptr_t lParam);
