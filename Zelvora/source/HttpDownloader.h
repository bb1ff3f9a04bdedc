// One HTTP GET of one resource, optionally from a byte offset, run by the
// stream's transfer thread (HttpTransferEngine). The response body goes into
// a BufferRing from which the HTTP data source reads; the reader waits on the
// transfer's one condition variable, which also ends its waits when the
// stream's cancel is raised. The transfer stops pulling from the network
// while the ring has no room for one more network read or the owner pauses
// it. Never reused: every restart takes a new one.
//
// Each body byte is copied once on its way in: the HTTP layer hands the
// pieces it reads off the connection straight to Take, which stores them in
// the ring; the reader's ReadBuffered is the one copy out. Once the body has
// ended and the reader has taken everything, the ring gives its memory back,
// so a finished part that stays open holds no buffers.
//
// A body that arrives slower than kMinimumRate over the network timeout (or
// not at all) counts as stalled: the request ends and Failure says Stalled.
//
// Ownership: shared. The source holds one reference, the engine another
// while the transfer is queued or running; whichever lets go last frees it.
// The owner stops a transfer with Abort, from any thread: waits end at once,
// and the engine takes the request out on its thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "Zelvora/source/BufferRing.h"
#include "Zelvora/source/PartDataSource.h"
#include "Zelvora/source/PartSourceRecord.h"
#include "platform/http/HttpClient.h"
#include "platform/http/HttpUrl.h"

class HttpTransferEngine;

// What identifies the resource a resume must continue: the first answer's
// total length and validators.
struct HttpResourceIdentity {
    int64_t total = 0;         ///< body length of the whole resource; 0 unknown
    std::string entityTag;     ///< strong ETag, quotes included; "" none
    std::string lastModified;  ///< Last-Modified value; "" none
    // The If-Range value: the strong ETag, else Last-Modified; "" none.
    const std::string& Validator() const { return entityTag.empty() ? lastModified : entityTag; }
};

class HttpDownloader : public std::enable_shared_from_this<HttpDownloader>,
                       private HttpRequestEvents {
public:
    // The slowest pace a body may keep up over the network timeout, bytes per second.
    static constexpr uint32_t kMinimumRate = 1024;
    // While bytes keep coming, a waiting reader hears of them at least this often.
    static constexpr int64_t kDataSignalMs = 100;

    HttpDownloader();
    ~HttpDownloader();
    HttpDownloader(const HttpDownloader&) = delete;
    HttpDownloader& operator=(const HttpDownloader&) = delete;

    // userAgent UTF-8 of at most kMaxAgentBytes (empty: none; a control
    // byte: refused); timeoutSeconds > 0.1 s sets all four network timeouts
    // and the window of the minimum rate, else the defaults stay; ring
    // geometry bufferKilobytes x bufferCount, at most kMaxRingBytes. False on
    // bad geometry or a second call. Slot buffers come from and go back to
    // pool when it keeps buffers of one slot's size.
    bool Init(std::string_view userAgent, int32_t timeoutSeconds, int32_t bufferKilobytes,
              int32_t bufferCount, std::shared_ptr<SlotBufferPool> pool = nullptr);
    // Request header to add, in order. Before StartRequest only. A value
    // longer than kMaxHeaderValueBytes makes the request fail.
    void QueueHeader(std::string_view name, std::string_view value);
    // What a playlist may carry: its user agent and referer fields, less the terminator.
    static constexpr size_t kMaxAgentBytes = sizeof(PartSourceRecord::userAgent) - 1;
    static constexpr size_t kMaxHeaderValueBytes = sizeof(PartSourceRecord::referer) - 1;
    // The body must start at this resource offset (the request carries a
    // Range from it). A 200 answer is skipped up to it; a 206 answer that
    // starts elsewhere than asked is skipped up to it when it starts earlier
    // and fails the request when it starts later.
    void ExpectBodyFrom(int64_t offset) { expectedOffset_ = offset; }
    // The answer must come from this resource (the request carries If-Range
    // with its validator): a 206 with another total length or validator, or a
    // 200 whose validator is not this one, fails the request with
    // PartFailure::Changed. Before StartRequest only.
    void ExpectResource(HttpResourceIdentity identity) { expectedResource_ = std::move(identity); }
    // The request goes out no sooner than this after StartRequest.
    void StartAfter(std::chrono::milliseconds delay) { startDelay_ = delay; }
    // url: 8 to 2047 bytes, http or https. extraHeaders: further header lines.
    // False when the URL is refused or the engine cannot take the transfer;
    // a request that cannot be made for another reason fails later, as a
    // failed connection would.
    bool StartRequest(const std::shared_ptr<HttpTransferEngine>& engine, std::string_view url,
                      std::string_view extraHeaders);

    // How a wait of the reader ended.
    enum class Wake {
        Ready,      ///< what was waited for (headers in; data, room needed or the end)
        Finished,   ///< the transfer has ended (see Failure) before the headers came
        TimedOut,   ///< nothing within the time given
        Aborted,    ///< Abort was called
        Cancelled,  ///< the stream's cancel was raised
    };
    // Until the response headers are in (any status) or the transfer ends.
    Wake WaitHeaders(std::stop_token cancel);
    // Until count bytes are buffered, the transfer holds with less (the
    // reader must make room), it ends, or kDataSignalMs after the last
    // signal while bytes keep coming, so that a slow body still shows
    // progress; at most timeoutMs (0: no wait).
    Wake WaitData(uint32_t count, int64_t timeoutMs, std::stop_token cancel);

    uint32_t AvailableBytes();
    uint32_t ReadBuffered(void* destination, uint32_t count);
    bool SkipBuffered(uint32_t count);
    void PauseTransfer();
    void ResumeTransfer();
    // Any thread: ends the transfer and every wait on it; drops what is buffered.
    void Abort();
    bool Finished();
    // Body bytes stored so far (after any skipped up to the expected offset).
    uint64_t DeliveredBytes();

    // Value of the first response header line whose start equals name
    // (ignoring case), after the ':' and any spaces; null when none. Valid
    // once WaitHeaders answered Ready.
    const char16_t* FindHeader(std::u16string_view name) const;
    // Transfer-Encoding (exact case) names chunked coding.
    bool IsChunked() const;
    // The answer's total length and validators (once the headers are in).
    HttpResourceIdentity Resource() const;
    // Statuses whose body is never delivered: 400 and above, and anything
    // outside 2xx that reached us (an unfollowed redirect, an interim code).
    static bool IsErrorStatus(int32_t status) { return status < 200 || status >= 300; }

    int32_t StatusCode() const { return statusCode_.load(); }
    // Why the request failed or its body ended early; kind None while it has
    // not (also after a body that ended where it should). Final once a wait
    // answered Finished or the transfer has finished.
    PartSourceFailure Failure() const;

    // For tests: bytes held by the ring, the memory it keeps, its geometry and
    // the bytes one network read may bring; body bytes the HTTP layer had to
    // hand over twice (known once the request has finished).
    uint64_t HeldBytes();
    uint64_t RingMemoryBytes();
    bool Holding();  ///< the request waits for room or the end of a pause
    uint32_t BufferBytes() const { return bufferBytes_; }
    uint32_t BufferCount() const { return bufferCount_; }
    uint32_t PieceBytes() const { return pieceBytes_; }
    uint64_t RedeliveredBytes() const { return redelivered_.load(); }

private:
    friend class HttpTransferEngine;
    // Engine thread: the request to add to the multi, and its events.
    HttpRequest* Request() { return request_.get(); }
    HttpRequestEvents& Events() { return *this; }
    std::chrono::steady_clock::time_point StartTime() const { return startTime_; }
    // Engine thread: the transfer left the multi (or never got in).
    void Detached();

    // HttpRequestEvents, on the engine thread.
    bool OnResponse(const HttpRequest& request) override;
    bool Take(const uint8_t* data, size_t size) override;
    void OnDone(HttpError error) override;

    // Builds the request (no network yet); false with the failure recorded.
    bool Prepare();
    // Under mutex_: the transfer may fetch more (not paused, room for a read).
    bool MayFetchLocked() const;
    // Under mutex_: the transfer holds for room or a pause and may go on now.
    bool ShouldGoLocked();
    // Records why the request stopped; the first record wins.
    void RecordFailure(PartFailure kind, HttpError error = HttpError::None);
    // Under mutex_: nothing more will be stored; wakes every wait.
    void FinishLocked();
    // Checks the answer against the expected offset and resource.
    PartFailure JudgeAnswer(int32_t status);

    mutable std::mutex mutex_;             ///< guards the ring and the state below (rank 50)
    std::condition_variable_any changed_;  ///< headers, data, room, the end, an abort
    BufferRing ring_;
    uint32_t bufferBytes_ = 0x10000;  ///< one slot, bytes
    uint32_t bufferCount_ = 64;       ///< slots
    // The most one network read brings: room for it is what the transfer waits for.
    uint32_t pieceBytes_ = HttpRequest::kMaxReceiveBuffer;
    bool paused_ = false;         ///< the owner holds the transfer
    bool held_ = false;           ///< Take said no: the request waits for Go
    bool headers_ = false;        ///< the response headers are in
    bool finished_ = false;       ///< nothing more will be stored
    bool aborted_ = false;        ///< the owner stopped the transfer
    bool signalled_ = false;      ///< a waiting reader has something to look at
    uint32_t awaited_ = 1;        ///< bytes the reader waits for
    int64_t lastDataSignal_ = 0;  ///< monotonic ms of the last data signal
    uint64_t delivered_ = 0;      ///< body bytes stored
    std::atomic<uint64_t> redelivered_{0};
    std::atomic<int32_t> statusCode_{200};
    std::atomic<bool> answered_{false};  ///< statusCode_ holds the server's answer
    std::atomic<PartFailure> failure_{PartFailure::None};
    std::atomic<HttpError> failureError_{HttpError::None};
    int64_t expectedOffset_ = 0;  ///< resource offset the body must start at
    HttpResourceIdentity expectedResource_;
    HttpResourceIdentity resource_;  ///< of the answer (under mutex_)
    uint64_t discard_ = 0;           ///< body bytes still to drop before storing (engine thread)
    std::chrono::milliseconds startDelay_{0};
    std::chrono::steady_clock::time_point startTime_{};

    std::weak_ptr<HttpTransferEngine> engine_;  ///< weak: the engine holds running transfers
    std::unique_ptr<HttpSession> session_;
    std::unique_ptr<HttpConnection> connection_;
    std::unique_ptr<HttpRequest> request_;  ///< engine thread once started

    std::string url_;           ///< as given, UTF-8
    std::string extraHeaders_;  ///< further request lines
    HttpUrlParts urlParts_;
    std::deque<std::pair<std::string, std::string>> headerQueue_;
    std::u16string rawHeaders_;  ///< response header lines, NUL-separated; written before headers_
};
