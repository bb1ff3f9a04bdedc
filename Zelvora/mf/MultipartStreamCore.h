// The byte stream's own rules over the join engine it holds: the byte-seek
// rules of the byte-stream interface (origins, the 31-bit offset limit, the
// restart outside the head), reads with their HRESULT, and the host's two
// part-location callbacks. The COM surface (MultipartStream) adds the
// interfaces, the read worker and the attribute store on top.
//
// Locking: the engine takes its own lock; the stream lock here guards what
// the COM surface keeps beside it and is held around every engine call a
// host call makes (the engine's lock ranks after it).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Zelvora/Core/JoinEngine.h"
#include "zelvora/Zelvora.h"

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
    bool network = false;  ///< first part is not a local path
};

class MultipartStreamCore {
public:
    // Length value meaning "unknown".
    static constexpr uint64_t kUnknownLength = JoinEngine::kUnknownLength;
    // Private seek origin that only reports the length.
    static constexpr int32_t kSeekOriginLength = 0x10000;
    // Longest playlist path kept, in UTF-16 units including the terminator.
    static constexpr size_t kMaxPathUnits = 260;

    explicit MultipartStreamCore(const char16_t* playlistPath);
    virtual ~MultipartStreamCore();
    MultipartStreamCore(const MultipartStreamCore&) = delete;
    MultipartStreamCore& operator=(const MultipartStreamCore&) = delete;

    // Runs the engine's open and fills the head buffer. On failure
    // Refusal() says why. finishRoom: keep room for an index after the
    // segment information (a file written of the stream can be finished).
    bool Open(const PartUrlCallbacks& callbacks, bool deletePlaylist, bool finishRoom = false);
    // The same for the playlist read already (options and parts).
    bool Open(const PartUrlCallbacks& callbacks, PlaylistOptions options,
              std::vector<PlaylistPart> parts, bool deletePlaylist);
    // The one read path: bytes delivered (0 means end of stream). *status
    // (optional) is S_OK, or, for a read of 0 bytes at the end of a stream
    // that lost data, the loss's status: every good byte has been delivered
    // before it; E_ABORT, with 0 bytes, once the stream is cancelled (until
    // a seek re-arms it).
    uint32_t ReadData(void* destination, uint32_t count, HRESULT* status = nullptr);
    // Byte seek; origin is msoBegin, msoCurrent or kSeekOriginLength.
    HRESULT SeekBytes(int32_t origin, int64_t offset, QWORD* newPosition);
    // Releases the engine, the head and the copy file once; later calls do
    // nothing.
    void ReleaseResources() { engine_.Close(); }
    // Pauses every part; the next read makes the current part Opened again.
    void StopBackgroundTransfer() { engine_.StopBackgroundTransfer(); }
    // Repositioning by time; see JoinEngine::SeekToTime.
    bool SeekToTime(double seconds) { return engine_.SeekToTime(seconds); }
    // The pause check starts afresh (no engine read seen yet).
    void ResetPauseCheck() { engine_.ResetPauseCheck(); }

    std::recursive_mutex& StreamLock() { return lock_; }
    // Set once by the open; read without a lock, so that a length or
    // statistics query never waits behind a read.
    uint64_t Length() const { return engine_.Length(); }
    uint64_t Position() { return engine_.Position(); }
    bool EndOfStream() const { return engine_.EndOfStream(); }
    StreamState State() { return engine_.State(); }
    bool Closed() const { return engine_.Closed(); }
    const OpenedStreamFacts& Facts() const { return facts_; }
    const char16_t* PlaylistPath() const { return playlistPath_.c_str(); }
    uint32_t HeadSize() { return engine_.HeadSize(); }
    // Why the open failed.
    const StreamFailure& Refusal() const { return engine_.Refusal(); }

    // The engine, for what the COM surface and its tests read of it.
    JoinEngine& Engine() { return engine_; }
    const JoinEngine& Engine() const { return engine_; }

protected:
    // Told on the thread that drives the engine; see JoinListener.
    virtual void OnLossChanged() {}
    virtual void OnSeamRecorded() {}
    virtual void OnCopyFailed() {}

private:
    // The engine's listener: the host's callbacks answer its location
    // questions; losses, seams and the copy's failure go to the hooks above.
    class Events final : public JoinListener {
    public:
        explicit Events(MultipartStreamCore* owner) : owner_(owner) {}
        bool AnswerLocation(const LocationQuestion& question, LocationAnswer* answer) override;
        void OnLossChanged() override { owner_->OnLossChanged(); }
        void OnSeamRecorded() override { owner_->OnSeamRecorded(); }
        void OnCopyFailed() override { owner_->OnCopyFailed(); }

    private:
        MultipartStreamCore* const owner_;
    };

    bool Opened(bool opened);

    std::recursive_mutex lock_;  ///< the stream lock
    std::u16string playlistPath_;
    PartUrlCallbacks callbacks_;
    OpenedStreamFacts facts_;
    Events events_{this};
    JoinEngine engine_{&events_};
};
