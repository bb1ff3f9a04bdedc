#include "Zelvora/Core/PartDemuxer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Zelvora/Core/IOCallback.h"
#include "Zelvora/Core/Mp4Edits.h"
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
    if (!io) return 0;
    if (tapping) {
        const int64_t at = io->Tell();
        const uint32_t n = io->Read(buffer, size);
        moovTap.Take(at, static_cast<const uint8_t*>(buffer), n);
        return n;
    }
    if (!probing) return io->Read(buffer, size);
    if (probeBytes >= kProbeReachBytes) {
        probeCapped = true;
        return 0;
    }
    size = static_cast<uint32_t>(std::min<int64_t>(size, kProbeReachBytes - probeBytes));
    const uint32_t n = io->Read(buffer, size);
    probeBytes += n;
    return n;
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
    if (!OpenContainer(true)) return false;
    // MP4 edit lists other than one stretch per track are left to FFmpeg,
    // and so is a part whose 'moov' box was not seen whole.
    if (IsMp4() && !TakeEditWindows()) {
        FreeContainer();
        if (!io || !io->Seek(0, SEEK_SET) || !OpenContainer(false)) return false;
    }
    streamCount = static_cast<int32_t>(format->nb_streams);
    if (streamCount == 0) return false;
    duration = PresentationSpan();
    return true;
}

int PartDemuxer::ProbeInterrupt(void* opaque) {
    auto* self = static_cast<PartDemuxer*>(opaque);
    if (self->probeSettled) return 0;
    bool video = false, audio = false;
    for (unsigned i = 0; i < self->format->nb_streams; ++i) {
        const AVStream* st = self->format->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        if (st->start_time == AV_NOPTS_VALUE) return 0;
        (type == AVMEDIA_TYPE_VIDEO ? video : audio) = true;
    }
    self->probeSettled = video && audio;
    return self->probeSettled ? 1 : 0;
}

bool PartDemuxer::TakeEditWindows() {
    Mp4Edits edits;
    if (!moovTap.Complete() ||
        !ReadMp4Edits(moovTap.Moov().data(), moovTap.Moov().size(), &edits) || edits.complex)
        return false;
    editWindows.assign(format->nb_streams, Mp4EditWindow{});
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        for (const Mp4EditWindow& w : edits.windows) {
            // FFmpeg names each stream by its track's id; times are in the
            // track's media time base.
            if (w.trackId != static_cast<uint32_t>(st->id) || st->time_base.num != 1 ||
                static_cast<uint32_t>(st->time_base.den) != w.mediaTimescale)
                continue;
            editWindows[i] = w;
        }
    }
    moovTap = Mp4MoovTap{};
    return true;
}

void PartDemuxer::ApplyEdit(AVPacket* p) const {
    if (p->stream_index < 0 || static_cast<size_t>(p->stream_index) >= editWindows.size()) return;
    const Mp4EditWindow& w = editWindows[p->stream_index];
    if (w.mediaTimescale == 0) return;
    const int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    if (ts == AV_NOPTS_VALUE) return;
    // A frame is shown when any of it lies inside the window (an edit may
    // begin in the middle of a frame).
    const int64_t last = p->duration > 0 ? ts + p->duration : ts + 1;
    if (last <= w.start || (w.end >= 0 && ts >= w.end)) {
        p->flags |= AV_PKT_FLAG_DISCARD;
    } else if (w.end >= 0 && p->duration > 0 && ts + p->duration > w.end) {
        p->duration = w.end - ts;  // the edit ends the last frame it shows
    }
}

int PartDemuxer::ReadPacket(AVPacket* p) {
    const int read = av_read_frame(format, p);
    if (read >= 0) ApplyEdit(p);
    return read;
}

bool PartDemuxer::OpenContainer(bool ownEdits) {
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
    // MP4: every sample, in times that already count from the edit's start;
    // the 'moov' box is kept from the reads to know each edit's window.
    AVDictionary* options = nullptr;
    if (ownEdits && av_dict_set(&options, "advanced_editlist", "0", 0) < 0) return false;
    moovTap = Mp4MoovTap{};
    editWindows.clear();
    tapping = ownEdits;
    // On failure avformat_open_input frees the context and clears the pointer.
    const int opened = avformat_open_input(&format, "", ClaimedBy(formatHint, avio), &options);
    tapping = false;
    av_dict_free(&options);
    if (opened < 0) return false;
    formatName = format->iformat ? format->iformat->name : nullptr;
    if (SkipsStreamProbe(formatName)) return true;
    // The probe reads until every audio and video stream has shown its
    // first packet (the interrupt below ends it there): the streams, their
    // codec ids, configuration and time bases are all a join needs, and the
    // packets read while probing are buffered and served by the next reads,
    // so nothing is read twice. A stream that starts late (FLV and MPEG-TS
    // announce streams as their packets come) is waited for up to FFmpeg's
    // own reach. FFmpeg opens the decoders to fill in what the container
    // leaves out (picture size, channel count): the H.264 decoder reads the
    // parameter sets without decoding a picture, the AAC decoder decodes one
    // frame. Kept closed, or stopped before each stream's first packet,
    // FFmpeg logs every refused open and every stream it could not describe,
    // at its default level, into whatever host loads the library.
    format->interrupt_callback.callback = ProbeInterrupt;
    format->interrupt_callback.opaque = this;
    probeSettled = false;
    // FFmpeg's probe size counts packet bytes; bytes that hold no packet
    // (a container header followed by zeros) are bounded here.
    probeBytes = 0;
    probing = true;
    const int found = avformat_find_stream_info(format, nullptr);
    probing = false;
    format->interrupt_callback.callback = nullptr;
    format->interrupt_callback.opaque = nullptr;
    // The end the bound showed FFmpeg is not the part's end.
    if (probeCapped) {
        probeCapped = false;
        avio->eof_reached = 0;
    }
    // Ended by the interrupt, the probe reports it; what it found stands.
    return found >= 0 || probeSettled;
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

bool PartDemuxer::StatedSpan(const AVStream* st, int64_t* start, int64_t* end) const {
    // An edit window: what the track presents, within the media it holds.
    if (static_cast<size_t>(st->index) < editWindows.size() &&
        editWindows[st->index].mediaTimescale != 0) {
        const Mp4EditWindow& w = editWindows[st->index];
        int64_t mediaEnd = INT64_MAX;
        if (st->start_time != AV_NOPTS_VALUE && st->duration != AV_NOPTS_VALUE)
            mediaEnd = st->start_time + st->duration;
        *start = w.start;
        *end = w.end >= 0 ? std::min(w.end, mediaEnd) : mediaEnd;
        return *end != INT64_MAX && *end > *start;
    }
    if (st->start_time != AV_NOPTS_VALUE && st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        *start = st->start_time;
        *end = st->start_time + st->duration;
        return true;
    }
    // Fragmented MP4: FFmpeg reads every fragment's sample times at open and
    // leaves the stream's start unset; its duration is then where the last
    // fragment ends, counted from time 0 like the first sample's time.
    if (!IsMp4() || st->duration == AV_NOPTS_VALUE) return false;
    const AVIndexEntry* first = avformat_index_get_entries_count(st) > 0
                                    ? avformat_index_get_entry(const_cast<AVStream*>(st), 0)
                                    : nullptr;
    if (!first || st->duration <= first->timestamp) return false;
    *start = first->timestamp;
    *end = st->duration;
    return true;
}

bool PartDemuxer::StreamsSpan(int64_t* first, int64_t* last) const {
    *first = INT64_MAX;
    *last = INT64_MIN;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) continue;
        if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        int64_t start = 0, end = 0;
        if (!StatedSpan(st, &start, &end)) return false;
        *first = std::min(*first, av_rescale_q(start, st->time_base, AV_TIME_BASE_Q));
        *last = std::max(*last, av_rescale_q(end, st->time_base, AV_TIME_BASE_Q));
    }
    return *first != INT64_MAX && *last > *first;
}

double PartDemuxer::PresentationSpan() const {
    // A container's own duration, except where it counts from time 0
    // instead of from the part's start (MP4 parts whose timestamps do not
    // start at 0 carry an empty edit that far): then from the earliest start
    // to the latest end of the audio and video streams. Fragmented MP4
    // states no duration of its own: its streams' spans give it.
    int64_t first = 0, last = 0;
    const bool spans = StreamsSpan(&first, &last);
    if (format->duration == AV_NOPTS_VALUE) return spans ? (last - first) / 1000000.0 : 0.0;
    const double stated = format->duration / 1000000.0;
    if (!spans || first <= 0) return stated;
    // Counted from 0: the stated duration reaches the latest end.
    constexpr int64_t kToleranceUs = 1000;
    if (format->duration + kToleranceUs >= last) return (last - first) / 1000000.0;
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
    // A part whose duration is not known cannot be sought into.
    if (!(duration > 0.0) || t > static_cast<int64_t>(duration * AV_TIME_BASE)) return false;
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
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            stream = static_cast<int>(i);
            // The same truncating conversion FFmpeg applies for stream -1.
            streamTarget =
                av_rescale(target, st->time_base.den, AV_TIME_BASE * int64_t{st->time_base.num});
            break;
        }
    }
    if (av_seek_frame(format, stream, streamTarget, AVSEEK_FLAG_BACKWARD) >= 0) return true;
    if (av_seek_frame(format, stream, streamTarget, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY) >= 0)
        return true;
    return av_seek_frame(format, -1, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE) >= 0;
}

bool PartDemuxer::Rewind() {
    if (!format) return false;
    if (!(format->iformat->flags & AVFMT_NO_BYTE_SEEK) &&
        av_seek_frame(format, -1, 0, AVSEEK_FLAG_BYTE | AVSEEK_FLAG_BACKWARD) >= 0)
        return true;
    return SeekTo(0.0);
}

double PartDemuxer::AudioFrameSeconds(int32_t index) const {
    constexpr double kAacFrameSamples = 1024.0;
    if (!format || index < 0 || static_cast<unsigned>(index) >= format->nb_streams) return 0.0;
    const int rate = format->streams[index]->codecpar->sample_rate;
    return rate > 0 ? kAacFrameSamples / rate : 0.0;
}

bool PartDemuxer::IsMp4() const {
    return formatName && std::strstr(formatName, "mov");
}

bool PartDemuxer::StatesStreamEnds() const {
    return IsMp4();
}

bool PartDemuxer::StreamExtent(int32_t index, double* start, double* end) const {
    if (!format || index < 0 || static_cast<unsigned>(index) >= format->nb_streams) return false;
    const AVStream* st = format->streams[index];
    int64_t first = 0, last = 0;
    if (StatesStreamEnds() && StatedSpan(st, &first, &last)) {
        *start = first * av_q2d(st->time_base);
        *end = last * av_q2d(st->time_base);
        return true;
    }
    if (!(duration > 0.0)) return false;
    const int64_t from = StartTime();
    *start = from == AV_NOPTS_VALUE ? 0.0 : from / 1000000.0;
    *end = *start + duration;
    return true;
}

int64_t PartDemuxer::StartTime() const {
    if (!format) return AV_NOPTS_VALUE;
    int64_t first = 0, last = 0;
    // MP4 edits start the part where they start, whatever the samples hold.
    if (!editWindows.empty() && StreamsSpan(&first, &last)) return first;
    if (format->start_time != AV_NOPTS_VALUE) return format->start_time;
    if (StreamsSpan(&first, &last)) return first;
    int64_t earliest = AV_NOPTS_VALUE;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        if (st->start_time == AV_NOPTS_VALUE) continue;
        int64_t t = av_rescale_q(st->start_time, st->time_base, AV_TIME_BASE_Q);
        if (earliest == AV_NOPTS_VALUE || t < earliest) earliest = t;
    }
    return earliest;
}
