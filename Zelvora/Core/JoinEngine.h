// The join engine as its users hold it: one playlist joined into one
// Matroska byte stream, with the head buffer, the read path (pause check,
// look-ahead, resuming stopped transfers, the copy file), repositioning by
// byte and by time, the loss record and the seam report. The COM byte
// stream and the C API each hold one by composition and add only their own
// rules and statuses; neither sees the join inside it.
//
// Head buffer: the stream's first bytes (the header plus what the join had
// muxed by the end of the open), kept for the stream's whole life so that
// byte seeks into them need no restart.
//
//     0            headOffset                 head.size()
//     |---- read ----|------- still to serve -------|
//
//   0 <= headOffset <= head.size(); position counts the bytes delivered since
//   the last open or restart (it equals headOffset while the head is served).
//
// Threads: one thread drives the engine at a time (open, reads, seeks,
// transfer control, close); the edges see to that. The queries marked so
// may come from any thread meanwhile. Every member that drives the join
// takes the engine's lock itself, except SeekToTime, which holds it only
// around the fields other calls read (it may run on a worker while the lock
// is wanted elsewhere).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Zelvora/Core/CopyFile.h"
#include "Zelvora/Core/JoinListener.h"
#include "Zelvora/Core/MatroskaJoinStream.h"
#include "Zelvora/Core/PlaylistOptions.h"
#include "Zelvora/Core/SeamReport.h"
#include "Zelvora/Core/StreamFailure.h"
#include "Zelvora/base/CancelSignal.h"
#include "Zelvora/source/PartSourceRecord.h"
#include "platform/file/File.h"
#include "platform/time/Ticks.h"

enum class StreamState : int32_t {
    NotOpened = 0,      ///< constructed, or closed
    FromStart = 1,      ///< opened or restarted: the head buffer is valid for reads
    AfterTimeSeek = 2,  ///< repositioned by time: reads bypass the head
};

// What a host may ask of an open besides the playlist.
struct OpenSettings {
    bool deletePlaylist = false;         ///< delete the playlist file once it is open
    std::string defaultUserAgent;        ///< for playlists that name none; empty: the library's
    uint32_t networkTimeoutSeconds = 0;  ///< every part's network timeout; 0: the default
    uint32_t maxHeight = 0;  ///< an HLS master playlist's variant: at most this many lines; 0: any
    // Keep room for a SeekHead after the segment information, so that a file
    // the host writes of the stream can be finished (FinishMatroskaFile);
    // the stream is otherwise the same.
    bool finishRoom = false;
};

// Why a read delivered nothing.
enum class ReadEnd : uint8_t {
    Data,        ///< bytes were delivered
    End,         ///< the stream ended cleanly
    Lost,        ///< the stream ended after a loss (Loss()); every good byte came before
    NoPosition,  ///< a time seek failed after it had moved the join: nothing until a seek
    Cancelled,   ///< the stream was cancelled: nothing until a seek re-arms it
    Closed,      ///< the engine is closed, or was never opened
};

// What a host shows while it plays.
struct EngineStats {
    uint32_t partIndex = 0;  ///< the part being read
    uint32_t partCount = 0;
    uint64_t bytesAhead = 0;  ///< received beyond what the part being read has given
    uint32_t reconnects = 0;
    uint32_t locationRefreshes = 0;
};

class JoinEngine final {
public:
    // Length value meaning "unknown".
    static constexpr uint64_t kUnknownLength = ~uint64_t{0};
    // Idle time after which the host may refresh the current part (ms).
    static constexpr int32_t kGapMs = 60000;

    // listener: hears what the engine's users must hear (location
    // questions, losses, seams); not owned, may be null, must outlive the
    // engine.
    explicit JoinEngine(JoinListener* listener);
    ~JoinEngine();
    JoinEngine(const JoinEngine&) = delete;
    JoinEngine& operator=(const JoinEngine&) = delete;

    // Reads the playlist at path, opens its first part and fills the head
    // buffer. On failure Refusal() says why (Cancelled when a cancel stopped
    // it). Once per engine.
    bool Open(const char16_t* playlistPath, const OpenSettings& settings);
    // The same for a playlist read already; playlistPath names it (the file
    // deleted when settings ask so).
    bool Open(const char16_t* playlistPath, PlaylistOptions options,
              std::vector<PlaylistPart> parts, const OpenSettings& settings);
    // Reads the HLS playlist at location (an http or https URL, or a local
    // path) and opens it as the playlist of its segments: one part per
    // segment, a master playlist's variant chosen by settings.maxHeight.
    // The stream's length is unknown until its end. An expired segment
    // address fetches the media playlist again; the host is asked first for
    // its location ("PLAYLIST", part index UINT32_MAX). Once per engine.
    bool OpenHls(const std::string& location, const OpenSettings& settings);
    // Whether the file at path starts as an HLS playlist does (#EXTM3U).
    static bool IsHlsFile(const char16_t* path);
    // Why the open failed; nothing (kind None) otherwise.
    const StreamFailure& Refusal() const { return refusal_; }

    // The one read path: up to count bytes, from the head while the reader
    // is in it, else from the join. *end (optional) says why 0 bytes came.
    // A read the cancel meets returns 0 with Cancelled, whatever it had made
    // before (nothing of it counts as read; the seek that re-arms the
    // stream restarts it).
    uint32_t Read(void* destination, uint32_t count, ReadEnd* end = nullptr);

    // Cancels the stream: any thread, any time until the engine is
    // destroyed. Whatever the driving thread waits for gives up (a part
    // open, a source's network wait, FFmpeg's reader); the call in progress
    // and every later read answer Cancelled until Restart or SeekToTime
    // re-arms the stream, and those restart the join at their target rather
    // than use what the cancelled call was in the middle of. A host question
    // in progress is not interrupted: the cancel takes effect when it
    // returns. A cancel records no loss.
    void Cancel() {
        cancels_.fetch_add(1, std::memory_order_acq_rel);
        cancel_.Cancel();
    }
    // Any thread. The stream is cancelled and not re-armed yet.
    bool Cancelled() const { return cancel_.Cancelled(); }
    // Re-arms a cancelled stream for the seek the host has asked for: the
    // thread that asks, before the seek (which may then run on a worker).
    // The next Restart or SeekToTime restarts the join before it moves. A
    // cancel raised while this runs stands (it is meant for the seek).
    // Restart re-arms by itself.
    void Rearm();

    // Byte repositioning. The head serves a seek into it without a restart
    // while the join's next bytes still follow it (HeadReachable); otherwise
    // the stream must be restarted first.
    bool HeadReachable();
    // The reader has a position to read on from: no failed time seek or
    // restart, no cancel since the last seek.
    bool HasPosition();
    // The position is the offset of the next byte in the stream as read
    // from its first byte: no time seek has moved the join since the open or
    // the last restart.
    bool PositionIsOffset();
    // Moves the reader to offset inside the head, when the caller has made
    // sure the head is reachable (HeadReachable, or after Restart); false,
    // with nothing changed, when the offset lies beyond the head.
    bool MoveInHead(uint32_t offset);
    // The reader's offset in the head.
    uint32_t HeadOffset();
    // The copy file (when the playlist asks for one) is written again from
    // its start: the stream is read again from its first byte.
    void RewindCopy();
    // Why the playlist's copy file is incomplete: kind None while it is
    // written completely so far or none was asked; else its reason, the
    // copy's path (location) and the bytes written (bytesReached). Kept for
    // the stream's life, apart from the loss: the stream goes on without it.
    StreamFailure CopyFailure();
    // Starts the stream over from its first byte: the host is asked for part
    // 0 ("SEEK"), the loss is forgotten, the join restarts so that its next
    // bytes follow the head again. The position is 0; the head offset stays
    // where it was (the caller moves it). Re-arms a cancelled stream. False
    // when the join cannot be restarted (SeekFailure() says why); the
    // stream then delivers nothing past the head until the next restart.
    bool Restart();
    // Repositions by time (seconds on the joined timeline): the host may
    // refresh the target part first ("SEEK"), and a failed seek is retried
    // once from a restarted join. Caller guarantees that nothing else drives
    // the engine meanwhile; the engine's lock is taken only around the
    // fields other calls read. A failure that moved the join leaves reads
    // answering NoPosition until the next seek; SeekFailure() then says why
    // (kind None: no part holds the time, and nothing moved). Re-arms a
    // cancelled stream only after Rearm (the stream stays cancelled
    // otherwise, and the seek fails as cancelled).
    bool SeekToTime(double seconds);
    // Why the last time seek failed; see SeekToTime.
    const StreamFailure& SeekFailure() const { return seekFailure_; }
    // The pause check starts afresh (no read of the join seen yet).
    void ResetPauseCheck();

    // Pauses every part's transfer; the next read of the join makes the
    // current part Opened again.
    void StopBackgroundTransfer();
    // Opens part i ahead (as the look-ahead does); false when it cannot be.
    bool OpenPartAhead(uint32_t i);
    // Asks the host for a new location of part i; true when one was applied.
    bool AskLocation(uint32_t i, const char* reason);

    // Releases the join, the head and the copy file, once; later calls do
    // nothing. Reads then deliver nothing (Closed).
    void Close();
    bool Closed() const { return closed_.load(std::memory_order_acquire); }

    // Any thread. The joined stream's exact length; kUnknownLength when the
    // playlist states no sizes (FLV parts). Set once by the open.
    uint64_t Length() const { return length_.load(std::memory_order_acquire); }
    // Any thread. The duration a host is told, seconds: the playlist's, or,
    // when it states none, the sum of the parts' container durations once
    // every part is known; 0 when unknown. Set once by the open.
    double Duration() const { return duration_; }
    // Any thread. The first part is no local file.
    bool Network() const { return network_; }
    // Any thread; these wait while a read drives the join.
    uint64_t Position();
    StreamState State();
    uint32_t HeadSize();
    EngineStats Stats();
    // Any thread. A read delivered nothing since the last successful seek.
    bool EndOfStream() const { return endOfStream_.load(std::memory_order_acquire); }

    // The driving thread, or a listener call. The first loss since the open
    // or the last restart; see MatroskaJoinStream::Loss.
    const StreamFailure& Loss() const { return join_.Loss(); }
    // The seam report: completed records and the open one, or as JSON.
    const std::vector<SeamRecord>& CompletedSeams() const { return join_.CompletedSeams(); }
    bool OpenSeamRecord(SeamRecord* record) const { return join_.OpenSeamRecord(record); }
    std::string SeamReportJson() const;
    // How an HLS master playlist's variant was chosen; empty otherwise.
    const std::string& VariantChoice() const { return variantChoice_; }
    uint32_t PartCount() const { return join_.PartCount(); }
    uint32_t CurrentPart() const { return join_.CurrentPart(); }
    // Part i's location now (the playlist's or the host's last answer).
    std::string PartLocation(uint32_t i) const;
    bool IsPartOpened(uint32_t i) const { return join_.IsPartOpened(i); }
    // Part i's slot state; Empty for no such part.
    PartState PartStateOf(uint32_t i) const;

    // Millisecond clock of the pause check; GetTickCount64 unless replaced.
    void SetTickSource(uint64_t (*ticks)()) { tickSource_ = ticks; }

private:
    bool Opened(const OpenSettings& settings, const char16_t* playlistPath);
    // The HLS playlist's own location asked of the host before a refresh.
    void AskPlaylistLocation(std::string* location);
    bool Refused();
    bool FillHead();
    bool ComputeLength();
    double KnownDuration() const;
    void AskForGap();
    void LookAhead();
    // *stayed: the reader was still in the head, and nothing had to move.
    bool SeekToStart(bool tryTimeSeek, bool* stayed);
    // The next read is served from the head buffer. Caller holds the lock.
    bool ReaderInHead() const;
    bool Refuse(const FailureCause& cause);
    // Whether Rearm found the stream cancelled since the last restart: the
    // join is restarted before it moves; clears it.
    bool TakeRestartPending();
    // A failure record of cause that concerns no part.
    StreamFailure Failure(const FailureCause& cause) const;

    JoinListener* const listener_;      ///< may be null
    std::recursive_mutex lock_;         ///< the engine's lock
    CancelSignal cancel_;               ///< outlives the join, which watches it
    std::atomic<uint64_t> cancels_{0};  ///< Cancel calls so far
    bool restartPending_ = false;       ///< see TakeRestartPending
    MatroskaJoinStream join_;
    StreamFailure seekFailure_;  ///< see SeekFailure
    StreamFailure refusal_;
    StreamState state_ = StreamState::NotOpened;
    std::atomic<uint64_t> length_{0};  ///< bytes; kUnknownLength when unknown
    double duration_ = 0.0;            ///< seconds; 0 = unknown
    bool network_ = false;
    uint64_t position_ = 0;  ///< bytes delivered since the last open or restart
    std::atomic<bool> endOfStream_{false};
    // A time seek failed after it had moved the join: reads deliver nothing
    // until a seek succeeds or a byte seek restarts the stream.
    bool seekFailed_ = false;
    // The join's next bytes are the ones that follow the head: it has made
    // nothing the reader did not get from the head. Reading the join or
    // moving it by time ends that (a seek to the start takes it back to the
    // first packets, which the head holds): a byte seek into the head must
    // then restart it.
    bool engineFollowsHead_ = true;
    bool positionIsOffset_ = true;  ///< see PositionIsOffset
    bool resumeCurrentPart_ = false;
    std::vector<uint8_t> head_;
    uint32_t headOffset_ = 0;
    uint64_t lastReadTick_ = 0;  ///< ms; 0 = no read of the join since open/end
    std::atomic<bool> closed_{true};
    CopyFile copy_;
    std::mutex closeLock_;  ///< makes Close run once at a time
    uint64_t (*tickSource_)() = GetTickCount64;
    bool hls_ = false;           ///< an HLS playlist: no sizes, the length unknown until the end
    std::string variantChoice_;  ///< see VariantChoice
    uint32_t hlsPartCount_ = 0;  ///< the segments, for the playlist's location question
};

// Whether a part location names a local file: a drive-letter path ("C:...")
// or an absolute path ("/...").
bool IsLocalPartLocation(const char* location);
