/*
 * Builds the JPEG payloads the camera sends. Each payload is SOI, then an APP12 segment whose data
 * hold a zeroed 192-byte information block, then the source JPEG after its own SOI.
 * SimFrameSource::Open sets up one of two sources. For the test pattern it leaves empty cache
 * slots that Get fills on first use by rendering and encoding under lock_. For files it reads a
 * folder's .jpg/.jpeg files or splits one MJPEG file, and wraps every picture up front.
 * SimFillInfoBlock writes the block for each frame into a payload.
 */
#include "sim/frames.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

// Little-endian: the low byte comes first, as every 16-bit field of the block is written.
void PutU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

bool ReadFile(const std::filesystem::path& path, std::vector<uint8_t>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Length of the JPEG picture starting at data[pos] (SOI), or 0 when it does not end.
size_t JpegLength(const std::vector<uint8_t>& d, size_t pos) {
    // The walk starts just after SOI and needs four bytes at i: marker and length. For example, FF
    // D8 FF E0 00 10 moves i from 2 to 2 + 2 + 16 = 20, because the length counts its own two
    // bytes.
    size_t i = pos + 2;
    while (i + 4 <= d.size()) {
        if (d[i] != 0xFF) return 0;
        uint8_t m = d[i + 1];
        if (m == 0xFF) { ++i; continue; }  // fill byte
        if (m == 0xD9) return i + 2 - pos;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) { i += 2; continue; }
        size_t length = size_t(d[i + 2]) << 8 | d[i + 3];
        if (length < 2) return 0;
        // Segments such as SOS carry a length, so their header is skipped first. For SOS the
        // entropy-coded scan follows and is scanned byte by byte.
        i += 2 + length;
        if (m != 0xDA) continue;
        // Entropy-coded data: ends at the first marker other than a stuffed zero or a restart.
        while (i + 1 < d.size()) {
            // The loop stops with i on the 0xFF of the next real marker, so the outer loop resumes
            // on a marker.
            if (d[i] == 0xFF && d[i + 1] != 0x00 && !(d[i + 1] >= 0xD0 && d[i + 1] <= 0xD7)) break;
            ++i;
        }
    }
    return 0;
}

// A 5x7 font for the few characters of the pattern's label.
const uint8_t* Glyph(char c) {
    // Each row uses its low five bits, with bit 4 as the leftmost column; DrawText tests these
    // bits with 16 >> column. Any character other than a digit or 'x' draws nothing.
    static const uint8_t digits[10][7] = {
        {14, 17, 19, 21, 25, 17, 14}, {4, 12, 4, 4, 4, 4, 14},   {14, 17, 1, 2, 4, 8, 31},
        {31, 2, 4, 2, 1, 17, 14},     {2, 6, 10, 18, 31, 2, 2},  {31, 16, 30, 1, 1, 17, 14},
        {6, 8, 16, 30, 17, 17, 14},   {31, 1, 2, 4, 8, 8, 8},    {14, 17, 17, 14, 17, 17, 14},
        {14, 17, 17, 15, 1, 2, 12}};
    static const uint8_t x[7] = {0, 0, 17, 10, 4, 10, 17};
    static const uint8_t blank[7] = {};
    if (c >= '0' && c <= '9') return digits[c - '0'];
    return c == 'x' ? x : blank;
}

void DrawText(std::vector<uint8_t>& rgb, int width, int height, int x0, int y0, int scale,
              const std::string& text, uint8_t value = 255) {
    for (size_t n = 0; n < text.size(); ++n) {
        const uint8_t* g = Glyph(text[n]);
        for (int row = 0; row < 7 * scale; ++row)
            for (int col = 0; col < 5 * scale; ++col) {
                if (!(g[row / scale] & (16 >> (col / scale)))) continue;
                // Characters advance 6 * scale pixels, which leaves one scaled column between
                // glyphs; with scale 2 character n starts at x0 + 12n. Pixels outside the picture
                // are dropped.
                int x = x0 + int(n) * 6 * scale + col, y = y0 + row;
                if (x < 0 || y < 0 || x >= width || y >= height) continue;
                uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
                p[0] = p[1] = p[2] = value;
            }
    }
}

}  // namespace

void SimFillInfoBlock(uint8_t* block, const SimInfo& info) {
    // The layout is four 34-byte text items at bytes 0 to 135, each holding length (at most 30),
    // line (capped at 4), placement, colour and text. Four 10-byte regions follow at 136 to 175,
    // with little-endian coordinates. Bytes 176 to 183, 185 to 187 and 189 stay zero.
    std::memset(block, 0, kInfoBlockSize);
    for (int k = 0; k < 4; ++k) {
        uint8_t* item = block + 34 * k;
        size_t n = std::min<size_t>(info.text[k].size(), 30);
        item[0] = uint8_t(n);
        item[1] = std::min<uint8_t>(info.line[k], 4);
        item[2] = info.placement[k];
        item[3] = info.colour[k];
        std::memcpy(item + 4, info.text[k].data(), n);
    }
    for (int k = 0; k < 4; ++k) {
        uint8_t* r = block + 136 + 10 * k;
        r[0] = info.region[k].shown ? 1 : 0;
        r[1] = info.region[k].colour;
        PutU16(r + 2, info.region[k].left);
        PutU16(r + 4, info.region[k].top);
        PutU16(r + 6, info.region[k].right);
        PutU16(r + 8, info.region[k].bottom);
    }
    block[184] = info.modelCode;
    PutU16(block + 188, info.closeNumber);
    block[190] = info.alarm ? 1 : 0;
    block[191] = info.usersOnline;
}

bool SimWrapJpeg(const uint8_t* jpeg, size_t size, std::vector<uint8_t>* payload) {
    if (size < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
    // kInfoSegmentEnd is 437 and the source's SOI is dropped, so the largest JPEG that fits is
    // 133080 - 437 + 2 = 132645 bytes.
    if (kInfoSegmentEnd + size - 2 > kSimMaxPayload) return false;
    // The 437 zero bytes leave the information block and the rest of the segment data zeroed.
    // Bytes 17 to 19 between the identifier and the block also stay zero.
    payload->assign(kInfoSegmentEnd, 0);
    uint8_t* p = payload->data();
    p[0] = 0xFF, p[1] = 0xD8;            // SOI
    p[2] = 0xFF, p[3] = 0xEC;            // APP12
    p[4] = 0x01, p[5] = 0xB1;            // length 433, big-endian
    std::memcpy(p + 6, "KV2CAM INFO", 11);  // identifier; the block follows at byte 20
    payload->insert(payload->end(), jpeg + 2, jpeg + size);
    return true;
}

std::vector<std::vector<uint8_t>> SimSplitMjpeg(const std::vector<uint8_t>& data) {
    std::vector<std::vector<uint8_t>> pictures;
    // A complete picture is copied and skipped as a whole, so an SOI inside it (a thumbnail) is
    // never taken as a new start. An SOI whose picture does not end moves the scan on by a single
    // byte.
    for (size_t i = 0; i + 1 < data.size();) {
        if (data[i] == 0xFF && data[i + 1] == 0xD8) {
            if (size_t n = JpegLength(data, i)) {
                pictures.emplace_back(data.begin() + i, data.begin() + i + n);
                i += n;
                continue;
            }
        }
        ++i;
    }
    return pictures;
}

std::unique_ptr<SimFrameSource> SimFrameSource::Open(const SimOptions& o, std::string* error) {
    std::unique_ptr<SimFrameSource> source(new SimFrameSource);
    if (o.frames.empty()) {
        source->pattern_ = true;
        source->width_ = o.width;
        source->height_ = o.height;
        source->quality_ = o.quality;
        source->subsampling_ = o.subsampling;
        source->number_ = o.cameraNumber;
        // For example, 25 fps gives 50 pattern pictures, and 60 fps or more gives 120. The slots
        // stay null until Get renders them.
        source->count_ = size_t(std::min(o.fps * 2, 120));  // two seconds of motion, repeated
        source->cache_.resize(source->count_);
        source->encoder_ = tjInitCompress();
        if (!source->encoder_) {
            *error = "libturbojpeg: cannot create an encoder";
            return nullptr;
        }
        return source;
    }

    namespace fs = std::filesystem;
    std::vector<std::vector<uint8_t>> jpegs;
    std::error_code ec;
    // The error_code overloads make an unreadable folder yield no files rather than throw.
    // Extensions are compared in lower case, files are taken in sorted path order, and unreadable
    // files are skipped.
    if (fs::is_directory(o.frames, ec)) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(o.frames, ec)) {
            std::string ext = entry.path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
            if (entry.is_regular_file() && (ext == ".jpg" || ext == ".jpeg")) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            std::vector<uint8_t> bytes;
            if (ReadFile(f, &bytes)) jpegs.push_back(std::move(bytes));
        }
    } else {
        std::vector<uint8_t> bytes;
        if (!ReadFile(o.frames, &bytes)) {
            *error = "cannot read " + o.frames;
            return nullptr;
        }
        jpegs = SimSplitMjpeg(bytes);
    }

    tjhandle decoder = tjInitDecompress();
    for (const auto& jpeg : jpegs) {
        int w = 0, h = 0, sub = 0, colour = 0;
        if (!decoder || tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &w, &h, &sub, &colour) != 0)
            continue;
        auto picture = std::make_shared<SimPicture>();
        // Pictures whose header does not decode, that exceed 720x576, or that do not fit a frame
        // slot are skipped silently. Without a decoder every picture is skipped, which ends in the
        // error below.
        if (w > 720 || h > 576 || !SimWrapJpeg(jpeg.data(), jpeg.size(), &picture->payload)) continue;
        picture->width = w;
        picture->height = h;
        source->cache_.push_back(std::move(picture));
    }
    if (decoder) tjDestroy(decoder);
    source->count_ = source->cache_.size();
    if (source->count_ == 0) {
        *error = "no usable JPEG pictures (at most 720x576 and 133,080 bytes) in " + o.frames;
        return nullptr;
    }
    return source;
}

SimFrameSource::~SimFrameSource() {
    if (encoder_) tjDestroy(static_cast<tjhandle>(encoder_));
}

std::shared_ptr<const SimPicture> SimFrameSource::Get(size_t index) {
    // The index wraps, so any counter works. The lock makes each pattern slot render once and
    // serialises use of the single encoder. For file sources every slot is already filled.
    size_t i = index % count_;
    std::lock_guard guard(lock_);
    if (!cache_[i]) cache_[i] = Render(i);
    return cache_[i];
}

// Colour bars, a grey ramp, a box that crosses the picture and a dial whose hand turns once
// per cycle, with the picture size as a label: motion and sharp edges for the decoder.
std::shared_ptr<const SimPicture> SimFrameSource::Render(size_t phase) {
    const int w = width_, h = height_;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    static const uint8_t bars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                       {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};
    // For example, w = 640, h = 480, count_ = 50 and phase 25 give t = 0.5, boxSize = 80, boxX =
    // 280 and boxY = 280. The dial is then centred at (480, 160) with radius 80.
    const double t = double(phase) / double(count_);
    const int boxSize = std::max(8, h / 6);
    const int boxX = int(t * (w - boxSize)), boxY = h * 2 / 3 - boxSize / 2;
    const int cx = w * 3 / 4, cy = h / 3, radius = std::max(6, std::min(w, h) / 6);
    const double angle = t * 2 * M_PI;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            if (y < h * 2 / 3) {
                std::memcpy(p, bars[x * 8 / w], 3);
            } else {
                p[0] = p[1] = p[2] = uint8_t(x * 255 / std::max(1, w - 1));
            }
            if (x >= boxX && x < boxX + boxSize && y >= boxY && y < boxY + boxSize) {
                // Each camera of several has a box of its own colour.
                static const uint8_t boxes[4][3] = {{255, 128, 0}, {0, 160, 255}, {200, 0, 200}, {40, 200, 40}};
                std::memcpy(p, boxes[number_ % 4], 3);
            }
            double dx = x - cx, dy = y - cy, d = std::sqrt(dx * dx + dy * dy);
            if (d <= radius) {
                // The hand: points within a narrow strip along the current angle.
                double along = dx * std::sin(angle) - dy * std::cos(angle);
                double across = dx * std::cos(angle) + dy * std::sin(angle);
                bool hand = along >= 0 && std::fabs(across) <= std::max(1.0, radius / 12.0);
                bool rim = d >= radius - std::max(1.0, radius / 10.0);
                uint8_t v = hand || rim ? 0 : 250;
                p[0] = p[1] = p[2] = v;
            }
        }
    // The label scale grows with the height: 480 lines give scale 4, putting the size label at
    // (32, 432) in glyphs 28 pixels high.
    int scale = std::max(1, h / 120);
    DrawText(rgb, w, h, 8 * scale, h - 12 * scale, scale, std::to_string(w) + "x" + std::to_string(h));
    // Black on the white bar, so cells of a grid tell their cameras apart at a glance.
    if (number_ > 0) DrawText(rgb, w, h, 4 * scale, 20 * scale, scale * 3, std::to_string(number_), 0);

    auto picture = std::make_shared<SimPicture>();
    picture->width = w;
    picture->height = h;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // Only 420 selects 4:2:0; any other value encodes 4:2:2. A pitch of 0 means rows of w * 3
    // bytes, and tjCompress2 allocates jpeg, which tjFree releases below.
    int sampling = subsampling_ == 420 ? TJSAMP_420 : TJSAMP_422;
    if (tjCompress2(static_cast<tjhandle>(encoder_), rgb.data(), w, 0, h, TJPF_RGB, &jpeg, &size,
                    sampling, quality_, 0) != 0 ||
        !SimWrapJpeg(jpeg, size, &picture->payload)) {
        // Cannot happen for the sizes allowed; send a picture-less payload rather than nothing.
        static const uint8_t empty[] = {0xFF, 0xD8, 0xFF, 0xD9};
        SimWrapJpeg(empty, sizeof empty, &picture->payload);
    }
    if (jpeg) tjFree(jpeg);
    return picture;
}
