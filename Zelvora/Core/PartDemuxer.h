// The FFmpeg side of one part: opens the container through custom AVIO on an
// IOCallback, exposes its streams, packet and duration, seeks inside it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Zelvora/Core/Mp4Edits.h"

struct AVIOContext;
struct AVFormatContext;
struct AVInputFormat;
struct AVPacket;
struct AVStream;
class IOCallback;

// What the AVIO callbacks call; PartDemuxer forwards each to its io.
class PartByteReader {
public:
    virtual ~PartByteReader() = default;
    virtual uint32_t Read(void* buffer, uint32_t size) = 0;
    virtual bool Seek(int64_t offset, int whence) = 0;
    virtual int64_t Tell() = 0;
    virtual int64_t Size() = 0;
    // The stream was cancelled (FFmpeg's interrupt callback).
    virtual bool Interrupted() { return false; }
};

class PartDemuxer : public PartByteReader {
public:
    // AVIO buffer size in bytes: FFmpeg asks its source for at most this much per read.
    static constexpr int kIoBufferSize = 65536;
    // Bytes the stream probe reads at most: FFmpeg's own probe size (5 MB
    // of packets) and room for the container around them. A part whose
    // streams are not found within it is refused.
    static constexpr int64_t kProbeReachBytes = 6 * 1024 * 1024;

    explicit PartDemuxer(IOCallback* io) : io(io) {}
    ~PartDemuxer() override;
    PartDemuxer(const PartDemuxer&) = delete;
    PartDemuxer& operator=(const PartDemuxer&) = delete;

    uint32_t Read(void* buffer, uint32_t size) override;
    bool Seek(int64_t offset, int whence) override;
    int64_t Tell() override;
    int64_t Size() override;
    bool Interrupted() override;

    // Opens the container and probes its streams until each audio and video
    // stream has shown its first packet (a stream that starts late is waited
    // for up to FFmpeg's own reach, at most kProbeReachBytes of the part).
    // Fails on a second call; what a failed open allocated stays until Close
    // or destruction.
    bool Open();
    // Frees the FFmpeg objects. Safe from two threads at once: the one that
    // finds the close lock taken returns at once, the other does the work.
    void Close();
    // Seeks to seconds from the part's start (the container start time is
    // added); fails without seeking beyond the container duration.
    bool SeekTo(double seconds);
    // Start time of the part in AV_TIME_BASE units, or AV_NOPTS_VALUE. Taken
    // from the earliest stream when the container leaves it unknown, as it
    // does for containers opened without stream probing.
    int64_t StartTime() const;
    // How long the part presents, seconds: the container duration, or, where
    // that counts from time 0 although the part starts later or the
    // container states none (fragmented MP4), from its audio and video
    // streams' earliest start to their latest end.
    double PresentationSpan() const;
    // Where stream index starts and ends in the part's own time, seconds:
    // as the stream states it in containers whose stream durations are
    // exact (MP4), else the container's start and duration. False when
    // neither is known.
    bool StreamExtent(int32_t index, double* start, double* end) const;
    // How long an AAC frame (1024 samples) of stream index lasts, seconds;
    // 0 when its sample rate is not known.
    double AudioFrameSeconds(int32_t index) const;
    // Whether the container states exact stream durations (MP4: its edit
    // lists trim each stream).
    bool StatesStreamEnds() const;
    // Whether the container is MP4 (also fragmented).
    bool IsMp4() const;
    // av_read_frame into p; a packet an MP4 edit list hides carries
    // AV_PKT_FLAG_DISCARD.
    int ReadPacket(AVPacket* p);
    // Goes back to the part's first packet: by byte where the container
    // allows it (MPEG-TS, whose time seek to the start may land later), else
    // by time.
    bool Rewind();

    AVIOContext* avio = nullptr;        ///< owned
    AVFormatContext* format = nullptr;  ///< owned; the opened container
    AVPacket* packet = nullptr;         ///< owned; the one packet all reads of this part use
    int32_t streamCount = 0;
    double duration = 0.0;             ///< presentation span (PresentationSpan), seconds
    const char* formatName = nullptr;  ///< FFmpeg's input format name; not owned
    std::mutex closeLock;              ///< guards Close
    IOCallback* io = nullptr;          ///< not owned; where the bytes come from
    // The format of the part read before, not owned: when this part's first
    // bytes carry that format's signature (FLV, MP4), Open takes it without
    // running FFmpeg's detection over every format it knows.
    const AVInputFormat* formatHint = nullptr;

private:
    // One open and stream probe; ownEdits opens MP4 with every sample kept
    // and its 'moov' box taken from the reads.
    bool OpenContainer(bool ownEdits);
    // The edit windows of the MP4 part just opened; false when FFmpeg must
    // apply its edit lists itself.
    bool TakeEditWindows();
    // Marks p hidden when its track's edit window does not show it, and
    // ends a frame that runs past the window's end there.
    void ApplyEdit(AVPacket* p) const;
    // FFmpeg's interrupt during the probe: ends it once, when every audio
    // and video stream has a start (its first packet was read).
    static int ProbeInterrupt(void* opaque);
    // Frees the container and the AVIO context (not the packet).
    void FreeContainer();
    // Where st starts and ends as the container states it, in its time
    // base ticks; false when it states neither.
    bool StatedSpan(const AVStream* st, int64_t* start, int64_t* end) const;
    // The earliest start and latest end of the audio and video streams,
    // AV_TIME_BASE units; false unless every such stream states its span.
    bool StreamsSpan(int64_t* first, int64_t* last) const;

    bool probing = false;       ///< the stream probe is reading
    int64_t probeBytes = 0;     ///< bytes the probe has read in this pass
    bool probeCapped = false;   ///< the probe was shown an end at kProbeReachBytes
    bool probeSettled = false;  ///< the probe was ended: every stream had started
    bool tapping = false;       ///< reads are shown to moovTap
    Mp4MoovTap moovTap;
    // Per stream, the MP4 edit window that marks hidden packets; none
    // (mediaTimescale 0) where FFmpeg's times apply as they are.
    std::vector<Mp4EditWindow> editWindows;
};
