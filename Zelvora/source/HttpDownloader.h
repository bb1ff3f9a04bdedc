// One HTTP GET of one resource, optionally from a byte offset, run on a
// request thread of its own. The response body goes into a BufferRing from
// which the HTTP data source reads; progress is signalled through events. The
// transfer stops pulling from the network while the ring has no room for one
// more network read or the owner pauses it (the gate). Never reused: every
// restart takes a new one.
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
// Ownership: reference counted. The owner holds the first reference; the
// request thread holds a second one from StartRequest until OnThreadExit.
// Whichever goes last destroys the object. The owner stops a transfer with
// Cancel, ResetBuffers, Release; a network call in progress is interrupted,
// so the request thread ends promptly rather than at a timeout.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "Zelvora/base/ThreadImpl.h"
#include "Zelvora/source/BufferRing.h"
#include "Zelvora/source/PartDataSource.h"
#include "Zelvora/source/PartSourceRecord.h"
#include "platform/http/HttpClient.h"
#include "platform/http/HttpUrl.h"
#include "platform/sync/Event.h"

class HttpDownloader : public ThreadImpl, private HttpBodySink {
public:
    // The slowest pace a body may keep up over the network timeout, bytes per second.
    static constexpr uint32_t kMinimumRate = 1024;

    HttpDownloader();
    HttpDownloader(const HttpDownloader&) = delete;
    HttpDownloader& operator=(const HttpDownloader&) = delete;

    uint32_t AddRef();
    uint32_t Release();

    // userAgent UTF-8 of at most kMaxAgentBytes (empty: none; CR or LF:
    // refused); timeoutSeconds > 0.1 s sets all four network timeouts and the
    // window of the minimum rate, else the defaults stay; ring geometry
    // bufferKilobytes x bufferCount. False on bad geometry or a second call.
    // Slot buffers come from and go back to pool when it keeps buffers of one slot's size.
    bool Init(std::string_view userAgent, int32_t timeoutSeconds, int32_t bufferKilobytes, int32_t bufferCount,
              std::shared_ptr<SlotBufferPool> pool = nullptr);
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
    // url: 8 to 2047 bytes, http or https. extraHeaders: further header lines.
    bool StartRequest(std::string_view url, std::string_view extraHeaders);

    uint32_t AvailableBytes();
    // The reader is about to wait for count more bytes: dataEvent is set once
    // that many are buffered, when the transfer holds with less (the reader
    // must make room), or kDataSignalMs after the last signal while bytes
    // keep coming, so that a slow body still shows progress. 1 (the initial
    // value) signals every stored piece. Wakes the reader at most once per
    // useful amount instead of once per network read.
    void AwaitBytes(uint32_t count);
    static constexpr int64_t kDataSignalMs = 100;
    uint32_t ReadBuffered(void* destination, uint32_t count);
    bool SkipBuffered(uint32_t count);
    void PauseTransfer();
    void ResumeTransfer();
    void Cancel();
    void ResetBuffers();

    // Value of the first response header line whose start equals name
    // (ignoring case), after the ':' and any spaces; null when none.
    const char16_t* FindHeader(std::u16string_view name) const;
    // Transfer-Encoding (exact case) names chunked coding.
    bool IsChunked() const;
    // Statuses whose body is never delivered: 400 and above, and anything
    // outside 2xx that reached us (an unfollowed redirect, an interim code).
    static bool IsErrorStatus(int32_t status) { return status < 200 || status >= 300; }

    int32_t StatusCode() const { return statusCode_.load(); }
    // Why the request failed or its body ended early; kind None while it has
    // not (also after a body that ended where it should). Set by Init and
    // StartRequest on the owner's thread, else by the request thread before
    // it sets the event that reports the failure (failed, HTTP error or
    // finished), so a waiter that saw that event reads the final value.
    PartSourceFailure Failure() const;
    Event& FailedEvent() { return failedEvent_; }
    Event& HeadersEvent() { return headersEvent_; }
    Event& HttpErrorEvent() { return httpErrorEvent_; }
    Event& DataEvent() { return dataEvent_; }
    Event& RingFullEvent() { return ringFullEvent_; }
    Event& FinishedEvent() { return finishedEvent_; }

    // For tests: bytes held by the ring, the memory it keeps, its geometry and
    // the bytes one network read may bring; body bytes the HTTP layer had to
    // hand over twice (known once the request has finished).
    uint64_t HeldBytes();
    uint64_t RingMemoryBytes();
    uint32_t BufferBytes() const { return bufferBytes_; }
    uint32_t BufferCount() const { return bufferCount_; }
    uint32_t PieceBytes() const { return pieceBytes_; }
    uint64_t RedeliveredBytes() const { return redelivered_.load(); }

protected:
    void Run(uintptr_t argument) override;
    void OnThreadExit() override;

private:
    ~HttpDownloader() override;
    void Request(const std::string& extraHeaders);
    void InternalDownload(HttpRequest& request);
    bool Cancelled() const { return cancelled_.load() != 0; }
    // The HTTP layer's sink, on the request thread: stores one piece of the
    // body (dropping what lies before expectedOffset); false holds the
    // transfer while the ring has no room for another network read.
    bool Take(const uint8_t* data, size_t size) override;
    // Under ringLock_: the transfer may fetch more (not paused, room for a read).
    bool MayFetchLocked() const;
    // Checks the answer to a ranged request; false when its bytes start too late.
    bool AcceptRange();
    // Records why the request stopped; the first record wins.
    void RecordFailure(PartFailure kind, HttpError error = HttpError::None);

    std::atomic<int32_t> refCount_{1};
    BufferRing ring_;
    uint32_t bufferBytes_ = 0x10000;  ///< one slot, bytes
    uint32_t bufferCount_ = 64;       ///< slots
    // The most one network read brings: room for it is what the gate waits for.
    uint32_t pieceBytes_ = HttpRequest::kMaxReceiveBuffer;
    std::recursive_mutex ringLock_;   ///< guards ring_ and the gate
    bool paused_ = false;             ///< the owner holds the transfer (under ringLock_)
    bool finished_ = false;           ///< nothing more will be stored (under ringLock_)
    uint32_t awaited_ = 1;            ///< bytes the reader waits for (under ringLock_)
    int64_t lastDataSignal_ = 0;      ///< monotonic ms of the last dataEvent (under ringLock_)
    std::atomic<uint64_t> redelivered_{0};
    std::atomic<int32_t> cancelled_{0};
    std::atomic<int32_t> statusCode_{200};
    std::atomic<bool> answered_{false};  ///< statusCode_ holds the server's answer
    std::atomic<PartFailure> failure_{PartFailure::None};
    std::atomic<HttpError> failureError_{HttpError::None};
    int64_t expectedOffset_ = 0;  ///< resource offset the body must start at
    uint64_t discard_ = 0;        ///< body bytes still to drop before storing (request thread)

    std::unique_ptr<HttpSession> session_;
    std::mutex requestLock_;  ///< guards request_ against Cancel from the owner
    std::unique_ptr<HttpConnection> connection_;
    std::unique_ptr<HttpRequest> request_;

    std::string url_;           ///< as given, UTF-8
    std::string extraHeaders_;  ///< further request lines; set before the request thread starts
    HttpUrlParts urlParts_;
    std::deque<std::pair<std::string, std::string>> headerQueue_;
    std::u16string rawHeaders_;  ///< response header lines, NUL-separated; written before headersEvent

    Event failedEvent_{Event::Reset::Manual};
    Event headersEvent_{Event::Reset::Manual};
    Event httpErrorEvent_{Event::Reset::Manual};
    Event dataEvent_{Event::Reset::Auto};
    Event ringFullEvent_{Event::Reset::Auto};
    Event finishedEvent_{Event::Reset::Manual};
    Event gate_{Event::Reset::Manual, true};  ///< set: the loop may fetch the next chunk
};
