// The join: opens the parts of a playlist one after the other,
// demultiplexes each, rebases its packets onto one timeline and has them
// written into one continuous Matroska stream. JoinEngine holds one and pulls
// bytes with ReadOutput; what its users must hear goes to the JoinListener.
//
// Output: after Init, HeaderBytes() holds the stream header and the output
// buffer the first closed cluster; every later byte comes out of ReadOutput,
// always in whole clusters per refill.
//
// No lock: one thread drives it at a time (JoinEngine sees to that).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Zelvora/Core/JoinListener.h"
#include "Zelvora/Core/JoinOutput.h"
#include "Zelvora/Core/PacketPump.h"
#include "Zelvora/Core/PartSourceIO.h"
#include "Zelvora/Core/PlaylistOptions.h"
#include "Zelvora/Core/SeamReport.h"
#include "Zelvora/Core/StreamFailure.h"
#include "Zelvora/base/CancelSignal.h"
#include "Zelvora/mux/MatroskaMuxer.h"
#include "Zelvora/source/HlsSegment.h"

class PartSourceTable;
class PartDataSource;
struct AVInputFormat;

// Index of the part that holds seconds on the joined timeline, or -1. A time
// exactly at the end of a part belongs to the next one; an unprobed part (no
// duration, no size) ends the walk, a part with a size but no duration
// counts as 0 s long.
int64_t FindPartAt(const std::vector<PlaylistPart>& parts, double seconds);

// The parts of an HLS playlist are its segments: their records, the hook
// that refreshes an expired address, whether they may be local files.
struct HlsPartSources {
    std::shared_ptr<const HlsSegmentList> segments;
    HlsRefreshHook refresh;
    bool localAllowed = false;
};

class MatroskaJoinStream final {
public:
    // A complete part whose packets end more than this many seconds before
    // its container's duration has its header's overstatement noted.
    static constexpr double kEarlyEndSeconds = 0.25;
    // Network timeout given to every part source unless the host sets
    // another, seconds.
    static constexpr int32_t kPartTimeoutSeconds = 35;

    // listener: told what the engine's users must hear; cancel: the stream's
    // cancel, seen by every wait of the join (part opens, the sources' own
    // waits, FFmpeg's reads, host questions). Neither is owned; both may be
    // null and must outlive the engine.
    explicit MatroskaJoinStream(JoinListener* listener = nullptr,
                                const CancelSignal* cancel = nullptr);
    ~MatroskaJoinStream();
    MatroskaJoinStream(const MatroskaJoinStream&) = delete;
    MatroskaJoinStream& operator=(const MatroskaJoinStream&) = delete;

    // What the host sets for every part from the next Init on: the network
    // timeout in seconds (0 keeps kPartTimeoutSeconds; a host's answer for a
    // part still sets that part's own), and the User-Agent of playlists that
    // name none (empty, or one too long for the part records: the library's).
    void SetHostDefaults(uint32_t timeoutSeconds, std::string userAgent) {
        partTimeoutSeconds = timeoutSeconds > 0 && timeoutSeconds <= INT32_MAX
                                 ? static_cast<int32_t>(timeoutSeconds)
                                 : kPartTimeoutSeconds;
        defaultUserAgent = std::move(userAgent);
    }
    // Whether the stream keeps room for a SeekHead after the segment
    // information (a copy to be finished as a file), from the next Start on.
    void SetFinishRoom(bool room) { finishRoom = room; }

    // Reads the playlist at path (UTF-16), opens the first part and writes
    // the header and the first cluster. A failure after the parts were read
    // needs Release before another Init can succeed. Refusal() says why it
    // failed.
    bool Init(const char16_t* path);
    // The same for a playlist read already. table, when given, serves the
    // parts instead of the table the playlist's kind calls for (it must be
    // initialised and hold one slot per part, in order).
    bool Init(PlaylistOptions options, std::vector<PlaylistPart> parts,
              std::unique_ptr<PartSourceTable> table = nullptr);
    // The parts of the next Init(options, parts) are these HLS segments
    // (one per part): their table is the HLS one. Init(path) forgets them.
    void UseHlsSources(HlsPartSources sources) { hls = std::move(sources); }
    // Copies up to count joined bytes into destination, muxing more as
    // needed; 0 at the end of the stream. With skipCount, drops that many
    // packets of the current part instead and returns 0.
    uint32_t ReadOutput(void* destination, uint32_t count, uint32_t skipCount = 0);
    // Restarts the stream at part 0 with a new muxer; the new header goes to
    // HeaderBytes, not to the reader.
    bool ReInit();
    // Moves the stream to time seconds on the joined timeline.
    bool MatroskaTimeSeek(double seconds);
    // Opens part i unless it is Opened already (resuming it when it was
    // Paused); false on any failure or when it has no source afterwards.
    bool MakePartOpened(uint32_t i);
    // Whether part i is Opened; false without a part table.
    bool IsPartOpened(uint32_t i) const;
    // Close and pause part i; nothing without a part table.
    void ClosePart(uint32_t i);
    void PausePart(uint32_t i);
    // Host answer for part i: new location (or null), extra request header
    // text (or null), timeout seconds when > 1, duration when > 0.1 s. False,
    // with nothing changed, for no such part or a location of 2048 bytes or
    // more (it would not fit the part's record).
    bool UpdatePartSource(uint32_t i, const char* location, const char* extraHeaders,
                          int32_t extraValue, double duration);
    // Asks the listener for a new location of part i at the moment reason
    // names, when the playlist has a tag; true when one was applied.
    bool AskLocation(uint32_t i, const char* reason);
    // Frees the parts, the muxer and the part table; Init may run again.
    void Release();
    // The stream's cancel was raised: the join stops between packets, opens
    // no part and asks no question until a restart re-arms it.
    bool Cancelled() const { return cancel && cancel->Cancelled(); }

    uint32_t CurrentPart() const { return currentPart; }
    uint32_t PartCount() const { return static_cast<uint32_t>(playlistParts.size()); }
    const std::vector<PlaylistPart>& PlaylistParts() const { return playlistParts; }
    const PlaylistOptions& Options() const { return options; }
    double LastPacketTime() const { return lastPacketTime; }
    const std::vector<uint8_t>& HeaderBytes() const { return headerBytes; }
    uint32_t OutputLength() const { return output.Buffer().Length(); }
    // The part table, for what it can tell (states, sources); null before
    // Init and after Release.
    PartSourceTable* Parts() const { return parts.get(); }
    // Input format name of the part being read, or null.
    const char* DemuxerFormatName() const;
    // Why the current part's last read gave 0 bytes (or its last seek was
    // refused), kept after its source is gone.
    const PartIoStopRecord& LastIoStop() const { return io.LastStop(); }
    // Why the last part that was refused for its streams or codec
    // configuration was refused; empty when none was.
    const std::string& LastRefusal() const { return lastRefusal; }
    // Every part as it was joined so far, the one being read last.
    std::vector<SeamRecord> SeamReport() const;
    // The same in two pieces, for hosts that follow the report as it grows
    // without copying it whole: the completed records (only ever appended
    // to, until a restart clears them), and the record of the part being
    // read (false when none is open).
    const std::vector<SeamRecord>& CompletedSeams() const { return seamRecords; }
    bool OpenSeamRecord(SeamRecord* record) const;
    // Bytes the part being read and the one opened after it have received
    // and not given yet.
    uint64_t BytesAhead() const;
    // Reconnects and location changes over every part so far.
    uint32_t TotalReconnects() const;
    uint32_t TotalLocationRefreshes() const;

    // The first loss of data since Init or ClearLoss (Failed() false when
    // none): a part that could not be opened or attached, whose streams were
    // refused, or that ended early. A part that cannot be opened ends the
    // stream there; one that ended early is followed by the next part.
    const StreamFailure& Loss() const { return loss; }
    // Forgets the loss (the reader starts over from the beginning).
    void ClearLoss();
    // Why the last failed step failed: after a failed Init, why the open was
    // refused; nothing (kind None) after a successful Init until a part fails.
    const StreamFailure& Refusal() const { return failure; }

private:
    // Told before a broken transfer of the current part is resumed.
    void OnReconnect(int64_t position, int64_t size);
    // The steps of Init after the playlist was read.
    bool Open(std::unique_ptr<PartSourceTable> table);
    bool CreatePartTable();
    bool ProbePart(uint32_t i);
    bool Start();
    bool Prime();
    bool Fill(uint32_t want);
    // Moves to the next part and has it read; the part left behind is
    // closed, so that only the part being read (and one the byte stream
    // opened ahead) hold a source, whatever the length of the playlist.
    bool OpenNextPart(bool reopen);
    // Attaches part i, which io now reads, to the pump: a new demuxer, whose
    // streams must carry the codec configuration the stream was begun with.
    bool ReattachPart(uint32_t i);
    // Source of part i, positioned at its first byte, or null.
    PartDataSource* RewoundSource(uint32_t i);
    // Forgets part 0's measuring demuxer and closes the part, as measuring
    // it without keeping the demuxer would have left it.
    void DropMeasuredFirst();
    // Finishes the muxer when the stream runs out, once.
    void EndStream();
    // Drops the pump (with its demuxer) and the muxer.
    void DropMuxer();
    // The seam report: the part now read begins its record; the record of
    // the part before is completed.
    void OpenSeam(uint32_t part, const char* joined);
    void CloseSeam();

    // The record of a failure of part i; partIo, when given, reads that part
    // and tells the bytes reached and the part's size.
    StreamFailure PartRecord(uint32_t i, const FailureCause& cause,
                             const PartSourceIO* partIo) const;
    // Notes in failure why part i could not be made Opened.
    void NoteOpenFailure(uint32_t i);
    // Notes in failure why part i, read through partIo, could not be
    // attached: its refused streams (refusal), its failed source, or no
    // container FFmpeg can read.
    void NoteAttachFailure(uint32_t i, PartSourceIO& partIo, const std::string& refusal);
    // The current part's packets have run out: true, with the cause, when it
    // ended early (its source failed or stopped short, FFmpeg gave up on its
    // data, the muxer refused a packet, or its own framing or index say it
    // was cut short). A part read whole with intact framing is complete: a
    // duration or size it overstates is noted in its seam record.
    bool PartEndedEarly(FailureCause* cause);
    // Keeps record as the loss unless one is kept already.
    void RecordLoss(const StreamFailure& record);
    // Fails a step of Init with cause (no part concerned).
    bool Refuse(const FailureCause& cause);

    JoinListener* listener = nullptr;                  ///< not owned; may be null
    const CancelSignal* cancel = nullptr;              ///< not owned; may be null
    int32_t partTimeoutSeconds = kPartTimeoutSeconds;  ///< see SetHostDefaults
    std::string defaultUserAgent;                      ///< see SetHostDefaults
    bool finishRoom = false;                           ///< see SetFinishRoom
    uint32_t currentPart = 0;                          ///< index of the part being read
    JoinOutput output;  ///< where the muxer's bytes go after the header
    PartSourceIO io;    ///< the I/O adaptor of the current part
    std::unique_ptr<PartSourceTable> parts;
    // The muxer and the pump that feeds it: both exist from a successful
    // Start until the stream is restarted or released; pump->writer is muxer.
    std::unique_ptr<MatroskaMuxer> muxer;
    std::unique_ptr<PacketPump> pump;
    std::vector<uint8_t> headerBytes;  ///< the stream header captured by Start
    PlaylistOptions options;
    std::vector<PlaylistPart> playlistParts;
    HlsPartSources hls;  ///< see UseHlsSources; no segments for a plist playlist
    double lastPacketTime = 0.0;  ///< seconds: raw time of the last packet read, within its part
    double measuredTotal = 0.0;   ///< seconds: sum of the probed part durations
    ReconnectNotifier reconnectNotifier;
    bool ended = false;  ///< OnEnd has run for the current stream
    std::string lastRefusal;

    // Per playlist part: counted while the stream runs, for the seam report.
    struct PartCounters {
        uint32_t reconnects = 0;
        uint32_t locationRefreshes = 0;
    };
    std::vector<PartCounters> partCounters;
    std::vector<uint64_t> statedSizes;      ///< per part, the size the playlist states (0: none)
    std::vector<PartExtent> probedExtents;  ///< per part, from probing (FULL and local playlists)
    // Part 0's demuxer from measuring the parts at open, reading through io:
    // Start adopts it instead of opening the part again. Dropped when part
    // 0 is closed, paused or given new settings before that.
    std::unique_ptr<PartDemuxer> measuredFirst;
    bool measuringAtOpen = false;                   ///< Init is measuring every part
    uint32_t partZeroUpdates = 0;                   ///< UpdatePartSource calls for part 0 so far
    const AVInputFormat* measuredFormat = nullptr;  ///< of the part measured last; not owned
    std::vector<SeamRecord> seamRecords;            ///< completed records
    bool seamOpen = false;                          ///< the part being read has a record begun
    SeamRecord openSeam;                            ///< its part and how it was joined
    StreamFailure loss;                             ///< see Loss
    StreamFailure failure;  ///< why the last failed step failed; see Refusal
};
