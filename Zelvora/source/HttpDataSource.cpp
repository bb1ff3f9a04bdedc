#include "Zelvora/source/HttpDataSource.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <new>

#include "Zelvora/source/UserAgent.h"
#include "Zelvora/source/HttpDownloader.h"
#include "Zelvora/source/HttpResponseFields.h"
#include "platform/debug/DebugOutput.h"
#include "platform/text/Utf.h"

namespace {

// A fixed debug line: its wording stays whatever the class is called.
constexpr char16_t kAbortWaitFailed[] =
    u"WindowsHttpDataSource::WaitProcessDownloadAbort() WaitForSingleObjectEx() fail!\n";
constexpr uint32_t kAbortWaitMs = 60000;
constexpr int64_t kChunkedLength = INT64_MAX;
// Forward seeks skip in the buffer only when this much stays buffered beyond the target.
constexpr int64_t kSkipReserve = 1024;

struct DefaultHeader {
    const char* name;
    const char* value;
};
constexpr DefaultHeader kDefaultHeaders[] = {
    {"Accept", "*/*"},
    {"Connection", "Keep-Alive"},
    {"Cache-Control", "no-cache"},
    {"Pragma", "no-cache"},
    {"If-Modified-Since", "Tue, 01 Jan 1901 00:00:00 GMT"},
};

// The slots of the wait in Open, in the order of its event list.
enum OpenWaitSlot : uint32_t {
    kOpenAborted = WAIT_OBJECT_0,  ///< Close or destruction
    kOpenFailed,                   ///< no connection, request or response
    kOpenHeaders,                  ///< the response headers are in
};
// The slots of the wait in Read, in the order of its event list; WAIT_TIMEOUT
// means nothing arrived within twice the timeout.
enum ReadWaitSlot : uint32_t {
    kReadAborted = WAIT_OBJECT_0,  ///< Close or destruction
    kReadFailed,                   ///< the request failed
    kReadFinished,                 ///< the body ended: what is buffered is all there is
    kReadRingFull,                 ///< the ring filled up
    kReadData,                     ///< new data
    kReadHttpError,                ///< an error status: the body is never stored
};

bool HoldsLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Holds one reference on a downloader for the length of a scope.
class DownloaderRef {
public:
    explicit DownloaderRef(HttpDownloader* d) : d_(d) {}
    ~DownloaderRef() {
        if (d_) d_->Release();
    }
    DownloaderRef(const DownloaderRef&) = delete;
    DownloaderRef& operator=(const DownloaderRef&) = delete;
    HttpDownloader* operator->() const { return d_; }
    HttpDownloader* get() const { return d_; }

private:
    HttpDownloader* d_;
};

}  // namespace

HttpDataSource::HttpDataSource(HttpSourceSettings settings) : settings_(std::move(settings)) {}

HttpDataSource::~HttpDataSource() {
    AbortWaiters();
    // An Open that has started its request counts itself under lock_, after
    // that request is on its way: once lock_ has been had here, every such
    // Open is counted, and is woken and waited for before members go away.
    { std::lock_guard lock(lock_); }
    WaitProcessDownloadAbort();
    std::lock_guard lock(lock_);
    StopTransfer();
    EndStop();
}

void HttpDataSource::WaitProcessDownloadAbort() {
    std::unique_lock lock(abortMutex_);
    if (opening_ == 0) return;
    abortEvent_.Set();
    if (!openDone_.wait_for(lock, std::chrono::milliseconds(kAbortWaitMs), [&] { return opening_ == 0; }))
        OutputDebugStringW(kAbortWaitFailed);
}

void HttpDataSource::AbortWaiters() {
    std::lock_guard lock(abortMutex_);
    ++stopsPending_;
    if (waiting_ || opening_ > 0) abortEvent_.Set();
}

void HttpDataSource::EndStop() {
    std::lock_guard lock(abortMutex_);
    --stopsPending_;
}

void HttpDataSource::SetDownloader(HttpDownloader* downloader) {
    HttpDownloader* old;
    {
        std::lock_guard lock(downloaderMutex_);
        old = downloader_;
        downloader_ = downloader;
    }
    if (old) old->Release();
}

HttpDownloader* HttpDataSource::CurrentDownloader() {
    std::lock_guard lock(downloaderMutex_);
    if (downloader_) downloader_->AddRef();
    return downloader_;
}

HttpSourceSettings HttpDataSource::Settings() {
    std::lock_guard lock(lock_);
    return settings_;
}

void HttpDataSource::UpdateSettings(const std::string* url, const std::string* cookie,
                                           const std::string* referer, const std::string* extraHeaders) {
    std::lock_guard lock(lock_);
    if (url) settings_.url = *url;
    if (cookie) settings_.cookie = *cookie;
    if (referer) settings_.referer = *referer;
    if (extraHeaders) settings_.extraHeaders = *extraHeaders;
}

PartSourceFailure HttpDataSource::LastFailure() {
    std::lock_guard lock(lock_);
    return failure_;
}

bool HttpDataSource::Connect(HttpDownloader& downloader) {
    // Values that would add request lines are refused, never sent.
    if (HoldsLineBreak(settings_.cookie) || HoldsLineBreak(settings_.referer) || HoldsLineBreak(settings_.userAgent)) {
        failure_ = {.kind = PartFailure::BadSettings};
        return false;
    }
    std::string agent = settings_.userAgent;
    if (agent.size() < 2) {
        char buffer[1024] = {};
        uint32_t size = sizeof buffer;
        GetDefaultUserAgent(0, buffer, &size);
        if (buffer[0] != '\0') agent = buffer;
    }
    // The host's own lines carry the agent.
    if (Contains(settings_.extraHeaders, "User-Agent")) agent.clear();
    if (!downloader.Init(agent, settings_.timeoutSeconds, settings_.bufferKilobytes, settings_.bufferCount,
                         settings_.slotPool)) {
        failure_ = downloader.Failure();
        return false;
    }
    for (const DefaultHeader& header : kDefaultHeaders) {
        if (!Contains(settings_.extraHeaders, header.name)) downloader.QueueHeader(header.name, header.value);
    }
    if (!settings_.cookie.empty() && !Contains(settings_.extraHeaders, "Cookie"))
        downloader.QueueHeader("Cookie", settings_.cookie);
    if (!settings_.referer.empty() && !Contains(settings_.extraHeaders, "Referer"))
        downloader.QueueHeader("Referer", settings_.referer);
    if (downloader.StartRequest(settings_.url, settings_.extraHeaders)) return true;
    failure_ = downloader.Failure();
    return false;
}

PartStatus HttpDataSource::Open() {
    HttpDownloader* raw = nullptr;
    {
        std::lock_guard lock(lock_);
        if (settings_.url.empty()) {
            failure_ = {.kind = PartFailure::BadSettings};
            return PartStatus::InvalidArgument;
        }
        if (downloader_) return PartStatus::Success;
        auto* fresh = new (std::nothrow) HttpDownloader();
        if (!fresh) {
            failure_ = {.kind = PartFailure::OutOfMemory};
            return PartStatus::Failure;
        }
        if (!Connect(*fresh)) {
            fresh->Release();
            return PartStatus::CannotOpen;
        }
        fresh->AddRef();  // ours, for the wait below
        SetDownloader(fresh);
        raw = fresh;
        std::lock_guard abortLock(abortMutex_);
        abortEvent_.Reset();  // a stale wake-up is not meant for this Open...
        if (stopsPending_ > 0) abortEvent_.Set();  // ...but a stop on its way is
        ++opening_;
    }
    DownloaderRef downloader(raw);
    uint32_t which = WaitAny({&abortEvent_, &downloader->FailedEvent(), &downloader->HeadersEvent()}, INFINITE);
    PartStatus status = PartStatus::Success;
    {
        std::lock_guard lock(lock_);
        if (which != kOpenHeaders || downloader_ != downloader.get()) {
            status = PartStatus::Failure;
            failure_ = which == kOpenFailed && downloader_ == downloader.get()
                           ? downloader->Failure()
                           : PartSourceFailure{.kind = PartFailure::Aborted};
        } else {
            if (downloader->IsChunked()) {
                contentLength_ = kChunkedLength;
            } else if (const char16_t* length = downloader->FindHeader(u"Content-Length")) {
                contentLength_ = ContentLengthValue(length);
            }
            contentType_.clear();
            if (const char16_t* type = downloader->FindHeader(u"Content-Type"); type && WideLength(type) < 128)
                contentType_ = ToUtf8(type);
            if (HttpDownloader::IsErrorStatus(downloader->StatusCode())) {
                status = PartStatus::Failure;
                failure_ = downloader->Failure();
            }
        }
        if (status == PartStatus::Success) {
            ended_ = false;
            position_ = 0;
            failure_ = {};
        } else if (downloader_ == downloader.get()) {
            // A failed open leaves no transfer behind: the next Open tries again.
            StopTransfer();
        }
    }
    // Last touch of this object: a destructor waiting for the Open may go on.
    std::lock_guard abortLock(abortMutex_);
    --opening_;
    openDone_.notify_all();
    return status;
}

uint32_t HttpDataSource::Take(HttpDownloader& downloader, uint8_t* destination, uint32_t count) {
    uint32_t taken = 0;
    while (taken < count) {
        uint32_t n = downloader.ReadBuffered(destination + taken, count - taken);
        if (n == 0) break;
        taken += n;
    }
    return taken;
}

PartStatus HttpDataSource::Read(void* buffer, uint32_t count, uint32_t* bytesRead) {
    if (!buffer || count == 0 || !bytesRead) return PartStatus::InvalidArgument;
    *bytesRead = 0;
    std::lock_guard lock(lock_);
    if (!downloader_) return PartStatus::Success;
    HttpDownloader& downloader = *downloader_;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t taken = Take(downloader, out, count);
    if (taken < count && !ended_) {
        {
            std::lock_guard abortLock(abortMutex_);
            abortEvent_.Reset();
            if (stopsPending_ > 0) abortEvent_.Set();  // a Close is waiting for the lock
            waiting_ = true;
        }
        int64_t waitMs = std::max<int64_t>(settings_.timeoutSeconds, 0) * 2000;
        auto timeout = static_cast<uint32_t>(std::min<int64_t>(waitMs, INFINITE - 1));
        for (;;) {
            // Woken once the rest is there (or the ring must be drained), not per network read.
            downloader.AwaitBytes(count - taken);
            uint32_t which =
                WaitAny({&abortEvent_, &downloader.FailedEvent(), &downloader.FinishedEvent(),
                         &downloader.RingFullEvent(), &downloader.DataEvent(), &downloader.HttpErrorEvent()},
                        timeout);
            if (which == kReadAborted) {
                failure_ = {.kind = PartFailure::Aborted};
                break;
            }
            if (which == kReadFinished) {
                EndTransfer(downloader.Failure());  // None when the body ended where it should
                taken += Take(downloader, out + taken, count - taken);
                break;
            }
            if (which == kReadRingFull) continue;
            if (which == kReadData) {
                taken += Take(downloader, out + taken, count - taken);
                if (taken == count) break;
                continue;
            }
            // Failure, error status, timeout.
            EndTransfer(which == WAIT_TIMEOUT ? PartSourceFailure{.kind = PartFailure::Stalled,
                                                                  .httpStatus = downloader.Failure().httpStatus}
                                              : downloader.Failure());
            break;
        }
        downloader.AwaitBytes(1);
        std::lock_guard abortLock(abortMutex_);
        waiting_ = false;
    }
    *bytesRead = taken;
    position_ += taken;
    return PartStatus::Success;
}

PartStatus HttpDataSource::Seek(int64_t target) {
    std::lock_guard lock(lock_);
    if (target < 0 || (contentLength_ != 0 && target > contentLength_)) return PartStatus::InvalidArgument;
    if (target == position_) return PartStatus::Success;
    if (target > position_ && downloader_) {
        int64_t available = downloader_->AvailableBytes();
        int64_t distance = target - position_;
        if (available > 0 && target < position_ + available - kSkipReserve &&
            downloader_->SkipBuffered(static_cast<uint32_t>(distance))) {
            position_ = target;
            return PartStatus::Success;
        }
    }
    return ReopenAt(target);
}

void HttpDataSource::EndTransfer(PartSourceFailure failure) {
    ended_ = true;
    failure_ = failure;
    if (failure.kind == PartFailure::Stalled) ++stalls_;
}

PartStatus HttpDataSource::ReopenAt(int64_t offset) {
    if (offset < 0) return PartStatus::InvalidArgument;
    std::lock_guard lock(lock_);
    if (stalls_ >= kMaxStalls) {
        // The server has had its chances: the part ends, and says why.
        StopTransfer();
        ended_ = true;
        failure_ = {.kind = PartFailure::Stalled, .httpStatus = failure_.httpStatus, .httpError = failure_.httpError};
        return PartStatus::Failure;
    }
    StopTransfer();
    auto* fresh = new (std::nothrow) HttpDownloader();
    if (!fresh) {
        failure_ = {.kind = PartFailure::OutOfMemory};
        return PartStatus::Failure;
    }
    char range[32];
    std::snprintf(range, sizeof range, "bytes=%" PRId64 "-", offset);
    fresh->QueueHeader("Range", range);  // first request header
    fresh->ExpectBodyFrom(offset);
    ended_ = false;
    position_ = offset;
    failure_ = {};
    if (!Connect(*fresh)) {
        fresh->Release();
        ended_ = true;
        return PartStatus::Failure;
    }
    SetDownloader(fresh);
    return PartStatus::Success;
}

void HttpDataSource::StopTransfer() {
    std::lock_guard lock(lock_);
    HttpDownloader* downloader;
    {
        std::lock_guard pointerLock(downloaderMutex_);
        downloader = downloader_;
        downloader_ = nullptr;
    }
    if (!downloader) return;
    downloader->Cancel();
    downloader->ResetBuffers();
    downloader->Release();
}

PartStatus HttpDataSource::Close() {
    AbortWaiters();
    std::lock_guard lock(lock_);
    StopTransfer();
    EndStop();
    return PartStatus::Success;
}

PartStatus HttpDataSource::Pause() {
    if (HttpDownloader* d = CurrentDownloader()) {
        d->PauseTransfer();
        d->Release();
    }
    return PartStatus::Success;
}

PartStatus HttpDataSource::Resume() {
    if (HttpDownloader* d = CurrentDownloader()) {
        d->ResumeTransfer();
        d->Release();
    }
    return PartStatus::Success;
}

PartStatus HttpDataSource::GetSize(int64_t* size) {
    if (!size) return PartStatus::InvalidArgument;
    std::lock_guard lock(lock_);
    *size = contentLength_;
    return contentLength_ == 0 ? PartStatus::Unsupported : PartStatus::Success;
}

uint64_t HttpDataSource::BytesAhead() {
    HttpDownloader* downloader = CurrentDownloader();
    if (!downloader) return 0;
    const uint64_t bytes = downloader->AvailableBytes();
    downloader->Release();
    return bytes;
}
