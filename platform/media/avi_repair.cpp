/*
 * Detects recordings of this program that were never closed, and rebuilds them. AviNeedsRepair and
 * AviRepair both test a file with IsOurs and Unfinished. AviRepair also takes the writer's lock,
 * deletes copies left by an earlier cut-off repair, and runs Remux. Remux has FFmpeg read the
 * locked descriptor through the Reader callbacks and write a new AVI, through the AviSink
 * callbacks, into a temporary file beside the original; along the way it joins audio blocks back
 * into chunks. The copy replaces the original by rename only after Remux succeeds and the copy is
 * fsynced; otherwise the copy is unlinked.
 */
#include "platform/media/avi_repair.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/media/avi_sink.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

constexpr uint32_t kOpenMarker = 0xFFFFFFFF;  // the size the muxer leaves in a list not yet closed
constexpr size_t kHeaderLook = 65536;         // our headers end far before this
constexpr int kIoBufferSize = 65536;

// Reads a little-endian 32-bit value, as RIFF stores sizes. p[3] is widened before its shift so
// that bit 31 is set on an unsigned value, not an int.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Reads exactly length bytes, looping over short reads and retrying on EINTR. End of file before
// length, or any other error, gives false.
bool ReadAt(int fd, uint64_t at, uint8_t* to, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, to + done, length - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// An AVI whose first stream list names its stream "Video Stream", as every file of ours does.
bool IsOurs(int fd) {
    // Only these first bytes are scanned, so a strn that lies past them makes the file count as
    // not ours.
    uint8_t head[kHeaderLook];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    // The 24 bytes cover "RIFF", its size, "AVI " and the first LIST header with its type.
    if (got < 24 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "AVI ", 4) != 0) return false;
    const size_t end = static_cast<size_t>(got);
    // RIFF AVI { LIST hdrl { avih, LIST strl { strh, strf, strn ... } ... } ... }
    if (std::memcmp(head + 12, "LIST", 4) != 0 || std::memcmp(head + 20, "hdrl", 4) != 0) return false;
    // Walks the chunks inside hdrl, starting after its type. Each chunk is skipped by its header,
    // its size, and one pad byte when the size is odd.
    size_t at = 24;
    while (at + 8 <= end) {
        const uint32_t size = U32(head + at + 4);
        // Only the first strl list is examined: finding it ends the search either way.
        if (std::memcmp(head + at, "LIST", 4) == 0 && at + 12 <= end && std::memcmp(head + at + 8, "strl", 4) == 0) {
            const size_t listEnd = at + 8 + static_cast<size_t>(size);
            size_t c = at + 12;
            // Keeps within both the bytes read and the strl list's own end.
            while (c + 8 <= end && c + 8 <= listEnd) {
                const uint32_t n = U32(head + c + 4);
                // The strn payload must begin with the 12 name bytes; a strn of size 13 holding
                // the name and its zero passes, one of size 8 does not.
                if (std::memcmp(head + c, "strn", 4) == 0)
                    return n >= 12 && c + 8 + 12 <= end && std::memcmp(head + c + 8, "Video Stream", 12) == 0;
                // Moves to the next chunk: a strh of size 56 moves c by 64, a chunk of size 13 by
                // 22.
                c += 8 + static_cast<size_t>(n) + (n & 1);
            }
            return false;
        }
        at += 8 + static_cast<size_t>(size) + (size & 1);
    }
    return false;
}

// Never closed: a RIFF list still carries the open marker, or the RIFF lists do not end where
// the file ends (cut while a new one was begun).
bool Unfinished(int fd) {
    struct stat st{};
    // A file that cannot be stat-ed counts as finished, so it is left alone.
    if (::fstat(fd, &st) != 0) return false;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    uint64_t at = 0;
    // Walks the RIFF lists that follow one another, each 8 header bytes plus its length and pad.
    while (at + 12 <= size) {
        uint8_t h[12];
        // A failed read, or anything other than "RIFF" where the next list should start, means the
        // chain was cut.
        if (!ReadAt(fd, at, h, sizeof h) || std::memcmp(h, "RIFF", 4) != 0) return true;
        const uint32_t length = U32(h + 4);
        if (length == kOpenMarker) return true;
        at += 8 + static_cast<uint64_t>(length) + (length & 1);
    }
    // For a 1000-byte file, one RIFF of length 992 ends at 1000 and is whole. A length of 984
    // stops the walk at 992 (fewer than 12 bytes remain), so the file is unfinished.
    return at != size;
}

// Reading the damaged file through its descriptor, so no path reaches FFmpeg as a URL.
struct Reader {
    int fd = -1;
    // size is the file size when the repair began; it answers AVSEEK_SIZE and SEEK_END.
    uint64_t position = 0, size = 0;
};

// FFmpeg's read callback: one pread at position, retried only on EINTR. A short count is returned
// as it is, and end of file is reported as AVERROR_EOF, not 0.
int ReaderRead(void* opaque, uint8_t* buf, int length) {
    auto* r = static_cast<Reader*>(opaque);
    for (;;) {
        const ssize_t n = ::pread(r->fd, buf, static_cast<size_t>(length), static_cast<off_t>(r->position));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR_EOF;
        r->position += static_cast<uint64_t>(n);
        return static_cast<int>(n);
    }
}

int64_t ReaderSeek(void* opaque, int64_t offset, int whence) {
    auto* r = static_cast<Reader*>(opaque);
    int64_t base = 0;
    // AVSEEK_FORCE is masked off; AVSEEK_SIZE reports the size without moving.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return static_cast<int64_t>(r->size);
    case SEEK_SET: break;
    case SEEK_CUR: base = static_cast<int64_t>(r->position); break;
    case SEEK_END: base = static_cast<int64_t>(r->size); break;
    default: return AVERROR(EINVAL);
    }
    // Refuses targets that overflow int64 or fall before 0. A target past the end is accepted, and
    // the next read there gives AVERROR_EOF.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return AVERROR(EINVAL);
    r->position = static_cast<uint64_t>(base + offset);
    return base + offset;
}

// Frees through io->buffer rather than the pointer handed to avio_alloc_context, because FFmpeg
// may replace that buffer.
struct IoDeleter {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct InputDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
// The output context's pb is a custom context owned by IoDeleter, so only the format context is
// freed here.
struct OutputDeleter {
    void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// write selects the callbacks: the sink's write and seek for the copy, or the Reader's read and
// seek for the damaged file. If allocation fails, nothing is left allocated.
std::unique_ptr<AVIOContext, IoDeleter> MakeIo(void* opaque, bool write) {
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer) return nullptr;
    AVIOContext* io = write ? avio_alloc_context(buffer, kIoBufferSize, 1, opaque, nullptr, AviSinkWrite, AviSinkSeek)
                            : avio_alloc_context(buffer, kIoBufferSize, 0, opaque, ReaderRead, nullptr, ReaderSeek);
    if (!io) av_free(buffer);
    return std::unique_ptr<AVIOContext, IoDeleter>(io);
}

// One entry per input stream. out stays -1 for streams that are not copied, so their packets are
// dropped.
struct StreamMap {
    int out = -1;
    bool video = false;
    // The next timestamp for this stream: a frame count for video, a sample count for audio.
    uint64_t count = 0;        // frames, or samples for audio
    int blockAlign = 0, samplesPerBlock = 0;
};

// Copies every whole chunk of in into the file behind sink, with a new header and index.
HRESULT Remux(Reader* reader, AviSink* sink, AviRepairReport* report) {
    // Declared before in and out so these are destroyed after them; the format contexts still use
    // pb while they close.
    auto inIo = MakeIo(reader, false);
    auto outIo = MakeIo(sink, true);
    if (!inIo || !outIo) return E_FAIL;
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return E_FAIL;
    raw->pb = inIo.get();
    // With CUSTOM_IO, avformat_close_input leaves pb alone, so it is freed once, by IoDeleter.
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    // On failure avformat_open_input frees the context itself.
    if (avformat_open_input(&raw, nullptr, av_find_input_format("avi"), nullptr) < 0) return E_FAIL;
    std::unique_ptr<AVFormatContext, InputDeleter> in(raw);

    AVFormatContext* made = nullptr;
    if (avformat_alloc_output_context2(&made, av_guess_format("avi", nullptr, nullptr), nullptr, nullptr) < 0 || !made)
        return E_FAIL;
    std::unique_ptr<AVFormatContext, OutputDeleter> out(made);
    out->pb = outIo.get();
    out->flags |= AVFMT_FLAG_CUSTOM_IO;

    // nothrow new yields null instead of throwing. The map is indexed by input stream index.
    std::unique_ptr<StreamMap[]> map(new (std::nothrow) StreamMap[in->nb_streams]);
    if (!map) return E_FAIL;
    // frameTime and sampleRate keep the values of the last video and audio streams; they feed the
    // report's durations.
    bool flipped = false, haveVideo = false;
    AVRational frameTime{1, 1};
    int sampleRate = 0;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* from = in->streams[i];
        const AVCodecParameters* par = from->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        AVStream* to = avformat_new_stream(out.get(), nullptr);
        if (!to || avcodec_parameters_copy(to->codecpar, par) < 0) return E_FAIL;
        av_dict_copy(&to->metadata, from->metadata, 0);
        map[i].out = to->index;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            map[i].video = haveVideo = true;
            // The reader marks bottom-up rows with "BottomUp" extradata; the file had none,
            // and keeps its positive height with the muxer's own option instead.
            AVCodecParameters* p = to->codecpar;
            if (p->extradata_size >= 9 && std::memcmp(p->extradata + p->extradata_size - 9, "BottomUp", 9) == 0) {
                av_freep(&p->extradata);
                p->extradata_size = 0;
                flipped = true;
            }
            // A time base that is not positive falls back to 1/1, so later divisions by den stay
            // defined. A base of 1/10 gives 10 frames per second, and each frame lasts one tick.
            frameTime = from->time_base.num > 0 && from->time_base.den > 0 ? from->time_base : AVRational{1, 1};
            to->time_base = frameTime;
            to->avg_frame_rate = av_inv_q(frameTime);
        } else {
            const int channels = par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : 1;
            // A zero rate, or a block no larger than its 4-byte-per-channel header, fails the
            // whole repair.
            if (par->sample_rate <= 0 || par->block_align <= 4 * channels) return E_FAIL;
            map[i].blockAlign = par->block_align;
            // One channel with block_align 1024 gives (1024-4)*2/1+1 = 2041 samples; two channels
            // with 2048 give (2048-8)*2/2+1 = 2041.
            map[i].samplesPerBlock = (par->block_align - 4 * channels) * 2 / channels + 1;
            to->time_base = AVRational{1, par->sample_rate};
            sampleRate = par->sample_rate;
            to->codecpar->frame_size = map[i].samplesPerBlock;  // the header's rate follows from it
        }
        // The tag is copied so the muxer writes the same stream tag the original had.
        to->codecpar->codec_tag = par->codec_tag;
    }
    // Without a video stream the file is not repaired, and E_FAIL leaves it as it was.
    if (!haveVideo) return E_FAIL;

    AVDictionary* options = nullptr;
    if (flipped) av_dict_set(&options, "flipped_raw_rgb", "1", 0);
    const int header = avformat_write_header(out.get(), &options);
    av_dict_free(&options);
    // When the sink recorded an errno, it decides between ERROR_DISK_FULL and E_FAIL.
    if (header < 0) return sink->lastErrno ? AviSinkFailure(sink) : E_FAIL;

    // packet is reused for every read; joined only ever points into the audio string.
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc()), joined(av_packet_alloc());
    if (!packet || !joined) return E_FAIL;
    AVPacket* pkt = packet.get();
    HRESULT result = S_OK;
    // The reader hands audio over block by block; blocks that follow one another are joined
    // back into chunks of up to kAudioChunk bytes, as the recorder wrote them.
    constexpr int kAudioChunk = 1024;
    std::string audio;
    int audioIndex = -1;
    // Timestamps are the stream's running count, and duration is the packet's length: 1 per video
    // frame, samples for audio. Every packet is marked key, so the new index lists all of them.
    // The report is updated after each write, so it counts what was written even if a later step
    // fails.
    auto write = [&](StreamMap* m, AVPacket* p, int64_t length) {
        p->stream_index = m->out;
        p->pts = p->dts = static_cast<int64_t>(m->count);
        p->duration = length;
        p->pos = -1;
        p->flags = AV_PKT_FLAG_KEY;
        if (av_write_frame(out.get(), p) < 0) return false;
        m->count += static_cast<uint64_t>(length);
        if (m->video) report->videoFrames = m->count;
        else report->audioSamples = m->count;
        return true;
    };
    // Writes the pending audio as one packet whose data points into the string, with no copy. For
    // 1024 bytes of 512-byte mono blocks, length is 2 * 1017 = 2034 samples.
    auto flushAudio = [&]() {
        if (audio.empty()) return true;
        StreamMap* m = &map[audioIndex];
        const int64_t length = static_cast<int64_t>(audio.size() / m->blockAlign) * m->samplesPerBlock;
        AVPacket* p = joined.get();
        av_packet_unref(p);
        p->data = reinterpret_cast<uint8_t*>(audio.data());
        p->size = static_cast<int>(audio.size());
        const bool ok = write(m, p, length);
        // Empties the packet so it no longer points at the string once the string is cleared.
        p->data = nullptr;
        p->size = 0;
        audio.clear();
        return ok;
    };
    // Stops at end of file or a read error, or once a write has failed.
    while (result == S_OK && av_read_frame(in.get(), pkt) >= 0) {
        const int index = pkt->stream_index;
        // A stream index outside the input's streams gets no map entry, so the packet is skipped.
        StreamMap* m = index >= 0 && static_cast<unsigned>(index) < in->nb_streams ? &map[index] : nullptr;
        // A chunk cut off by the end of the file is left out; so is audio that is not whole blocks.
        const bool whole = m && m->out >= 0 && !(pkt->flags & AV_PKT_FLAG_CORRUPT) &&
                           (m->video || (pkt->size > 0 && pkt->size % m->blockAlign == 0));
        bool ok = true;
        if (whole && m->video) {
            // Pending audio goes out before each video frame, so chunks keep their order in the
            // file.
            ok = flushAudio() && write(m, pkt, 1);
        } else if (whole) {
            // A change of stream, or a chunk that would pass kAudioChunk, flushes first. With
            // 512-byte blocks, two blocks fill 1024 and a third starts a new chunk.
            if (audioIndex != index || audio.size() + static_cast<size_t>(pkt->size) > kAudioChunk) ok = flushAudio();
            audioIndex = index;
            // A bad_alloc from append becomes ok = false, so the loop ends with E_FAIL.
            try {
                audio.append(reinterpret_cast<const char*>(pkt->data), static_cast<size_t>(pkt->size));
            } catch (...) {
                ok = false;
            }
        }
        av_packet_unref(pkt);
        if (!ok) result = sink->lastErrno ? AviSinkFailure(sink) : E_FAIL;
    }
    // Writes whatever audio is still pending after the last packet.
    if (result == S_OK && !flushAudio()) result = sink->lastErrno ? AviSinkFailure(sink) : E_FAIL;
    // The trailer also frees what the muxer holds, so it is written even after a failure.
    const int trailer = av_write_trailer(out.get());
    if (result == S_OK && trailer >= 0) {
        // Pushes buffered bytes into the sink; a failed write shows in outIo->error.
        avio_flush(outIo.get());
        if (outIo->error < 0) result = sink->lastErrno ? AviSinkFailure(sink) : E_FAIL;
    } else if (result == S_OK) {
        result = sink->lastErrno ? AviSinkFailure(sink) : E_FAIL;
    }
    // 73 frames at a time base of 1/10 give 7.3 s. audioSeconds stays 0 when there is no audio
    // stream.
    report->seconds = static_cast<double>(report->videoFrames) * frameTime.num / frameTime.den;
    if (sampleRate > 0) report->audioSeconds = static_cast<double>(report->audioSamples) / sampleRate;
    return result;
}

}  // namespace

bool AviNeedsRepair(const char* path) {
    if (!path || !*path) return false;
    // O_NONBLOCK keeps a FIFO at the path from blocking the open, and S_ISREG then rejects it. No
    // lock is taken here.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st{};
    const bool needs = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && IsOurs(fd) && Unfinished(fd);
    ::close(fd);
    return needs;
}

HRESULT AviRepair(const char* path, AviRepairReport* report) {
    AviRepairReport unused;
    // report may be null. It is reset so every field is zero on every early return.
    if (!report) report = &unused;
    *report = AviRepairReport{};
    if (!path || !*path) return E_FAIL;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return E_ACCESSDENIED;
    struct stat st{};
    // The writer of a recording under way holds this lock for as long as it writes.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return E_ACCESSDENIED;
    }
    if (!IsOurs(fd) || !Unfinished(fd)) {
        ::close(fd);
        return S_FALSE;
    }
    // Set only once the file is known to need repair.
    report->bytesBefore = static_cast<uint64_t>(st.st_size);

    const std::string target(path);
    const size_t slash = target.find_last_of('/');
    // "/a/b.avi" splits into "/a" and "b.avi", "/b.avi" into "/" and "b.avi", "b.avi" into "." and
    // "b.avi".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // Copies left by a repair that was itself cut off: nobody else can be repairing this file
    // while we hold its lock, so they are garbage.
    const std::string stale = "." + base + ".repair-";
    // A folder that cannot be opened is skipped. Only names of exactly stale plus six characters,
    // the length of mkstemp's suffix, are removed.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (std::strncmp(e->d_name, stale.c_str(), stale.size()) == 0 && std::strlen(e->d_name) == stale.size() + 6)
                ::unlinkat(::dirfd(dir), e->d_name, 0);
        ::closedir(dir);
    }
    // The copy sits in the same folder so the rename stays within one file system. mkstemp creates
    // it with mode 0600, so the original's mode bits are copied onto it next.
    std::string temp = folder + "/" + stale + "XXXXXX";
    const int out = ::mkstemp(temp.data());
    if (out < 0) {
        ::close(fd);
        return E_ACCESSDENIED;
    }
    ::fchmod(out, st.st_mode & 07777);
    Reader reader;
    reader.fd = fd;
    reader.size = static_cast<uint64_t>(st.st_size);
    // The sink starts at position 0 with no write limit; after Remux its size is the copy's
    // length.
    AviSink sink;
    sink.fd = out;
    HRESULT result = Remux(&reader, &sink, report);
    // On disk before the rename: after a power cut the name holds the old file or the whole new one.
    if (result == S_OK && ::fsync(out) != 0) result = E_FAIL;
    report->bytesAfter = sink.size;
    AviSinkClose(&sink);
    // A failed rename reports E_ACCESSDENIED and the copy is unlinked.
    if (result == S_OK && ::rename(temp.c_str(), path) != 0) result = E_ACCESSDENIED;
    // After a rename, the folder is fsynced so the new name itself survives a power cut.
    if (result != S_OK) {
        ::unlink(temp.c_str());
    } else if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    ::close(fd);
    return result;
}

// snprintf truncates within the buffers instead of overflowing them. ERROR_DISK_FULL and E_FAIL
// share the default line.
std::string AviRepairDescribe(const char* name, HRESULT result, const AviRepairReport& report, double milliseconds) {
    const std::string file = name ? name : "";
    char text[160];
    switch (result) {
    case S_OK: {
        char audio[40] = "";
        if (report.audioSamples > 0) std::snprintf(audio, sizeof audio, " (audio %.1f s)", report.audioSeconds);
        std::snprintf(text, sizeof text, ": %llu frames, %.1f s%s, %.0f ms", static_cast<unsigned long long>(report.videoFrames),
                      report.seconds, audio, milliseconds);
        return "repaired " + file + text;
    }
    case S_FALSE: return file + ": nothing to repair (whole, or not a recording of ours)";
    case E_ACCESSDENIED: return file + ": not repaired (being recorded, or cannot be opened or replaced)";
    default: return file + ": not repaired (unreadable, or no room for the copy); left as it was";
    }
}
