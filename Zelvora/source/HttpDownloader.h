// One HTTP GET of one resource, optionally from a byte offset, run on a
// request thread of its own. The response body goes into a BufferRing from
// which the HTTP data source reads; progress is signalled through events. The
// transfer stops pulling from the network while the ring is full or the
// owner pauses it (the gate). Never reused: every restart takes a new one.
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
#include "platform/http/HttpClient.h"
#include "platform/http/HttpUrl.h"
#include "platform/sync/Event.h"

class HttpDownloader : public ThreadImpl {
public:
    HttpDownloader();
    HttpDownloader(const HttpDownloader&) = delete;
    HttpDownloader& operator=(const HttpDownloader&) = delete;

    uint32_t AddRef();
    uint32_t Release();

    // userAgent UTF-8 (empty: none; CR or LF: refused); timeoutSeconds > 0.1 s
    // sets all four network timeouts, else the defaults stay; ring geometry
    // bufferKilobytes x bufferCount. False on bad geometry or a second call.
    bool Init(std::string_view userAgent, int32_t timeoutSeconds, int32_t bufferKilobytes, int32_t bufferCount);
    // Request header to add, in order. Before StartRequest only.
    void QueueHeader(std::string_view name, std::string_view value);
    // The body must start at this resource offset (the request carries a
    // Range from it). A 200 answer is skipped up to it; a 206 answer that
    // starts elsewhere than asked is skipped up to it when it starts earlier
    // and fails the request when it starts later.
    void ExpectBodyFrom(int64_t offset) { expectedOffset_ = offset; }
    // url: 8 to 2047 bytes, http or https. extraHeaders: further header lines.
    bool StartRequest(std::string_view url, std::string_view extraHeaders);

    uint32_t AvailableBytes();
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

    // For tests: bytes held by the ring and its geometry.
    uint64_t HeldBytes();
    uint32_t BufferBytes() const { return bufferBytes_; }
    uint32_t BufferCount() const { return bufferCount_; }

protected:
    void Run(uintptr_t argument) override;
    void OnThreadExit() override;

private:
    ~HttpDownloader() override;
    void Request(const std::string& extraHeaders);
    void InternalDownload(HttpRequest& request);
    bool Cancelled() const { return cancelled_.load() != 0; }
    // Stores one network chunk, dropping what lies before expectedOffset.
    void StoreChunk(const uint8_t* data, uint32_t n);
    // Checks the answer to a ranged request; false when its bytes start too late.
    bool AcceptRange();
    // Records why the request stopped; the first record wins.
    void RecordFailure(PartFailure kind, HttpError error = HttpError::None);

    std::atomic<int32_t> refCount_{1};
    std::unique_ptr<uint8_t, void (*)(void*)> readBuffer_{nullptr, &std::free};  ///< scratch for one network read
    uint32_t readBufferBytes_ = 0;
    BufferRing ring_;
    uint32_t bufferBytes_ = 0x10000;  ///< one slot, bytes
    uint32_t bufferCount_ = 64;       ///< slots
    std::recursive_mutex ringLock_;   ///< guards ring_ and the gate
    bool paused_ = false;             ///< the owner holds the transfer (under ringLock_)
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
