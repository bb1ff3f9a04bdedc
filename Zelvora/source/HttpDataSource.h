// The part source for a part on an HTTP server: blocking reads and seeks over
// the event-driven HttpDownloader. Open connects and waits for the
// response headers; Read takes buffered bytes and waits for more; Seek skips
// inside the buffered bytes or starts a ranged request.
//
// Threads: one thread opens, reads and seeks; Close, Pause, Resume and the
// destructor may come from another one. Read holds the source lock while it
// waits; Close and destruction first wake a waiting Read or Open (abortEvent)
// so that they never wait out a network timeout. Open waits without the lock;
// destruction during Open aborts it and waits until it has returned.
//
// Stalls: a transfer that brings less than the downloader's minimum rate over
// the part's timeout (or nothing within twice it) ends the read with
// PartFailure::Stalled. The reader may reconnect (ReopenAt), but a source
// that has stalled kMaxStalls times refuses to: a slow server can hold its
// part for a few timeouts, never for longer.
//
// Header values (cookie, referer, user agent) holding CR or LF are refused:
// the part fails to open rather than sending extra request lines. Header
// values are never logged.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Zelvora/source/PartDataSource.h"
#include "platform/sync/Event.h"

class HttpDownloader;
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
};

class HttpDataSource : public PartDataSource {
public:
    // Stalled transfers after which ReopenAt is refused.
    static constexpr int kMaxStalls = 3;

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
    // Takes the source lock: asked by the thread that reads.
    PartSourceFailure LastFailure() override;

    // New values for the next connection; null keeps the old value.
    void UpdateSettings(const std::string* url, const std::string* cookie, const std::string* referer,
                        const std::string* extraHeaders);

    // For tests.
    int64_t Position() const { return position_; }
    HttpSourceSettings Settings();
    // The current downloader with a reference for the caller, or null.
    HttpDownloader* CurrentDownloader();

private:
    // Sets up the request on a fresh downloader and starts it; on failure
    // failure_ says why.
    bool Connect(HttpDownloader& downloader);
    void StopTransfer();
    // Announces a stop from another thread (Close, ReopenAt, destruction):
    // wakes a Read or Open that waits, and keeps new waits from starting
    // until EndStop. Not under the lock.
    void AbortWaiters();
    void EndStop();
    // Copies buffered bytes, across the ring's wrap, until count or nothing is left.
    uint32_t Take(HttpDownloader& downloader, uint8_t* destination, uint32_t count);
    void SetDownloader(HttpDownloader* downloader);  ///< adopts the reference
    // The current transfer has ended for good; counts a stall.
    void EndTransfer(PartSourceFailure failure);
    void WaitProcessDownloadAbort();

    HttpSourceSettings settings_;
    HttpDownloader* downloader_ = nullptr;  ///< one reference, or null
    std::mutex downloaderMutex_;  ///< guards the downloader_ pointer for Pause/Resume
    int64_t contentLength_ = 0;  ///< first response: Content-Length, INT64_MAX when chunked, 0 unknown
    std::string contentType_;    ///< first response's Content-Type, "" when none
    int64_t position_ = 0;       ///< stream offset of the next byte Read returns
    bool ended_ = false;         ///< the current transfer will deliver nothing more
    PartSourceFailure failure_;  ///< why the last open or transfer stopped (under lock_); a new one clears it
    int stalls_ = 0;             ///< transfers that ended stalled (under lock_)

    std::mutex abortMutex_;      ///< orders the waiter counts below with abortEvent
    std::condition_variable openDone_;  ///< an Open has left
    int opening_ = 0;            ///< Opens between starting the request and returning
    bool waiting_ = false;       ///< a Read waits for data
    int stopsPending_ = 0;       ///< stops announced and not yet done: no new waits
    Event abortEvent_{Event::Reset::Auto};
    std::recursive_mutex lock_;  ///< Read, Seek, ReopenAt, stopping and shutdown
};
