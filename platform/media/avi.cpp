#include "platform/media/avi.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/media/avi_sink.h"
#include "platform/os/files.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kMaxSide = 4096;
constexpr int kMaxFramesPerSecond = 1000;
constexpr size_t kMaxAudioChunk = 1 << 20;
constexpr size_t kMaxJpegFrame = 16 << 20;
constexpr int kIoBufferSize = 32768;
// swscale's vector code reads and writes past the end of a row (up to 32 bytes seen, at widths
// that are not whole vectors, such as 3), and at some widths (21, 85) a byte it read there
// changes the chroma. Into rows packed as IYUV packs them, the writes would overwrite the start
// of the next plane and run past the end of the buffer; from the caller's picture, exactly
// width x height x 3 bytes, the reads would run past its end. So the conversion reads a
// top-down copy whose rows carry at least kRowPad bytes of copies of their last pixel, writes
// planes whose rows are padded to kRowAlign bytes, both with kScaleSlack bytes after them, and
// the planes are then packed into the frame.
constexpr size_t kRowAlign = 64;
constexpr size_t kRowPad = 32;
constexpr size_t kScaleSlack = 64;
constexpr uint16_t kImaAdpcmTag = 0x11;

struct FormatDeleter {
    void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
struct IoDeleter {
    void operator()(AVIOContext* io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct ScaleDeleter {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct BufferDeleter {
    void operator()(uint8_t* p) const { av_free(p); }
};
using AlignedBuffer = std::unique_ptr<uint8_t, BufferDeleter>;

bool AudioFormatValid(const AviAudioFormat& a) {
    if (a.formatTag != kImaAdpcmTag || a.channels < 1 || a.channels > 2 || a.bitsPerSample != 4 ||
        a.samplesPerSec < 1 || a.samplesPerSec > 192000 || a.blockAlign < 4 * a.channels + 1)
        return false;
    // The muxer derives wSamplesPerBlock from the block size itself; the timestamps must agree.
    return a.samplesPerBlock == (a.blockAlign - 4 * a.channels) * 2 / a.channels + 1;
}

}  // namespace

struct AviWriter {
    AviSink sink;
    // Declared in this order so the format context goes before the I/O context it writes to.
    std::unique_ptr<AVIOContext, IoDeleter> io;
    std::unique_ptr<AVFormatContext, FormatDeleter> format;
    std::unique_ptr<SwsContext, ScaleDeleter> scale;
    std::unique_ptr<AVPacket, PacketDeleter> packet;
    AVStream* video = nullptr;
    AVStream* audio = nullptr;
    AviVideoFormat videoFormat = AviVideoFormat::Iyuv;
    int width = 0, height = 0;
    AVRational frameTime{1, 1};        // one frame: 1 / frames per second
    AlignedBuffer source, planeBuffer;   // the copy converted and the planes made (see kRowAlign)
    size_t sourceStride = 0;
    uint8_t* planes[4] = {};
    int strides[4] = {};
    std::vector<uint8_t> frame;          // one IYUV frame, packed; reused
    uint64_t frames = 0, samples = 0;
    uint32_t blockAlign = 0, samplesPerBlock = 0, sampleRate = 0;
    bool headerWritten = false;
    HRESULT failure = S_OK;              // sticky: once a write failed, the file is not extended
    std::string createdPath;             // a new file this open made (removed if the open fails)

    ~AviWriter() {
        // Without a trailer; AviClose writes it. avformat_free_context releases the muxer.
        format.reset();
        io.reset();
        AviSinkClose(&sink);
    }
};

namespace {

HRESULT AddVideoStream(AviWriter* w, int framesPerSecond) {
    AVStream* st = avformat_new_stream(w->format.get(), nullptr);
    if (!st) return E_FAIL;
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_RAWVIDEO;
    par->width = w->width;
    par->height = w->height;
    if (w->videoFormat == AviVideoFormat::Iyuv) {
        par->codec_tag = MKTAG('I', 'Y', 'U', 'V');
        par->format = AV_PIX_FMT_YUV420P;
        par->bits_per_coded_sample = 12;
    } else if (w->videoFormat == AviVideoFormat::Mjpg) {
        par->codec_id = AV_CODEC_ID_MJPEG;
        par->codec_tag = MKTAG('M', 'J', 'P', 'G');
        par->bits_per_coded_sample = 24;
    } else {
        par->codec_tag = 0;  // BI_RGB; the muxer drops an unknown 'DIB ' tag anyway
        par->format = AV_PIX_FMT_BGR24;
        par->bits_per_coded_sample = 24;
    }
    w->frameTime = AVRational{1, framesPerSecond};
    st->time_base = w->frameTime;
    st->avg_frame_rate = AVRational{framesPerSecond, 1};
    av_dict_set(&st->metadata, "title", "Video Stream", 0);
    w->video = st;
    return S_OK;
}

HRESULT AddAudioStream(AviWriter* w, const AviAudioFormat& a) {
    AVStream* st = avformat_new_stream(w->format.get(), nullptr);
    if (!st) return E_FAIL;
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_ADPCM_IMA_WAV;
    par->codec_tag = a.formatTag;
    par->sample_rate = static_cast<int>(a.samplesPerSec);
    av_channel_layout_default(&par->ch_layout, a.channels);
    par->block_align = a.blockAlign;
    par->bits_per_coded_sample = a.bitsPerSample;
    par->frame_size = a.samplesPerBlock;
    // Without it the muxer writes nAvgBytesPerSec 0.
    par->bit_rate = static_cast<int64_t>(a.avgBytesPerSec) * 8;
    st->time_base = AVRational{1, static_cast<int>(a.samplesPerSec)};
    av_dict_set(&st->metadata, "title", "Audio", 0);
    w->audio = st;
    w->blockAlign = a.blockAlign;
    w->samplesPerBlock = a.samplesPerBlock;
    w->sampleRate = a.samplesPerSec;
    return S_OK;
}

uint32_t ReadU32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

bool PatchU32(int fd, uint64_t at, uint64_t value) {
    const uint32_t v = value > UINT32_MAX - 1 ? UINT32_MAX - 1 : static_cast<uint32_t>(value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
    return ::pwrite(fd, bytes, sizeof bytes, static_cast<off_t>(at)) == static_cast<ssize_t>(sizeof bytes);
}

// After a write failed (a full disk most often) the muxer can write nothing more, so its
// trailer never comes: the open RIFF and movi lists keep the 0xFFFFFFFF marker and the
// headers count no frames, and players show no length. Their totals are put in place here,
// over bytes the file already has, so this needs no room on the disk: the open lists end
// where the file ends, avih counts the frames (when the first RIFF is the open one), each
// strh its length. The index is still missing; the repair adds it (the file stays one that
// needs repair, having no idx1). Best effort: a failing write leaves the markers.
void PatchOpenHeader(AviWriter* w) {
    const int fd = w->sink.fd;
    const uint64_t end = w->sink.size;
    std::vector<uint8_t> look(65536);  // our headers end far before this
    uint8_t* head = look.data();
    const ssize_t got = ::pread(fd, head, look.size(), 0);
    if (got < 32 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "AVI ", 4) != 0) return;
    const size_t have = static_cast<size_t>(got);
    // The RIFF lists one after another; the open one is the last.
    uint64_t at = 0;
    for (;;) {
        uint8_t h[12];
        if (at + 12 > end || ::pread(fd, h, sizeof h, static_cast<off_t>(at)) != 12 || std::memcmp(h, "RIFF", 4) != 0)
            return;
        const uint32_t length = ReadU32(h + 4);
        if (length == UINT32_MAX) break;
        at += 8 + static_cast<uint64_t>(length) + (length & 1);
    }
    const bool firstOpen = at == 0;
    // Its movi list: the first list of an AVIX, after hdrl and JUNK in the first RIFF.
    uint64_t c = at + 12;
    while (c + 12 <= end) {
        uint8_t h[12];
        if (::pread(fd, h, sizeof h, static_cast<off_t>(c)) != 12) return;
        const uint32_t length = ReadU32(h + 4);
        if (std::memcmp(h, "LIST", 4) == 0 && std::memcmp(h + 8, "movi", 4) == 0) {
            if (length == UINT32_MAX) PatchU32(fd, c + 4, end - c - 8);
            break;
        }
        if (length == UINT32_MAX) return;
        c += 8 + static_cast<uint64_t>(length) + (length & 1);
    }
    PatchU32(fd, at + 4, end - at - 8);
    // hdrl: avih, then one strl list per stream, each beginning with its strh.
    if (std::memcmp(head + 12, "LIST", 4) != 0 || std::memcmp(head + 20, "hdrl", 4) != 0) return;
    const size_t hdrlEnd = std::min(have, 20 + static_cast<size_t>(ReadU32(head + 16)));
    const uint64_t blocks = w->samplesPerBlock ? w->samples / w->samplesPerBlock : 0;
    for (size_t h = 24; h + 8 <= hdrlEnd;) {
        const uint32_t length = ReadU32(head + h + 4);
        if (std::memcmp(head + h, "avih", 4) == 0 && length >= 20 && firstOpen) {
            PatchU32(fd, h + 8 + 16, w->frames);  // dwTotalFrames
        } else if (std::memcmp(head + h, "LIST", 4) == 0 && h + 12 + 8 + 36 <= hdrlEnd &&
                   std::memcmp(head + h + 8, "strl", 4) == 0 && std::memcmp(head + h + 12, "strh", 4) == 0) {
            const uint8_t* strh = head + h + 20;
            if (std::memcmp(strh, "vids", 4) == 0) PatchU32(fd, h + 20 + 32, w->frames);  // dwLength
            else if (std::memcmp(strh, "auds", 4) == 0) PatchU32(fd, h + 20 + 32, blocks);  // in blocks, as the muxer counts
        }
        h += 8 + static_cast<size_t>(length) + (length & 1);
    }
}

// Writes one packet and flushes it to the file. On a failure the file is cut back to where
// it ended before, so it ends on a whole chunk.
HRESULT WritePacket(AviWriter* w, AVPacket* pkt) {
    const uint64_t before = w->sink.size;
    int ret = av_write_frame(w->format.get(), pkt);
    // FFmpeg's default flush point does this too; flushing here keeps it true whatever the
    // muxer options, so a killed recording loses nothing held in user space.
    if (ret >= 0) {
        avio_flush(w->io.get());
        ret = w->io->error;
    }
    if (ret < 0) {
        w->failure = w->sink.lastErrno ? AviSinkFailure(&w->sink) : E_FAIL;
        AviSinkCutBack(&w->sink, before);
        PatchOpenHeader(w);
        return w->failure;
    }
    AviSinkSyncIfDue(&w->sink, false);
    return S_OK;
}

// Writes one video chunk of size bytes as the next frame (a key frame); the muxer only reads
// the bytes. Counts the frame when it was written.
HRESULT WriteVideoChunk(AviWriter* w, const uint8_t* data, size_t size) {
    AVPacket* pkt = w->packet.get();
    pkt->data = const_cast<uint8_t*>(data);
    pkt->size = static_cast<int>(size);
    pkt->stream_index = w->video->index;
    pkt->pts = pkt->dts = av_rescale_q(static_cast<int64_t>(w->frames), w->frameTime, w->video->time_base);
    pkt->duration = av_rescale_q(1, w->frameTime, w->video->time_base);
    pkt->flags = AV_PKT_FLAG_KEY;
    const HRESULT hr = WritePacket(w, pkt);
    pkt->data = nullptr;
    pkt->size = 0;
    if (hr == S_OK) ++w->frames;
    return hr;
}

HRESULT OpenWriter(const AviOpenParams& params, AviWriter* w) {
    w->videoFormat = params.format;
    w->width = params.width;
    w->height = params.height;
    if (params.format == AviVideoFormat::Iyuv) {
        const int frameBytes = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, params.width, params.height, 1);
        const int planeBytes =
            av_image_get_buffer_size(AV_PIX_FMT_YUV420P, params.width, params.height, static_cast<int>(kRowAlign));
        if (frameBytes <= 0 || planeBytes <= 0) return E_FAIL;
        try {
            w->frame.resize(static_cast<size_t>(frameBytes));
        } catch (const std::bad_alloc&) {
            return E_FAIL;
        }
        w->sourceStride = (static_cast<size_t>(params.width) * 3 + kRowPad + kRowAlign - 1) / kRowAlign * kRowAlign;
        w->source.reset(static_cast<uint8_t*>(av_mallocz(w->sourceStride * params.height + kScaleSlack)));
        w->planeBuffer.reset(static_cast<uint8_t*>(av_malloc(static_cast<size_t>(planeBytes) + kScaleSlack)));
        if (!w->source || !w->planeBuffer ||
            av_image_fill_arrays(w->planes, w->strides, w->planeBuffer.get(), AV_PIX_FMT_YUV420P, params.width,
                                 params.height, static_cast<int>(kRowAlign)) < 0)
            return E_FAIL;
        w->scale.reset(sws_getContext(params.width, params.height, AV_PIX_FMT_BGR24, params.width,
                                      params.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                      nullptr, nullptr));
        if (!w->scale) return E_FAIL;
    }
    w->packet.reset(av_packet_alloc());
    if (!w->packet) return E_FAIL;

    HRESULT hr = AviSinkOpen(MapPath(params.path), &w->sink, params.createNew, params.openErrno);
    if (hr != S_OK) return hr;
    w->createdPath = params.createNew ? MapPath(params.path) : std::string();

    const AVOutputFormat* avi = av_guess_format("avi", nullptr, nullptr);
    AVFormatContext* format = nullptr;
    if (!avi || avformat_alloc_output_context2(&format, avi, nullptr, nullptr) < 0 || !format) return E_FAIL;
    w->format.reset(format);
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer) return E_FAIL;
    w->io.reset(avio_alloc_context(buffer, kIoBufferSize, 1, &w->sink, nullptr, AviSinkWrite, AviSinkSeek));
    if (!w->io) {
        av_free(buffer);
        return E_FAIL;
    }
    format->pb = w->io.get();
    format->flags |= AVFMT_FLAG_CUSTOM_IO;

    if ((hr = AddVideoStream(w, params.framesPerSecond)) != S_OK) return hr;
    if (params.audio && (hr = AddAudioStream(w, *params.audio)) != S_OK) return hr;

    AVDictionary* options = nullptr;
    // Without it the muxer marks BGR rows top-down (negative biHeight) and players flip them.
    if (params.format == AviVideoFormat::Dib) av_dict_set(&options, "flipped_raw_rgb", "1", 0);
    int ret = avformat_write_header(format, &options);
    av_dict_free(&options);
    if (ret >= 0) {
        w->headerWritten = true;
        avio_flush(w->io.get());
        ret = w->io->error;
    }
    if (ret < 0) return w->sink.lastErrno ? AviSinkFailure(&w->sink) : E_FAIL;
    return S_OK;
}

}  // namespace

HRESULT AviOpen(const AviOpenParams& params, AviWriter** writer) {
    if (!writer) return E_FAIL;
    *writer = nullptr;
    if (!params.path || !*params.path || params.width < 1 || params.width > kMaxSide ||
        params.height < 1 || params.height > kMaxSide || params.framesPerSecond < 1 ||
        params.framesPerSecond > kMaxFramesPerSecond ||
        (params.format != AviVideoFormat::Iyuv && params.format != AviVideoFormat::Dib &&
         params.format != AviVideoFormat::Mjpg) ||
        (params.audio && !AudioFormatValid(*params.audio)))
        return E_FAIL;
    auto w = std::unique_ptr<AviWriter>(new (std::nothrow) AviWriter);
    if (!w) return E_FAIL;
    if (params.openErrno) *params.openErrno = 0;
    const HRESULT hr = OpenWriter(params, w.get());
    if (hr != S_OK) {
        // A file made by this open and left without a header is nobody's recording; with it
        // gone, the next try can take the same name.
        // Only while the name still is the file made (never a link or file put there since).
        struct stat made{}, named{};
        if (!w->createdPath.empty() && w->sink.fd >= 0 && ::fstat(w->sink.fd, &made) == 0 &&
            ::lstat(w->createdPath.c_str(), &named) == 0 && made.st_dev == named.st_dev && made.st_ino == named.st_ino)
            ::unlink(w->createdPath.c_str());
        return hr;
    }
    *writer = w.release();
    return S_OK;
}

HRESULT AviWriteVideoFrame(AviWriter* writer, const uint8_t* pixels) {
    if (!writer || !pixels || writer->videoFormat == AviVideoFormat::Mjpg) return E_FAIL;
    if (writer->failure != S_OK) return writer->failure;
    AviWriter* w = writer;
    const size_t row = static_cast<size_t>(w->width) * 3;
    if (w->videoFormat == AviVideoFormat::Iyuv) {
        // Copied top-down (the DIB is bottom-up, yuv420p top-down), each row's padding a run
        // of its last pixel.
        for (int y = 0; y < w->height; ++y) {
            uint8_t* to = w->source.get() + static_cast<size_t>(w->height - 1 - y) * w->sourceStride;
            std::memcpy(to, pixels + static_cast<size_t>(y) * row, row);
            for (size_t x = row; x < w->sourceStride; ++x) to[x] = to[x - 3];
        }
        const uint8_t* source[1] = {w->source.get()};
        const int sourceStride[1] = {static_cast<int>(w->sourceStride)};
        sws_scale(w->scale.get(), source, sourceStride, 0, w->height, w->planes, w->strides);
        av_image_copy_to_buffer(w->frame.data(), static_cast<int>(w->frame.size()), w->planes, w->strides,
                                AV_PIX_FMT_YUV420P, w->width, w->height, 1);
        return WriteVideoChunk(w, w->frame.data(), w->frame.size());
    }
    // The caller's bytes are the chunk; the muxer pads rows to the 4 bytes of a BI_RGB DIB
    // itself when width x 3 is not a multiple of 4.
    return WriteVideoChunk(w, pixels, row * static_cast<size_t>(w->height));
}

HRESULT AviWriteJpegFrame(AviWriter* writer, const uint8_t* jpeg, size_t length) {
    if (!writer || !jpeg || length == 0 || length > kMaxJpegFrame || writer->videoFormat != AviVideoFormat::Mjpg)
        return E_FAIL;
    if (writer->failure != S_OK) return writer->failure;
    return WriteVideoChunk(writer, jpeg, length);
}

HRESULT AviWriteAudioChunk(AviWriter* writer, const uint8_t* data, size_t length) {
    if (!writer || !writer->audio || !data || length == 0 || length > kMaxAudioChunk ||
        length % writer->blockAlign != 0)
        return E_FAIL;
    if (writer->failure != S_OK) return writer->failure;
    AviWriter* w = writer;
    // 505 samples per 256-byte block, not 512: counting bytes twice over would drift 1.4%.
    const uint64_t samples = length / w->blockAlign * w->samplesPerBlock;
    const AVRational perSample{1, static_cast<int>(w->sampleRate)};
    AVPacket* pkt = w->packet.get();
    pkt->data = const_cast<uint8_t*>(data);
    pkt->size = static_cast<int>(length);
    pkt->stream_index = w->audio->index;
    pkt->pts = pkt->dts = av_rescale_q(static_cast<int64_t>(w->samples), perSample, w->audio->time_base);
    pkt->duration = av_rescale_q(static_cast<int64_t>(samples), perSample, w->audio->time_base);
    pkt->flags = AV_PKT_FLAG_KEY;
    const HRESULT hr = WritePacket(w, pkt);
    pkt->data = nullptr;
    pkt->size = 0;
    if (hr == S_OK) w->samples += samples;
    return hr;
}

uint64_t AviBytesWritten(const AviWriter* writer) { return writer ? writer->sink.size : 0; }
uint64_t AviFramesWritten(const AviWriter* writer) { return writer ? writer->frames : 0; }
uint64_t AviAudioSamplesWritten(const AviWriter* writer) { return writer ? writer->samples : 0; }

HRESULT AviClose(AviWriter* writer) {
    if (!writer) return S_OK;
    std::unique_ptr<AviWriter> w(writer);
    HRESULT hr = w->failure;
    if (w->headerWritten) {
        // Even after a failure: the trailer call also lets the muxer free what it holds.
        const uint64_t before = w->sink.size;
        int ret = av_write_trailer(w->format.get());
        if (ret >= 0) {
            avio_flush(w->io.get());
            ret = w->io->error;
        }
        if (hr == S_OK && ret < 0) {
            // No room for the index: the file ends on its last chunk, with its totals.
            hr = w->sink.lastErrno ? AviSinkFailure(&w->sink) : E_FAIL;
            AviSinkCutBack(&w->sink, before);
            PatchOpenHeader(w.get());
        }
    }
    if (hr == S_OK) AviSinkSyncIfDue(&w->sink, true);
    return hr;
}

uint64_t AviFreeSpaceBudget(const char* path) {
    if (!path || !*path) return kAviDefaultFreeSpaceBudget;
    std::string folder = MapPath(path);
    const size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : folder.substr(0, slash);
    struct statvfs fs{};
    if (::statvfs(folder.c_str(), &fs) != 0) return kAviDefaultFreeSpaceBudget;
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
}

void AviSetWriteLimitForTesting(AviWriter* writer, uint64_t limit) {
    if (writer) writer->sink.writeLimit = limit;
}
