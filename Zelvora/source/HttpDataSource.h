// The part source for a part on an HTTP server: blocking reads and seeks over
// a transfer (HttpDownloader) that the stream's transfer thread runs. Open
// starts the request and waits for the response headers; Read takes buffered
// bytes and waits for more; Seek skips inside the buffered bytes or starts a
// ranged request.
//
// Threads: one thread opens, reads and seeks; Close, Pause, Resume, LastFailure
// and the destructor may come from another one. No call holds the source lock
// while it waits: a wait is on the transfer, and Close or destruction end it
// at once by aborting the transfer (the destructor then waits until every
// call in progress has left).
//
// Cancel: every wait (headers, data, a resume's delay) also ends when the
// stream's CancelSignal is raised: the call returns PartStatus::Failure and
// LastFailure says PartFailure::Cancelled, which is not a loss. While it stays
// raised, no new request goes out.
//
// Stalls and resumes: a transfer that brings less than the downloader's
// minimum rate over the part's timeout (or nothing within twice it) ends the
// read with PartFailure::Stalled; one that breaks off ends it with
// TransferBroken. The reader may resume (ReopenAt), but once kMaxStalls
// transfers in a row have stopped short without progress (one ring block
// delivered) the source refuses, and says how many; each try after the first
// waits a little longer. A resume asks with If-Range for the resource the
// first answer described, and a changed resource is a failure of its own
// (PartFailure::Changed), never spliced.
//
// Header values (cookie, referer, user agent) holding control bytes are
// refused: the part fails to open rather than sending extra request lines.
// Header values are never logged.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "Zelvora/source/HttpDownloader.h"
#include "Zelvora/source/PartDataSource.h"

class CancelSignal;
class HttpTransferEngine;
class SlotBufferPool;

// Owned copies of what one HTTP source needs; empty strings mean "none".
struct HttpSourceSettings {
    std::string url;
    std::string referer;
    std::string cookie;
    std::string userAgent;
    std::string extraHeaders;  ///< further request header lines, CRLF separated
    int32_t timeoutSeconds = 0;
    int32_t bufferKilobytes = 64;
    int32_t bufferCount = 80;
    // Ring buffers shared with the playlist's other parts, or null.
    std::shared_ptr<SlotBufferPool> slotPool;
    // The stream's transfer thread, or null: the source then has one of its own.
    std::shared_ptr<HttpTransferEngine> engine;
    // The stream's cancel, or null (never cancelled). Not owned: outlives the source.
    const CancelSignal* cancel = nullptr;
};

class HttpDataSource : public PartDataSource {
public:
    // Transfers in a row that stopped short without progress, after which
    // ReopenAt is refused.
    static constexpr int kMaxStalls = 3;
    // The wait before the second try in a row without progress; it doubles for each later one.
    static constexpr std::chrono::milliseconds kRetryDelay{250};

    explicit HttpDataSource(HttpSourceSettings settings);
    ~HttpDataSource() override;
    HttpDataSource(const HttpDataSource&) = delete;
    HttpDataSource& operator=(const HttpDataSource&) = delete;

    PartStatus Open() override;
    PartStatus Read(void* buffer, uint32_t count, uint32_t* bytesRead) override;
    PartStatus Seek(int64_t position) override;
    PartStatus GetSize(int64_t* size) override;
    int32_t GetKind() override { return PartKind::Network; }
    uint64_t BytesAhead() override;
    const char* GetName() override { return "http"; }
    const char* GetContentType() override { return contentType_.c_str(); }
    PartStatus ReopenAt(int64_t offset) override;
    PartStatus Close() override;
    PartStatus Resume() override;
    PartStatus Pause() override;
    PartSourceFailure LastFailure() override;

    // New values for the next connection; null keeps the old value.
    void UpdateSettings(const std::string* url, const std::string* cookie,
                        const std::string* referer, const std::string* extraHeaders);

    // For tests.
    int64_t Position() const { return position_; }
    HttpSourceSettings Settings();
    // The current transfer, or null.
    std::shared_ptr<HttpDownloader> CurrentDownloader();

private:
    std::stop_token CancelToken() const;
    // Under lock_: sets up a fresh transfer from offset (a ranged request
    // when ranged) and starts it; on failure failure_ says why.
    bool Connect(const std::shared_ptr<HttpDownloader>& downloader, int64_t offset, bool ranged,
                 std::chrono::milliseconds delay);
    // Under lock_: a new transfer from offset; resume counts the try.
    PartStatus Restart(int64_t offset, bool resume);
    // Under lock_: ends the current transfer and wakes its waits.
    void StopTransfer();
    // Under lock_, with the lock let go while it waits: counts the caller as
    // busy so that the destructor waits for it.
    template <typename Wait>
    auto WaitUnlocked(std::unique_lock<std::mutex>& lock, Wait wait);
    // Copies buffered bytes, across the ring's wrap, until count or nothing is left.
    uint32_t Take(HttpDownloader& downloader, uint8_t* destination, uint32_t count);
    // Under lock_: the current transfer has ended for good.
    void EndTransfer(PartSourceFailure failure);

    HttpSourceSettings settings_;
    std::mutex
        lock_;  ///< guards everything below and settings_ (rank 40); never held while waiting
    std::condition_variable idle_;                ///< busy_ went down
    int busy_ = 0;                                ///< calls waiting with lock_ let go
    bool closing_ = false;                        ///< the destructor runs: nothing new starts
    std::shared_ptr<HttpTransferEngine> engine_;  ///< settings_.engine, or one of its own
    std::shared_ptr<HttpDownloader> transfer_;    ///< the current transfer, or null
    int64_t contentLength_ =
        0;  ///< first response: Content-Length, INT64_MAX when chunked, 0 unknown
    std::string contentType_;        ///< first response's Content-Type, "" when none
    HttpResourceIdentity resource_;  ///< what the first response described: resumes must match it
    int64_t position_ = 0;           ///< stream offset of the next byte Read returns
    bool ended_ = false;             ///< the current transfer will deliver nothing more
    PartSourceFailure failure_;      ///< why the last open or transfer stopped; a new one clears it
    int shortInARow_ = 0;            ///< transfers in a row that stopped short without progress
};
