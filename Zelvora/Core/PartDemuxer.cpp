#include "Zelvora/Core/PartDemuxer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Zelvora/Core/IOCallback.h"
#include "Zelvora/mux/PartCodecs.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace {

int ReadPacketCallback(void* opaque, uint8_t* buffer, int size) {
    auto* demuxer = static_cast<PartByteReader*>(opaque);
    if (size <= 0) return 0;
    uint32_t n = demuxer->Read(buffer, static_cast<uint32_t>(size));
    if (n > 0) return static_cast<int>(n);
    // FFmpeg 5.1 takes 0 as "try again"; the end of the part must be
    // AVERROR_EOF, and a cancelled stream is no end: AVERROR_EXIT.
    return demuxer->Interrupted() ? AVERROR_EXIT : AVERROR_EOF;
}

// FFmpeg's own loops (the stream probe, its read retries) ask this.
int InterruptCallback(void* opaque) {
    return static_cast<PartByteReader*>(opaque)->Interrupted() ? 1 : 0;
}

int64_t SeekCallback(void* opaque, int64_t offset, int whence) {
    auto* demuxer = static_cast<PartByteReader*>(opaque);
    if (whence == AVSEEK_SIZE) {
        // A network part of unknown length states INT64_MAX: FFmpeg must
        // hear "unknown", or it seeks to the "end" (an MP4 reader looks for
        // its fragment index there) and fails.
        const int64_t size = demuxer->Size();
        return size == INT64_MAX ? AVERROR(ENOSYS) : size;
    }
    if (!demuxer->Seek(offset, whence & ~AVSEEK_FORCE)) return -1;
    return demuxer->Tell();
}

// Media time the stream probe looks at, microseconds: the streams of the
// first packets, their configuration and the container duration are all a
// join needs.
constexpr int64_t kMeasureMicroseconds = 250000;

// Containers whose header already describes every stream; probing them would
// only read (and over a network, download) more of the part.
bool SkipsStreamProbe(const char* name) {
    return name && (std::strstr(name, "matroska") || std::strstr(name, "mov"));
}

// Formats whose files begin with a signature no other demuxer takes for its
// own: where the part's first bytes carry it, the format is known without
// asking every demuxer FFmpeg has.
bool HasOwnSignature(const AVInputFormat* format) {
    return format && format->read_probe &&
           (!std::strcmp(format->name, "flv") || std::strstr(format->name, "mov"));
}

// The part's first bytes as FFmpeg's format detection first looks at them.
constexpr int kSignatureBytes = 2048;

// hint, when the part's first bytes carry its signature with certainty;
// else null (FFmpeg detects the format). Reads through avio and goes back to
// its start inside its buffer, so that the source is not asked to seek.
const AVInputFormat* ClaimedBy(const AVInputFormat* hint, AVIOContext* avio) {
    if (!HasOwnSignature(hint)) return nullptr;
    uint8_t bytes[kSignatureBytes + AVPROBE_PADDING_SIZE] = {};
    const int n = avio_read(avio, bytes, kSignatureBytes);
    if (avio_seek(avio, 0, SEEK_SET) != 0 || n <= 0) return nullptr;
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = bytes;
    probe.buf_size = n;
    return hint->read_probe(&probe) >= AVPROBE_SCORE_MAX ? hint : nullptr;
}

}  // namespace

PartDemuxer::~PartDemuxer() {
    Close();
}

uint32_t PartDemuxer::Read(void* buffer, uint32_t size) {
    return io ? io->Read(buffer, size) : 0;
}
bool PartDemuxer::Seek(int64_t offset, int whence) {
    return io && io->Seek(offset, whence);
}
int64_t PartDemuxer::Tell() {
    return io ? io->Tell() : 0;
}
int64_t PartDemuxer::Size() {
    return io ? io->Size() : 0;
}
bool PartDemuxer::Interrupted() {
    return io && io->Interrupted();
}

bool PartDemuxer::Open() {
    if (avio || format) return false;
    bool announcesLate = false;
    if (!OpenContainer(kMeasureMicroseconds, &announcesLate)) return false;
    // A container that announces its streams only as their packets come
    // (FLV, MPEG-TS) may hold one that starts after the short window: such
    // a part is probed again with FFmpeg's full reach before it is refused.
    int32_t video = -1, audio = -1;
    std::string refused;
    if (announcesLate && !ChooseStreams(format, &video, &audio, &refused)) {
        FreeContainer();
        if (!io || !io->Seek(0, SEEK_SET)) return false;
        if (!OpenContainer(0, &announcesLate)) return false;
    }
    streamCount = static_cast<int32_t>(format->nb_streams);
    if (streamCount == 0) return false;
    duration = PresentationSpan();
    return true;
}

bool PartDemuxer::OpenContainer(int64_t analyzeMicroseconds, bool* announcesLate) {
    if (!packet) {
        packet = av_packet_alloc();
        if (!packet) return false;
    }
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!buffer) return false;
    format = avformat_alloc_context();
    avio = avio_alloc_context(buffer, kIoBufferSize, 0, static_cast<PartByteReader*>(this),
                              ReadPacketCallback, nullptr, SeekCallback);
    if (!avio) av_free(buffer);
    if (!format || !avio) return false;
    format->pb = avio;
    format->interrupt_callback = {InterruptCallback, static_cast<PartByteReader*>(this)};
    // Our AVIO context is freed by Close, not by avformat_close_input.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // On failure avformat_open_input frees the context and clears the pointer.
    if (avformat_open_input(&format, "", ClaimedBy(formatHint, avio), nullptr) < 0) return false;
    formatName = format->iformat ? format->iformat->name : nullptr;
    // Read before the probe: FLV clears it once it has met two streams.
    *announcesLate = (format->ctx_flags & AVFMTCTX_NOHEADER) != 0;
    if (SkipsStreamProbe(formatName)) return true;
    // Parts are copied, never decoded: the probe needs the streams, their
    // codec ids, configuration and time bases, which the container and
    // FFmpeg's parsers give. With the decoders kept closed, FFmpeg does not
    // decode (and allocate pictures for) the first frames of every part; the
    // packets it reads while probing are buffered and served by the next
    // reads, so nothing is read twice. The probe looks at the part's first
    // quarter second (analyzeMicroseconds; 0 keeps FFmpeg's own reach): with
    // the decoders closed FFmpeg never counts the video as analysed, and its
    // own reach would read up to its probe size (megabytes) before the part's
    // first packet can be written.
    format->codec_whitelist = av_strdup("none");
    if (!format->codec_whitelist) return false;
    if (analyzeMicroseconds > 0) format->max_analyze_duration = analyzeMicroseconds;
    return avformat_find_stream_info(format, nullptr) >= 0;
}

void PartDemuxer::FreeContainer() {
    if (format) avformat_close_input(&format);
    if (avio) {
        // FFmpeg may have replaced the buffer we allocated; free the current one.
        av_freep(&avio->buffer);
        avio_context_free(&avio);
    }
    format = nullptr;
    formatName = nullptr;
}

double PartDemuxer::PresentationSpan() const {
    // A container's own duration, except where it counts from time 0
    // instead of from the part's start (MP4 parts whose timestamps do not
    // start at 0 carry an empty edit that far): then from the earliest start
    // to the latest end of the audio and video streams.
    const double stated = format->duration == AV_NOPTS_VALUE ? 0.0 : format->duration / 1000000.0;
    int64_t first = INT64_MAX, last = INT64_MIN;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) continue;
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        if (st->start_time == AV_NOPTS_VALUE || st->duration == AV_NOPTS_VALUE || st->duration <= 0)
            return stated;
        int64_t start = av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q);
        int64_t end = av_rescale_q(st->start_time + st->duration, st->time_base, AV_TIME_BASE_Q);
        first = std::min(first, start);
        last = std::max(last, end);
    }
    if (first == INT64_MAX || last <= first || first <= 0) return stated;
    // Counted from 0: the stated duration reaches the latest end.
    constexpr int64_t kToleranceUs = 1000;
    if (format->duration != AV_NOPTS_VALUE && format->duration + kToleranceUs >= last)
        return (last - first) / 1000000.0;
    return stated;
}

void PartDemuxer::Close() {
    std::unique_lock<std::mutex> lock(closeLock, std::try_to_lock);
    if (!lock.owns_lock()) return;  // another thread is closing
    FreeContainer();
    av_packet_free(&packet);
    streamCount = 0;
    duration = 0.0;
}

bool PartDemuxer::SeekTo(double seconds) {
    if (!format) return false;
    auto t = static_cast<int64_t>(seconds * AV_TIME_BASE);
    // A part whose duration FFmpeg does not know cannot be sought into.
    if (format->duration == AV_NOPTS_VALUE || t > format->duration) return false;
    int64_t target = t;
    int64_t start = StartTime();
    if (start != AV_NOPTS_VALUE) target += start;
    // Time seeks go by the video stream, so that the part goes on from a
    // keyframe. FFmpeg's own pick for stream -1 prefers video only once it
    // knows the picture size, which a probe with the decoders closed may not
    // learn (FLV): it then picks audio, whose packets are all keyframes, and
    // the video would resume mid-GOP.
    int stream = -1;
    int64_t streamTarget = target;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            stream = static_cast<int>(i);
            // The same truncating conversion FFmpeg applies for stream -1.
            streamTarget = av_rescale(target, st->time_base.den, AV_TIME_BASE * int64_t{st->time_base.num});
            break;
        }
    }
    if (av_seek_frame(format, stream, streamTarget, AVSEEK_FLAG_BACKWARD) >= 0) return true;
    if (av_seek_frame(format, stream, streamTarget, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) >= 0) return true;
    return av_seek_frame(format, -1, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE) >= 0;
}

bool PartDemuxer::Rewind() {
    if (!format) return false;
    if (!(format->iformat->flags & AVFMT_NO_BYTE_SEEK) &&
        av_seek_frame(format, -1, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD) >= 0)
        return true;
    return SeekTo(0.0);
}

bool PartDemuxer::StatesStreamEnds() const {
    return formatName && std::strstr(formatName, "mov");
}

bool PartDemuxer::StreamExtent(int32_t index, double* start, double* end) const {
    if (!format || index < 0 || static_cast<unsigned>(index) >= format->nb_streams) return false;
    const AVStream* st = format->streams[index];
    if (StatesStreamEnds() && st->start_time != AV_NOPTS_VALUE && st->duration != AV_NOPTS_VALUE &&
        st->duration > 0) {
        *start = st->start_time * av_q2d(st->time_base);
        *end = (st->start_time + st->duration) * av_q2d(st->time_base);
        return true;
    }
    int64_t first = StartTime();
    if (format->duration == AV_NOPTS_VALUE || format->duration <= 0) return false;
    *start = first == AV_NOPTS_VALUE ? 0.0 : first / 1000000.0;
    *end = *start + format->duration / 1000000.0;
    return true;
}

int64_t PartDemuxer::StartTime() const {
    if (!format) return AV_NOPTS_VALUE;
    if (format->start_time != AV_NOPTS_VALUE) return format->start_time;
    int64_t earliest = AV_NOPTS_VALUE;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        if (st->start_time == AV_NOPTS_VALUE) continue;
        int64_t t = av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q);
        if (earliest == AV_NOPTS_VALUE || t < earliest) earliest = t;
    }
    return earliest;
}
