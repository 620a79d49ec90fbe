// libFuzzer target: what a camera and a page hand the recorder. The camera gives the picture
// size and model (from its frames), the frame rate and the audio format; the page gives the
// camera ID, from which the default record path is made; a typed path ("X:" and any bytes)
// stands for the dialog's. Frames, audio chunks of any length and splits go through the
// recorder's writer into a folder of the target's own, under a root that every drive letter
// maps into.
//
// What must hold: a path the recorder composes (from the ID, the typed path or a split) maps
// inside its drive's folder under the root before anything is opened, and nothing appears
// beside the root; a split path keeps the drive, folder and extension and differs from the
// first; an opening fails (E_FAIL, ERROR_DISK_FULL, or E_ACCESSDENIED for a typed path) exactly
// when the size, rate, audio format or budget is out of bounds, creating no file then; a write
// gives 0 or its defined error, and failures stick; the file read back is one RIFF whose
// chunks all lie inside their parents, whose header counts, movi chunks and idx1 entries match
// the frames and chunks accepted, byte for byte for DIB frames; and the file is no larger than
// the free-space budget lets it be.
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os/files.h"
#include "record/avi_writer.h"
#include "record/recording_thread.h"
#include "state/camera_paths.h"
#include "state/control_state.h"
#include "state/state_text.h"
#include "support/fuzz_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMaxOps = 16;
constexpr int kMaxFrames = 8;
constexpr size_t kMaxPixelBytes = 6u << 20;      // per input, to keep each run short
constexpr size_t kHugeAudioChunk = (1u << 20) + 256;  // past the writer's 1 MiB chunk limit
constexpr uint64_t kTrailerSlack = 64 * 1024;   // index and list sizes written at the close

// ---- Reading the input ----

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint8_t U8() { return at < size ? data[at++] : 0; }
    uint16_t U16() {
        const uint8_t low = U8();
        return static_cast<uint16_t>(low | U8() << 8);
    }
    uint32_t U32() {
        const uint16_t low = U16();
        return low | static_cast<uint32_t>(U16()) << 16;
    }
    std::string Bytes(size_t n) {
        std::string out;
        while (n-- > 0 && More()) out += static_cast<char>(U8());
        return out;
    }
};

enum Flags : uint8_t { kAudioOn = 1, kDib = 2, kTypedPath = 4, kOwnAudioFormat = 8 };
enum Op : uint8_t { kVideo, kNullVideo, kAudio, kSplit, kCameraChunk, kOpCount };

// ---- The target's folder ----

struct Box {
    std::string box, root;
    Box() {
        const char* base = std::getenv("KV2_ROOT");
        if (!base || !*base) base = std::getenv("TMPDIR");
        if (!base || !*base) base = "/tmp";
        fs::create_directories(base);
        std::string made = std::string(base) + "/kv2_fuzz_record_XXXXXX";
        FUZZ_CHECK(mkdtemp(made.data()) != nullptr);
        box = fs::path(made).lexically_normal().string();
        root = box + "/root";
        setenv("KV2_ROOT", root.c_str(), 1);
        Reset();
    }
    ~Box() { fs::remove_all(box); }
    // Every input starts from the same folders: c:\tmp\webcam and one folder below it.
    void Reset() const {
        fs::remove_all(root);
        fs::create_directories(root + "/c/tmp/webcam/sub");
    }
    // Nothing may appear beside the root.
    void CheckNothingBeside() const {
        for (const auto& entry : fs::directory_iterator(box)) FUZZ_CHECK(entry.path().filename() == "root");
    }
};

// True when path, resolved as text, is folder itself or lies below it.
bool Inside(const std::string& path, const std::string& folder) {
    const std::string p = fs::path(path).lexically_normal().string();
    return p == folder || (p.size() > folder.size() && p.compare(0, folder.size(), folder) == 0 &&
                           (p[folder.size()] == '/' || folder.back() == '/'));
}

std::string Folder(const std::string& linuxPath) {
    return fs::path(linuxPath).lexically_normal().parent_path().string();
}

bool HasSeparator(const char* text) { return std::strpbrk(text, "/\\") != nullptr; }

// A name too long to be a file is not one.
bool Exists(const std::string& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// ---- The control ----

uint64_t budgetForInput = 0;
uint64_t Budget(const char*) { return budgetForInput; }

struct Control {
    ControlLifetime life;
    std::unique_ptr<ControlState> s{new ControlState{}};
    Control() {
        life.addReference = [](void*) {};
        life.releaseReference = [](void*) {};
        ControlStateConstruct(s.get(), &life);
        RecordSetFreeSpaceForTesting(s.get(), Budget);
    }
};

// ---- Reading the file back ----

uint32_t Le32(const std::string& b, size_t at) {
    return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
           static_cast<uint8_t>(b[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

struct Chunk {
    std::string id;
    size_t data = 0;  // offset of its data in the file
    uint32_t size = 0;
};

struct AviRead {
    uint32_t totalFrames = 0;                 // avih
    std::vector<std::string> streamTypes;     // strh fccType, in order
    std::vector<uint32_t> streamLengths;      // strh dwLength
    int32_t width = 0, height = 0;            // the video stream's strf
    uint32_t compression = 0, bitCount = 0;
    size_t moviType = 0;                      // offset of the movi list's "movi"
    std::vector<Chunk> movi;                  // data chunks, ix## and JUNK left out
    std::vector<Chunk> index;                 // idx1 entries: id, offset as written, size
};

// The chunks of [from, to): each one's declared size must fit inside, padded to even.
std::vector<Chunk> Chunks(const std::string& b, size_t from, size_t to) {
    std::vector<Chunk> out;
    size_t at = from;
    while (at < to) {
        FUZZ_CHECK(to - at >= 8);
        Chunk c{b.substr(at, 4), at + 8, Le32(b, at + 4)};
        FUZZ_CHECK(c.size <= to - c.data);
        out.push_back(c);
        at = c.data + c.size + (c.size & 1);
        FUZZ_CHECK(at <= to || (c.size & 1 && at == to + 1 && to == b.size()));
    }
    return out;
}

AviRead ReadAvi(const std::string& b) {
    AviRead r;
    FUZZ_CHECK(b.size() >= 12 && b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "AVI ") == 0);
    FUZZ_CHECK(static_cast<uint64_t>(Le32(b, 4)) + 8 == b.size());  // one RIFF, below 1 GiB
    bool hdrl = false, movi = false, idx1 = false;
    for (const Chunk& top : Chunks(b, 12, b.size())) {
        if (top.id == "LIST" && top.size >= 4 && b.compare(top.data, 4, "hdrl") == 0) {
            hdrl = true;
            for (const Chunk& h : Chunks(b, top.data + 4, top.data + top.size)) {
                if (h.id == "avih") {
                    FUZZ_CHECK(h.size >= 56);
                    r.totalFrames = Le32(b, h.data + 16);
                }
                if (h.id != "LIST" || h.size < 4 || b.compare(h.data, 4, "strl") != 0) continue;
                std::string type;
                for (const Chunk& s : Chunks(b, h.data + 4, h.data + h.size)) {
                    if (s.id == "strh") {
                        FUZZ_CHECK(s.size >= 48);
                        type = b.substr(s.data, 4);
                        r.streamTypes.push_back(type);
                        r.streamLengths.push_back(Le32(b, s.data + 32));
                    } else if (s.id == "strf" && type == "vids") {
                        FUZZ_CHECK(s.size >= 40);
                        r.width = static_cast<int32_t>(Le32(b, s.data + 4));
                        r.height = static_cast<int32_t>(Le32(b, s.data + 8));
                        r.bitCount = Le32(b, s.data + 12) >> 16;
                        r.compression = Le32(b, s.data + 16);
                    }
                }
            }
        } else if (top.id == "LIST" && top.size >= 4 && b.compare(top.data, 4, "movi") == 0) {
            FUZZ_CHECK(!movi);
            movi = true;
            r.moviType = top.data;
            for (const Chunk& c : Chunks(b, top.data + 4, top.data + top.size))
                if (c.id != "JUNK" && c.id.compare(0, 2, "ix") != 0) r.movi.push_back(c);
        } else if (top.id == "idx1") {
            idx1 = true;
            FUZZ_CHECK(top.size % 16 == 0);
            for (size_t at = top.data; at < top.data + top.size; at += 16)
                r.index.push_back({b.substr(at, 4), Le32(b, at + 8), Le32(b, at + 12)});
        }
    }
    FUZZ_CHECK(hdrl && movi && idx1);
    return r;
}

// ---- One file of a recording as the target expects it ----

struct Expected {
    std::string path;  // the Linux path
    bool open = false;
    bool audio = false;
    int width = 0, height = 0, sourceWidth = 0, sourceHeight = 0;
    RecordScaleMode scale = RecordScaleMode::None;
    uint64_t budget = 0, headerBytes = 0;
    HRESULT sticky = 0;
    std::vector<std::vector<uint8_t>> frames;  // the source pictures accepted
    std::vector<size_t> audioChunks;           // the chunk lengths accepted
};

// Row y (bottom-up) of the picture the file holds for a source picture: as it is, or
// nearest-neighbour scaled.
std::string RecordedRow(const Expected& e, const std::vector<uint8_t>& source, int y) {
    const size_t used = static_cast<size_t>(e.width) * 3;
    if (e.scale == RecordScaleMode::None)
        return std::string(reinterpret_cast<const char*>(source.data()) + y * used, used);
    std::string out(used, '\0');
    const size_t from = static_cast<size_t>(y * e.sourceHeight / e.height) * e.sourceWidth;
    for (int j = 0; j < e.width; ++j)
        std::memcpy(&out[static_cast<size_t>(j) * 3], &source[(from + static_cast<size_t>(j) * e.sourceWidth / e.width) * 3], 3);
    return out;
}

void CheckFile(const Expected& e) {
    std::string b;
    {
        FILE* f = std::fopen(e.path.c_str(), "rb");
        FUZZ_CHECK(f != nullptr);
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) b.append(buffer, n);
        std::fclose(f);
    }
    // Bounded: the header, what the budget let in beyond its last MiB, the frame that crossed
    // the line, the audio (not budgeted) and the index.
    const size_t frameBytes = static_cast<size_t>(e.width) * e.height * 3 + 4 * e.height;
    uint64_t audioBytes = 0;
    for (size_t n : e.audioChunks) audioBytes += n + 8;
    const uint64_t allowed = e.budget > kRecordMinimumFree ? e.budget - kRecordMinimumFree : 0;
    FUZZ_CHECK(b.size() <= e.headerBytes + allowed + frameBytes + 8 + audioBytes + kTrailerSlack);

    const AviRead r = ReadAvi(b);
    FUZZ_CHECK(r.streamTypes.size() == (e.audio ? 2u : 1u) && r.streamTypes[0] == "vids");
    if (e.audio) FUZZ_CHECK(r.streamTypes[1] == "auds");
    FUZZ_CHECK(r.totalFrames == e.frames.size() && r.streamLengths[0] == e.frames.size());
    FUZZ_CHECK(r.width == e.width && (r.height == e.height || r.height == -e.height));
    // IYUV unless the IYUV openings failed; then an uncompressed DIB.
    const bool dib = r.compression == 0;
    FUZZ_CHECK(dib ? r.bitCount == 24 : r.compression == kFourCcIyuv);
    const size_t row = dib ? (static_cast<size_t>(e.width) * 3 + 3) / 4 * 4 : 0;
    const size_t chroma = static_cast<size_t>((e.width + 1) / 2) * ((e.height + 1) / 2);
    const size_t videoSize = dib ? row * e.height : static_cast<size_t>(e.width) * e.height + 2 * chroma;

    size_t frame = 0, chunk = 0;
    for (const Chunk& c : r.movi) {
        if (c.id == "00dc" || c.id == "00db") {
            FUZZ_CHECK(frame < e.frames.size() && c.size == videoSize);
            if (dib) {
                // Bottom-up rows as given, each padded to 4 bytes: the first, the last and some
                // between (all of them would cost more than the writer's run).
                const int step = e.height > 8 ? e.height / 8 : 1;
                for (int y = 0; y < e.height + step; y += step) {
                    const int at = std::min(y, e.height - 1);
                    const std::string expected = RecordedRow(e, e.frames[frame], at);
                    FUZZ_CHECK(b.compare(c.data + at * row, expected.size(), expected) == 0);
                }
            }
            ++frame;
        } else {
            FUZZ_CHECK(c.id == "01wb" && e.audio && chunk < e.audioChunks.size() && c.size == e.audioChunks[chunk]);
            ++chunk;
        }
    }
    FUZZ_CHECK(frame == e.frames.size() && chunk == e.audioChunks.size());
    // One idx1 entry per data chunk, in order, naming it where it is.
    FUZZ_CHECK(r.index.size() == r.movi.size());
    for (size_t i = 0; i < r.index.size(); ++i) {
        const Chunk& x = r.index[i];
        const Chunk& c = r.movi[i];
        FUZZ_CHECK(x.id == c.id && x.size == c.size && r.moviType + x.data == c.data - 8);
    }
}

// ---- The recorder's calls, each against what it must give ----

bool SizeValid(int width, int height) {
    return width > 0 && height > 0 && width <= kMaxPictureWidth && height <= kMaxPictureHeight;
}

bool AudioFormatValid(const AudioFormatRecord& a) {
    return a.formatTag == 0x11 && a.channels >= 1 && a.channels <= 2 && a.bitsPerSample == 4 &&
           a.samplesPerSec >= 1 && a.samplesPerSec <= 192000 && a.blockAlign >= 4 * a.channels + 1 &&
           a.samplesPerBlock == (a.blockAlign - 4 * a.channels) * 2 / a.channels + 1;
}

struct Run {
    Run(ControlState* state, const Box& folders) : s(state), box(folders) {}
    ControlState* s;
    const Box& box;
    RecordWriter w;
    Expected e;
    bool typed = false;
    std::string driveFolder;  // the mapped folder the recording's paths must stay in
    uint16_t blockAlign = 256;
    bool formatValid = true;

    void Open() {
        char path[kRecordPathSize];
        {
            std::lock_guard lock(s->recorder.pathLock);
            std::memcpy(path, s->recorder.path, sizeof path);
        }
        e = Expected{};
        e.path = MapPath(path);
        FUZZ_CHECK(Inside(e.path, driveFolder));  // before anything is created
        e.budget = budgetForInput;
        const int width = s->recorder.width, height = s->recorder.height;
        const bool valid = SizeValid(width, height) && s->handover.record.frameRate >= 1 &&
                           s->handover.record.frameRate <= 1000 && (s->audioOn != 1 || formatValid);
        const bool existed = Exists(e.path);
        const int opened = OpenRecordingFile(s, &w);
        if (e.budget < kRecordMinimumFree) {
            FUZZ_CHECK(opened == 0 && w.stickyError == ERROR_DISK_FULL);
        } else if (!valid) {
            FUZZ_CHECK(opened == 0 && w.stickyError == E_FAIL);
        } else if (opened == 0) {
            // Only a typed path may name something that cannot be created.
            FUZZ_CHECK(typed && w.stickyError == E_ACCESSDENIED);
        }
        if (!opened) {
            FUZZ_CHECK(w.avi == nullptr);
            if (e.budget < kRecordMinimumFree || !valid) FUZZ_CHECK(existed || !Exists(e.path));
            return;
        }
        e.open = true;
        {
            // A taken name gives way to the next free one, in the same folder.
            std::lock_guard lock(s->recorder.pathLock);
            std::memcpy(path, s->recorder.path, sizeof path);
        }
        e.path = MapPath(path);
        FUZZ_CHECK(Inside(e.path, driveFolder));
        e.audio = w.hasAudio;
        FUZZ_CHECK(e.audio == (s->audioOn == 1));
        e.sourceWidth = width;
        e.sourceHeight = height;
        e.scale = w.scale;
        e.width = w.width;
        e.height = w.height;
        if (s->cameraModel == 8 && width >= 640) FUZZ_CHECK(w.width == 640 && w.height == 480);
        else if (width == 160) FUZZ_CHECK(w.width == 160 && w.height == 120);
        else FUZZ_CHECK(w.width == width && w.height == height && w.scale == RecordScaleMode::None);
        e.headerBytes = RecordBytesWritten(&w);
        FUZZ_CHECK(e.headerBytes > 0 && e.headerBytes < kTrailerSlack);
    }

    void Video(const std::vector<uint8_t>* picture) {
        const HRESULT result = WriteVideoFrame(s, &w, picture ? picture->data() : nullptr);
        if (!e.open || !picture) {
            FUZZ_CHECK(result == E_FAIL);
            return;
        }
        if (e.sticky != 0) {
            FUZZ_CHECK(result == e.sticky);
            return;
        }
        FUZZ_CHECK(result == 0 || result == ERROR_DISK_FULL);
        e.frames.push_back(*picture);  // the frame that crosses the budget's line is written too
        if (result != 0) e.sticky = result;
        FUZZ_CHECK((w.budget < kRecordMinimumFree) == (result == ERROR_DISK_FULL));
    }

    void Audio(const std::vector<uint8_t>& chunk) {
        const HRESULT result = WriteAudioChunk(&w, chunk.data(), chunk.size());
        if (!e.open || !e.audio) {
            FUZZ_CHECK(result == E_FAIL);
            return;
        }
        if (e.sticky != 0) {
            FUZZ_CHECK(result == e.sticky);
            return;
        }
        const bool whole = !chunk.empty() && chunk.size() <= (1u << 20) && chunk.size() % blockAlign == 0;
        if (!whole) {
            FUZZ_CHECK(result == E_FAIL);
            e.sticky = result;
            return;
        }
        FUZZ_CHECK(result == 0);
        e.audioChunks.push_back(chunk.size());
    }

    void Finish() {
        FinishRecordingFile(s, &w);
        FUZZ_CHECK(w.avi == nullptr);
        box.CheckNothingBeside();
        if (e.open) CheckFile(e);
    }

    // As the recording thread splits: close, compose the next name, open it.
    bool Split() {
        RecorderState& r = s->recorder;
        if (r.splitCounter == 255) return false;
        char next[kRecordPathSize];
        if (!RecordSplitPath(r, r.splitCounter + 1, next)) {
            const size_t length = std::strlen(r.drive) + std::strlen(r.directory) + std::strlen(r.fileName) +
                                  std::strlen(r.extension) + (r.splitCounter + 1 < 100 ? 2 : 3);
            FUZZ_CHECK(next[0] == '\0' && length >= static_cast<size_t>(kRecordPathSize));
            return false;
        }
        Finish();
        ++r.splitCounter;
        {
            std::lock_guard lock(r.pathLock);
            std::memcpy(r.path, next, sizeof next);
        }
        Open();
        return true;
    }
};

// The split parts of the stored path put it back together, and every split name keeps its
// drive, folder and extension, stays in the drive's folder, and is not the first file.
void CheckSplitParts(ControlState* s, const std::string& driveFolder) {
    RecorderState& r = s->recorder;
    FUZZ_CHECK(std::string(r.drive) + r.directory + r.fileName + r.extension == r.path);
    FUZZ_CHECK(!HasSeparator(r.fileName) && !HasSeparator(r.extension));
    FUZZ_CHECK(r.extension[0] == '\0' || (r.extension[0] == '.' && !std::strchr(r.extension + 1, '.')));
    const std::string first = MapPath(r.path);
    const std::string last(r.fileName + std::string(r.extension));
    for (int number : {1, 9, 10, 99, 100, 255}) {
        char next[kRecordPathSize];
        if (!RecordSplitPath(r, number, next)) continue;
        const std::string expected = std::string(r.drive) + r.directory + r.fileName +
                                     (number < 10 ? "0" : "") + std::to_string(number) + r.extension;
        FUZZ_CHECK(next == expected);
        const std::string mapped = MapPath(next);
        FUZZ_CHECK(Inside(mapped, driveFolder));
        if (last != "." && last != ".." && !last.empty()) {
            FUZZ_CHECK(Folder(mapped) == Folder(first));
            FUZZ_CHECK(fs::path(mapped).lexically_normal() != fs::path(first).lexically_normal());
        }
    }
}

// Bytes of no pattern a row or column mix-up could keep: a block of 4093 (prime, so it never
// lines up with rows) made from the seed, repeated.
void FillPicture(std::vector<uint8_t>* p, uint8_t seed) {
    uint8_t block[4093];
    uint32_t x = 0x9E3779B9u * (seed + 1u);
    for (uint8_t& byte : block) {
        x = x * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(x >> 24);
    }
    for (size_t at = 0; at < p->size(); at += sizeof block)
        std::memcpy(p->data() + at, block, std::min(sizeof block, p->size() - at));
}

// ---- Seeds, written as the reader reads ----

struct SeedWriter {
    std::string out;
    SeedWriter& U8(uint8_t v) { out += static_cast<char>(v); return *this; }
    SeedWriter& U16(uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
    SeedWriter& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    SeedWriter& Text(const std::string& t) { out += t; return *this; }
};

std::string Seed(uint8_t flags, uint8_t model, int width, int height, int rate, const std::string& id,
                 const std::string& typed, const std::string& ops) {
    SeedWriter w;
    w.U8(flags).U8(model).U16(static_cast<uint16_t>(width)).U16(static_cast<uint16_t>(height));
    w.U16(static_cast<uint16_t>(rate)).U32(0x7FFFFFFF).U8(static_cast<uint8_t>(id.size())).Text(id);
    if (flags & kTypedPath) w.U8('c' - 'a').U16(static_cast<uint16_t>(typed.size())).Text(typed);
    w.Text(ops);
    return w.out;
}

}  // namespace

std::vector<std::string> FuzzSeeds() {
    const std::string frames = std::string("\x00\x01\x00\x02\x00\x04\x00\x04", 8) + "\x00\x07";
    // Chunks of 1024 and 256 bytes, the link's chunk, then 5 bytes, which are refused.
    const std::string audio = std::string("\x02\x00\x04\x01\x02\x00\x01\x02\x04\x03\x02\x05\x00\x04", 14);
    const std::string split = std::string("\x00\x01\x03\x00\x02", 5);
    return {Seed(kAudioOn, 0, 320, 240, 10, "cam1", "", frames + audio),
            Seed(kDib, 0, 160, 112, 5, "x/..\\y", "", frames + split),
            Seed(kDib | kAudioOn, 8, 640, 240, 3, "door", "", frames + audio),
            Seed(kDib | kTypedPath, 1, 33, 17, 1, "", "\\tmp\\webcam\\sub\\t.avi", frames + split),
            Seed(kTypedPath, 0, 64, 48, 1000, "", "\\..\\..\\..\\escape.avi", frames),
            Seed(kTypedPath | kDib, 0, 21, 9, 1, "", "\\tmp\\webcam\\" + std::string(250, 'n') + ".avi", frames + split),
            Seed(0, 0, 721, 577, 0, "cam", "", frames)};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Box folders;  // removed at exit; left behind only by a finding
    Box* box = &folders;
    static Control* control = new Control;
    ControlState* s = control->s.get();
    box->Reset();
    Reader in{data, size};

    const uint8_t flags = in.U8();
    s->cameraModel = in.U8();
    const int width = static_cast<int16_t>(in.U16()), height = static_cast<int16_t>(in.U16());
    const int rate = static_cast<int16_t>(in.U16());
    budgetForInput = in.U32();
    const std::string id = in.Bytes(in.U8() % 24);
    std::string typed;
    char letter = 'c';
    if (flags & kTypedPath) {
        letter = static_cast<char>('a' + in.U8() % 26);
        typed = std::string(1, letter) + ":" + in.Bytes(in.U16() % 512);
    }
    AudioFormatRecord format{};
    const bool ownFormat = flags & kOwnAudioFormat;
    if (ownFormat) {
        format.formatTag = in.U16();
        format.channels = in.U16();
        format.samplesPerSec = in.U32();
        format.avgBytesPerSec = in.U32();
        format.blockAlign = in.U16();
        format.bitsPerSample = in.U16();
        format.samplesPerBlock = in.U16();
    }

    // The page's camera ID makes the default path, which stays in c:\tmp\webcam whatever it holds.
    EnterCriticalSection(&s->hostLock);
    TextFieldSet(s->cameraId, sizeof s->cameraId, id.c_str());
    LeaveCriticalSection(&s->hostLock);
    s->stopping = 0;
    PrepareRecorder(s);
    {
        char mapped[sizeof s->cameraId], cameraId[sizeof s->cameraId];
        CameraIdGet(s, cameraId, sizeof cameraId);
        CameraIdForFileName(cameraId, mapped, sizeof mapped);
        FUZZ_CHECK(std::string(s->recorder.path) == std::string("c:\\tmp\\webcam\\a") + mapped + ".avi");
        FUZZ_CHECK(Folder(MapPath(s->recorder.path)) == box->root + "/c/tmp/webcam");
    }

    Run run(s, *box);
    run.typed = flags & kTypedPath;
    run.driveFolder = run.typed ? box->root + "/" + letter : box->root + "/c/tmp/webcam";
    {
        // What START does with the path before the thread starts.
        RecorderState& r = s->recorder;
        std::lock_guard lock(r.pathLock);
        if (run.typed) TextFieldSet(r.path, sizeof r.path, typed.c_str());
        SplitRecordPath(r.path, r.drive, r.directory, r.fileName, r.extension);
        r.splitCounter = 0;
    }
    CheckSplitParts(s, run.driveFolder);

    s->recorder.width = width;
    s->recorder.height = height;
    s->handover.record.frameRate = rate;
    s->audioOn = flags & kAudioOn ? 1 : 0;
    RecordSetIyuvUnavailableForTesting(s, flags & kDib);
    if (ownFormat) {
        s->audio.format = format;
        s->audio.formatReady = true;
        run.formatValid = AudioFormatValid(format);
        run.blockAlign = format.blockAlign ? format.blockAlign : 1;
    } else {
        s->audio.formatReady = false;
    }

    run.Open();
    std::vector<uint8_t> picture(SizeValid(width, height) ? static_cast<size_t>(width) * height * 3 : 3);
    int frames = 0;
    size_t pixelBytes = 0;
    for (int op = 0; op < kMaxOps && in.More(); ++op) {
        switch (in.U8() % kOpCount) {
        case kVideo: {
            const uint8_t seed = in.U8();
            if (frames >= kMaxFrames || pixelBytes + picture.size() > kMaxPixelBytes) break;
            ++frames;
            pixelBytes += picture.size();
            FillPicture(&picture, seed);
            run.Video(&picture);
            break;
        }
        case kNullVideo: run.Video(nullptr); break;
        case kAudio: {
            const uint16_t length = in.U16();
            std::vector<uint8_t> chunk(length == 0xFFFF ? kHugeAudioChunk : length);
            FillPicture(&chunk, in.U8());
            run.Audio(chunk);
            break;
        }
        case kSplit: run.Split(); break;
        case kCameraChunk: {
            // What the audio link hands over: 1024 bytes.
            std::vector<uint8_t> chunk(kAudioChunkBytes);
            FillPicture(&chunk, in.U8());
            run.Audio(chunk);
            break;
        }
        }
    }
    run.Finish();
    return 0;
}
