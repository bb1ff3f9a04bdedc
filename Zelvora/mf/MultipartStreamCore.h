// The platform-neutral heart of the byte stream: the head buffer, the read
// path over the join engine, the byte-seek rules, the host callback dispatch,
// the copy file and the release of everything on close. The COM surface
// (MultipartStream) adds the interfaces, the read worker and the attribute
// store on top.
//
// Head buffer: the stream's first bytes (the header plus what the engine had
// muxed by the end of the open), kept for the stream's whole life so that
// byte seeks into them need no restart.
//
//     0            headOffset                 head.size()
//     |---- read ----|------- still to serve -------|
//
//   0 <= headOffset <= head.size(); position counts the bytes delivered since
//   the last open or restart (it equals headOffset while the head is served).
//
// Locking: every member that drives the engine takes the stream lock itself;
// the lock is recursive so the COM layer may hold it around several calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Zelvora/Core/MatroskaJoinStream.h"
#include "platform/file/File.h"
#include "platform/time/Ticks.h"
#include "zelvora/Zelvora.h"

enum class StreamState : int32_t {
    NotOpened = 0,      ///< constructed, or closed
    FromStart = 1,      ///< opened or restarted: the head buffer is valid for reads
    AfterTimeSeek = 2,  ///< repositioned by time: reads bypass the head
};

struct PartUrlCallbacks {
    PartUrlCallback plain = nullptr;
    PartUrlCallbackEx ex = nullptr;
};

// What an open learned that the COM layer publishes as attributes.
struct OpenedStreamFacts {
    // 100 ns units: the playlist's total duration, or, when it states none,
    // the sum of the parts' container durations once every part is known
    // (a local playlist's parts are all probed at the open); 0 = unknown.
    uint64_t duration = 0;
    bool network = false;   ///< first part is not a local path
};

class MultipartStreamCore : public MatroskaJoinStream {
public:
    // Length value meaning "unknown".
    static constexpr uint64_t kUnknownLength = ~uint64_t{0};
    // Private seek origin that only reports the length.
    static constexpr int32_t kSeekOriginLength = 0x10000;
    // Idle time after which the host may refresh the current part (ms).
    static constexpr int32_t kGapMs = 60000;
    // Longest playlist path kept, in UTF-16 units including the terminator.
    static constexpr size_t kMaxPathUnits = 260;

    explicit MultipartStreamCore(const char16_t* playlistPath);
    ~MultipartStreamCore() override;

    // Runs the join engine's open and fills the head buffer; see the .cpp.
    // On failure Refusal() says why.
    bool Open(const PartUrlCallbacks& callbacks, bool deletePlaylist);
    // The one read path: bytes delivered (0 means end of stream). *status
    // (optional) is S_OK, or, for a read of 0 bytes at the end of a stream
    // that lost data, the loss's status (Loss()): every good byte has been
    // delivered before it.
    uint32_t ReadData(void* destination, uint32_t count, HRESULT* status = nullptr);
    // Byte seek; origin is msoBegin, msoCurrent or kSeekOriginLength.
    HRESULT SeekBytes(int32_t origin, int64_t offset, QWORD* newPosition);
    // Releases the engine, the head and the copy file once (closeLock);
    // later calls do nothing.
    void ReleaseResources();
    // Pauses every part; the next read makes the current part Opened again.
    void StopBackgroundTransfer();
    // Asks the host for a new location of part i; true when one was applied.
    bool RequestPartUrl(uint32_t partIndex, const char* reason);
    // Repositioning by time (MultipartStreamCoreTimeSeek.cpp). Both drive the
    // engine without holding the stream lock for the whole move: the caller
    // guarantees that nothing else drives the engine meanwhile.
    bool SeekToTime(double seconds);
    bool SeekToStart(bool tryTimeSeek);
    // The pause check starts afresh (no engine read seen yet).
    void ResetPauseCheck();

    std::recursive_mutex& StreamLock() { return lock_; }
    // Set once by the open; read without the stream lock, so that a length
    // or statistics query never waits behind a read.
    uint64_t Length() const { return length_.load(std::memory_order_acquire); }
    uint64_t Position();
    bool EndOfStream() const { return endOfStream_.load(std::memory_order_acquire); }
    StreamState State();
    bool Closed() const { return closed_.load(std::memory_order_acquire); }
    void MarkClosed() { closed_.store(true, std::memory_order_release); }
    const OpenedStreamFacts& Facts() const { return facts_; }
    const char16_t* PlaylistPath() const { return playlistPath_.c_str(); }
    uint32_t HeadSize();

    // Millisecond clock of the pause check; GetTickCount64 unless replaced.
    void SetTickSource(uint64_t (*ticks)()) { tickSource_ = ticks; }

protected:
    bool OnOpen() override;
    bool OnPartFailure(uint32_t partIndex, bool reconnect) override;

private:
    bool FillHead();
    bool ComputeLength();
    uint64_t KnownDuration() const;
    void OpenCopyFile();
    void AskForGap();
    void LookAhead();
    // The next read is served from the head buffer. Caller holds the lock.
    bool ReaderInHead() const;

    std::recursive_mutex lock_;  ///< the stream lock
    std::u16string playlistPath_;
    StreamState state_ = StreamState::NotOpened;
    std::atomic<uint64_t> length_{0};  ///< bytes; kUnknownLength when unknown
    uint64_t position_ = 0;  ///< bytes delivered since the last open or restart
    std::atomic<bool> endOfStream_{false};
    // A time seek failed after it had moved the engine: reads deliver nothing
    // until a seek succeeds or a byte seek restarts the stream.
    bool seekFailed_ = false;
    // The engine's next bytes are the ones that follow the head: it has
    // made nothing the reader did not get from the head. Reading the engine
    // or moving it by time ends that (a seek to the start takes it back to
    // the first packets, which the head holds): a byte seek into the head
    // must then restart it.
    bool engineFollowsHead_ = true;
    bool resumeCurrentPart_ = false;
    std::vector<uint8_t> head_;
    uint32_t headOffset_ = 0;
    PartUrlCallbacks callbacks_;
    uint64_t lastReadTick_ = 0;  ///< ms; 0 = no engine read since open/end
    std::atomic<bool> closed_{true};
    FileHandle copyFile_;
    std::mutex closeLock_;  ///< makes ReleaseResources run once at a time
    OpenedStreamFacts facts_;
    uint64_t (*tickSource_)() = GetTickCount64;
};

// Whether a part location names a local file: a drive-letter path ("C:...")
// or an absolute path ("/...").
bool IsLocalPartLocation(const char* location);
