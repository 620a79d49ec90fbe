// The pictures kv2cam sends: a moving test pattern encoded with libturbojpeg, or the JPEG files
// of a folder, or the pictures of an MJPEG file. Each is encoded (or read) once and cached with
// its camera information segment in place; the sender only fills the block per frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/options.h"

// The payload starts with SOI and an APP12 segment of length 433 whose data carry the
// 192-byte camera information block at payload bytes 20 to 211.
constexpr size_t kInfoSegmentEnd = 2 + 2 + 433;
constexpr size_t kInfoBlockOffset = 20;
// The information block's two spare words, where --stamp-send-time puts the send time.
constexpr size_t kSendStampOffset = 176;
constexpr size_t kInfoBlockSize = 192;
// The largest payload a camera may send (a frame slot less the 40-byte header).
constexpr size_t kSimMaxPayload = 133080;

struct SimPicture {
    std::vector<uint8_t> payload;  // SOI, information segment, rest of the JPEG stream
    int width = 0;
    int height = 0;
};

// What the information block of one frame says.
struct SimInfo {
    std::string text[4];           // up to 30 bytes each
    uint8_t line[4] = {0, 0, 4, 4};
    uint8_t placement[4] = {0, 1, 0, 1};
    uint8_t colour[4] = {1, 3, 4, 0};
    struct Region {
        bool shown;
        uint8_t colour;
        uint16_t left, top, right, bottom;
    } region[4] = {};
    uint8_t modelCode = 1;
    uint16_t closeNumber = 0;
    bool alarm = false;
    uint8_t usersOnline = 0;
};
// Writes the 192-byte block. Can't fail.
void SimFillInfoBlock(uint8_t* block, const SimInfo& info);

// Wraps a complete JPEG stream (starting with SOI) into a payload with the information
// segment. False when it does not start with SOI or would not fit a frame slot.
bool SimWrapJpeg(const uint8_t* jpeg, size_t size, std::vector<uint8_t>* payload);

// Splits an MJPEG byte stream into its JPEG pictures by walking the markers (so that
// thumbnails inside a picture do not cut it). Bytes outside pictures are skipped.
std::vector<std::vector<uint8_t>> SimSplitMjpeg(const std::vector<uint8_t>& data);

class SimFrameSource {
public:
    // Opens the source the options name. Null with *error set when it cannot.
    static std::unique_ptr<SimFrameSource> Open(const SimOptions& options, std::string* error);
    ~SimFrameSource();

    size_t Count() const { return count_; }
    // Picture index % Count(); a pattern picture is encoded on first use. Never null.
    std::shared_ptr<const SimPicture> Get(size_t index);

private:
    SimFrameSource() = default;
    std::shared_ptr<const SimPicture> Render(size_t phase);

    std::mutex lock_;
    std::vector<std::shared_ptr<const SimPicture>> cache_;
    size_t count_ = 0;
    bool pattern_ = false;
    int number_ = 0;  // the camera's number among several, drawn large; 0 for one camera
    int width_ = 0, height_ = 0, quality_ = 80, subsampling_ = 422;
    void* encoder_ = nullptr;  // tjhandle, used under lock_
};
