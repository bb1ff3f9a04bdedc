// The FFmpeg side of one part: opens the container through custom AVIO on an
// IOCallback, exposes its streams, packet and duration, seeks inside it.
#pragma once

#include <cstdint>
#include <mutex>

struct AVIOContext;
struct AVFormatContext;
struct AVInputFormat;
struct AVPacket;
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

    explicit PartDemuxer(IOCallback* io) : io(io) {}
    ~PartDemuxer() override;
    PartDemuxer(const PartDemuxer&) = delete;
    PartDemuxer& operator=(const PartDemuxer&) = delete;

    uint32_t Read(void* buffer, uint32_t size) override;
    bool Seek(int64_t offset, int whence) override;
    int64_t Tell() override;
    int64_t Size() override;
    bool Interrupted() override;

    // Opens the container and probes its streams over the part's first
    // quarter second; a part that then lacks the H.264 video or AAC audio a
    // join needs, in a container that announces streams only as their
    // packets come, is opened again from its first byte and probed with
    // FFmpeg's full reach. Fails on a second call; what a failed open
    // allocated stays until Close or destruction.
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
    // that counts from time 0 although the part starts later, from its audio
    // and video streams' earliest start to their latest end.
    double PresentationSpan() const;
    // Where stream index starts and ends in the part's own time, seconds:
    // as the stream states it in containers whose stream durations are
    // exact (MP4), else the container's start and duration. False when
    // neither is known.
    bool StreamExtent(int32_t index, double* start, double* end) const;
    // Whether the container states exact stream durations (MP4: its edit
    // lists trim each stream).
    bool StatesStreamEnds() const;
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
    // One open and stream probe over analyzeMicroseconds of media (0:
    // FFmpeg's own reach); announcesLate tells whether the container
    // announces streams only as their packets come.
    bool OpenContainer(int64_t analyzeMicroseconds, bool* announcesLate);
    // Frees the container and the AVIO context (not the packet).
    void FreeContainer();
};
