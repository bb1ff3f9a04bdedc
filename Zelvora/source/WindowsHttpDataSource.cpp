/*
 * Reads one HTTP resource as a seekable stream: Open starts a downloader and waits for its
 * headers, Read empties its ring and waits for more, and a seek the ring cannot serve starts a new
 * ranged transfer. lock_ guards the stream's state and stays held through a blocked Read;
 * StopTransfer and ReopenAt take it again under callers that hold it, so it must be recursive.
 * abortMutex_ and downloaderMutex_ are taken inside lock_, never the other way round. Close and
 * the destructor call AbortWaiters before taking lock_ and EndStop after stopping the transfer.
 */
#include "Zelvora/source/WindowsHttpDataSource.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <new>

#include "Zelvora/source/UserAgent.h"
#include "Zelvora/source/WindowsHttpDownloader.h"
#include "platform/debug/DebugOutput.h"
#include "platform/text/Utf.h"

namespace {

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
// The 1901 date makes practically every resource count as modified, so the server sends the body
// and not a 304.
constexpr DefaultHeader kDefaultHeaders[] = {
    {"Accept", "*/*"},
    {"Connection", "Keep-Alive"},
    {"Cache-Control", "no-cache"},
    {"Pragma", "no-cache"},
    {"If-Modified-Since", "Tue, 01 Jan 1901 00:00:00 GMT"},
};

bool HoldsLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Holds one reference on a downloader for the length of a scope.
class DownloaderRef {
public:
    explicit DownloaderRef(WindowsHttpDownloader* d) : d_(d) {}
    ~DownloaderRef() {
        if (d_) d_->Release();
    }
    DownloaderRef(const DownloaderRef&) = delete;
    DownloaderRef& operator=(const DownloaderRef&) = delete;
    WindowsHttpDownloader* operator->() const { return d_; }
    WindowsHttpDownloader* get() const { return d_; }

private:
    WindowsHttpDownloader* d_;
};

}  // namespace

WindowsHttpDataSource::WindowsHttpDataSource(HttpSourceSettings settings) : settings_(std::move(settings)) {}

// An Open touches members after its wait, so it is waited for before the transfer is torn down; a
// blocked Read is then woken so that lock_ comes free.
WindowsHttpDataSource::~WindowsHttpDataSource() {
    WaitProcessDownloadAbort();
    AbortWaiters();
    std::lock_guard lock(lock_);
    StopTransfer();
    EndStop();
}

void WindowsHttpDataSource::WaitProcessDownloadAbort() {
    std::unique_lock lock(abortMutex_);
    if (opening_ == 0) return;
    abortEvent_.Set();
    if (!openDone_.wait_for(lock, std::chrono::milliseconds(kAbortWaitMs), [&] { return opening_ == 0; }))
        OutputDebugStringW(kAbortWaitFailed);
}

// The count outlasts the event: a Read or Open that starts before the caller gets lock_ resets the
// event, sees stopsPending_ above 0 and sets it again. Each call needs a matching EndStop, or
// later waits would end at once.
void WindowsHttpDataSource::AbortWaiters() {
    std::lock_guard lock(abortMutex_);
    ++stopsPending_;
    if (waiting_ || opening_ > 0) abortEvent_.Set();
}

void WindowsHttpDataSource::EndStop() {
    std::lock_guard lock(abortMutex_);
    --stopsPending_;
}

void WindowsHttpDataSource::SetDownloader(WindowsHttpDownloader* downloader) {
    WindowsHttpDownloader* old;
    {
        std::lock_guard lock(downloaderMutex_);
        old = downloader_;
        downloader_ = downloader;
    }
    if (old) old->Release();
}

// The reference is added under the mutex, so StopTransfer cannot release the last one between
// reading the pointer and counting it. The caller must release a non-null result.
WindowsHttpDownloader* WindowsHttpDataSource::CurrentDownloader() {
    std::lock_guard lock(downloaderMutex_);
    if (downloader_) downloader_->AddRef();
    return downloader_;
}

HttpSourceSettings WindowsHttpDataSource::Settings() {
    std::lock_guard lock(lock_);
    return settings_;
}

// A null argument leaves its field alone. A running transfer is untouched: the new values are used
// by the next Connect, from Open or ReopenAt.
void WindowsHttpDataSource::UpdateSettings(const std::string* url, const std::string* cookie,
                                           const std::string* referer, const std::string* extraHeaders) {
    std::lock_guard lock(lock_);
    if (url) settings_.url = *url;
    if (cookie) settings_.cookie = *cookie;
    if (referer) settings_.referer = *referer;
    if (extraHeaders) settings_.extraHeaders = *extraHeaders;
}

bool WindowsHttpDataSource::Connect(WindowsHttpDownloader& downloader) {
    // Values that would add request lines are refused, never sent.
    if (HoldsLineBreak(settings_.cookie) || HoldsLineBreak(settings_.referer) || HoldsLineBreak(settings_.userAgent))
        return false;
    std::string agent = settings_.userAgent;
    if (agent.size() < 2) {
        char buffer[1024] = {};
        uint32_t size = sizeof buffer;
        GetDefaultUserAgent(0, buffer, &size);
        if (buffer[0] != '\0') agent = buffer;
    }
    // The host's own lines carry the agent.
    if (Contains(settings_.extraHeaders, "User-Agent")) agent.clear();
    if (!downloader.Init(agent, settings_.timeoutSeconds, settings_.bufferKilobytes, settings_.bufferCount))
        return false;
    for (const DefaultHeader& header : kDefaultHeaders) {
        if (!Contains(settings_.extraHeaders, header.name)) downloader.QueueHeader(header.name, header.value);
    }
    if (!settings_.cookie.empty() && !Contains(settings_.extraHeaders, "Cookie"))
        downloader.QueueHeader("Cookie", settings_.cookie);
    if (!settings_.referer.empty() && !Contains(settings_.extraHeaders, "Referer"))
        downloader.QueueHeader("Referer", settings_.referer);
    return downloader.StartRequest(settings_.url, settings_.extraHeaders);
}

uint32_t WindowsHttpDataSource::Open() {
    WindowsHttpDownloader* raw = nullptr;
    {
        std::lock_guard lock(lock_);
        if (settings_.url.empty()) return PartStatus::InvalidArgument;
        if (downloader_) return PartStatus::Success;
        auto* fresh = new (std::nothrow) WindowsHttpDownloader();
        if (!fresh) return PartStatus::Failure;
        if (!Connect(*fresh)) {
            fresh->Release();
            return PartStatus::CannotOpen;
        }
        fresh->AddRef();  // ours, for the wait below
        SetDownloader(fresh);
        raw = fresh;
        // Reset, check and count happen under one hold of abortMutex_, so a stop falls either
        // before it, seen in stopsPending_, or after it, seen through opening_.
        std::lock_guard abortLock(abortMutex_);
        abortEvent_.Reset();  // a stale wake-up is not meant for this Open...
        if (stopsPending_ > 0) abortEvent_.Set();  // ...but a stop on its way is
        ++opening_;
    }
    DownloaderRef downloader(raw);
    // lock_ is not held here, so Close can drop the transfer meanwhile. Index 2 is the headers
    // event; the other two mean a stop or a failed transfer.
    uint32_t which = WaitAny({&abortEvent_, &downloader->FailedEvent(), &downloader->HeadersEvent()}, INFINITE);
    uint32_t status = PartStatus::Success;
    {
        std::lock_guard lock(lock_);
        // Another call may have dropped or replaced the downloader during the wait; then this Open
        // fails and leaves the newer transfer, if there is one, alone.
        if (which != WAIT_OBJECT_0 + 2 || downloader_ != downloader.get()) {
            status = PartStatus::Failure;
        } else {
            if (downloader->IsChunked()) {
                contentLength_ = kChunkedLength;
            } else if (const char16_t* length = downloader->FindHeader(u"Content-Length")) {
                contentLength_ = 0;
                // The bound is tested before each digit so that times 10 plus 9 still fits in
                // int64_t. Parsing ends at the first non-digit; "1234" builds up as 1, 12, 123,
                // 1234.
                for (; *length >= u'0' && *length <= u'9' && contentLength_ < INT64_MAX / 10 - 9; ++length)
                    contentLength_ = contentLength_ * 10 + (*length - u'0');
            }
            contentType_.clear();
            if (const char16_t* type = downloader->FindHeader(u"Content-Type"); type && WideLength(type) < 128)
                contentType_ = ToUtf8(type);
            if (WindowsHttpDownloader::IsErrorStatus(downloader->StatusCode())) status = PartStatus::Failure;
        }
        if (status == PartStatus::Success) {
            ended_ = false;
            position_ = 0;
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

uint32_t WindowsHttpDataSource::Take(WindowsHttpDownloader& downloader, uint8_t* destination, uint32_t count) {
    uint32_t taken = 0;
    while (taken < count) {
        uint32_t n = downloader.ReadBuffered(destination + taken, count - taken);
        if (n == 0) break;
        taken += n;
    }
    return taken;
}

// Returns Success for a short or empty read too: a closed stream, a stop, the end of the body and
// a failed transfer all show as fewer bytes than asked. lock_ stays held during the waits, so Seek
// and Settings block until it returns.
uint32_t WindowsHttpDataSource::Read(void* buffer, uint32_t count, uint32_t* bytesRead) {
    if (!buffer || count == 0 || !bytesRead) return PartStatus::InvalidArgument;
    *bytesRead = 0;
    std::lock_guard lock(lock_);
    if (!downloader_) return PartStatus::Success;
    WindowsHttpDownloader& downloader = *downloader_;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t taken = Take(downloader, out, count);
    if (taken < count && !ended_) {
        {
            std::lock_guard abortLock(abortMutex_);
            abortEvent_.Reset();
            if (stopsPending_ > 0) abortEvent_.Set();  // a Close is waiting for the lock
            waiting_ = true;
        }
        // Twice the timeout in milliseconds: 30 s gives 60000. The cap of INFINITE - 1 keeps every
        // wait finite, and each pass of the loop starts the time anew.
        int64_t waitMs = std::max<int64_t>(settings_.timeoutSeconds, 0) * 2000;
        auto timeout = static_cast<uint32_t>(std::min<int64_t>(waitMs, INFINITE - 1));
        for (;;) {
            uint32_t which =
                WaitAny({&abortEvent_, &downloader.FailedEvent(), &downloader.FinishedEvent(),
                         &downloader.RingFullEvent(), &downloader.DataEvent(), &downloader.HttpErrorEvent()},
                        timeout);
            if (which == WAIT_OBJECT_0) break;  // Close or destruction
            if (which == WAIT_OBJECT_0 + 2) {   // body ended: what is buffered is all there is
                ended_ = true;
                // Bytes may have arrived between the last Take and the event, so the ring is
                // emptied once more.
                taken += Take(downloader, out + taken, count - taken);
                break;
            }
            if (which == WAIT_OBJECT_0 + 3) continue;  // ring full
            if (which == WAIT_OBJECT_0 + 4) {          // new data
                taken += Take(downloader, out + taken, count - taken);
                if (taken == count) break;
                continue;
            }
            ended_ = true;  // failure, error status, timeout
            break;
        }
        std::lock_guard abortLock(abortMutex_);
        waiting_ = false;
    }
    *bytesRead = taken;
    position_ += taken;
    return PartStatus::Success;
}

uint32_t WindowsHttpDataSource::Seek(int64_t target) {
    std::lock_guard lock(lock_);
    // A length of 0 means unknown and sets no upper bound; a target equal to the length is
    // allowed.
    if (target < 0 || (contentLength_ != 0 && target > contentLength_)) return PartStatus::InvalidArgument;
    if (target == position_) return PartStatus::Success;
    if (target > position_ && downloader_) {
        int64_t available = downloader_->AvailableBytes();
        int64_t distance = target - position_;
        // With position_ 1000 and 10000 bytes buffered, a target of 9975 is skipped to and 9976
        // reopens.
        if (available > 0 && target < position_ + available - kSkipReserve &&
            downloader_->SkipBuffered(static_cast<uint32_t>(distance))) {
            position_ = target;
            return PartStatus::Success;
        }
    }
    return ReopenAt(target);
}

// Returns once the request has started, without waiting for headers; a transfer that fails later
// shows as a short Read.
uint32_t WindowsHttpDataSource::ReopenAt(int64_t offset) {
    if (offset < 0) return PartStatus::InvalidArgument;
    std::lock_guard lock(lock_);
    StopTransfer();
    auto* fresh = new (std::nothrow) WindowsHttpDownloader();
    if (!fresh) return PartStatus::Failure;
    char range[32];
    // Offset 5000 gives "bytes=5000-", from there to the end. The longest offset has 19 digits,
    // which takes 27 characters with the terminator.
    std::snprintf(range, sizeof range, "bytes=%" PRId64 "-", offset);
    fresh->QueueHeader("Range", range);  // first request header
    fresh->ExpectBodyFrom(offset);
    ended_ = false;
    position_ = offset;
    if (!Connect(*fresh)) {
        fresh->Release();
        // With no downloader and ended_ set, reads give 0 bytes until a later Open or ReopenAt
        // succeeds.
        ended_ = true;
        return PartStatus::Failure;
    }
    SetDownloader(fresh);
    return PartStatus::Success;
}

void WindowsHttpDataSource::StopTransfer() {
    std::lock_guard lock(lock_);
    WindowsHttpDownloader* downloader;
    {
        // The pointer is cleared under its own mutex but Cancel runs outside that mutex, so Pause
        // and Resume are not held up by it. Their references, and a waiting Open's, keep the
        // object alive past the Release here.
        std::lock_guard pointerLock(downloaderMutex_);
        downloader = downloader_;
        downloader_ = nullptr;
    }
    if (!downloader) return;
    downloader->Cancel();
    downloader->ResetBuffers();
    downloader->Release();
}

uint32_t WindowsHttpDataSource::Close() {
    // Must come before lock_: a blocked Read holds that lock and lets go only once its wait ends.
    AbortWaiters();
    std::lock_guard lock(lock_);
    StopTransfer();
    EndStop();
    return PartStatus::Success;
}

// Goes through CurrentDownloader and not lock_, so it works while a Read is blocked.
uint32_t WindowsHttpDataSource::Pause() {
    if (WindowsHttpDownloader* d = CurrentDownloader()) {
        d->PauseTransfer();
        d->Release();
    }
    return PartStatus::Success;
}

uint32_t WindowsHttpDataSource::Resume() {
    if (WindowsHttpDownloader* d = CurrentDownloader()) {
        d->ResumeTransfer();
        d->Release();
    }
    return PartStatus::Success;
}

uint32_t WindowsHttpDataSource::GetSize(int64_t* size) {
    if (!size) return PartStatus::InvalidArgument;
    std::lock_guard lock(lock_);
    *size = contentLength_;
    // 0 means no length is known; a chunked body succeeds with INT64_MAX, which callers must not
    // take as a real size.
    return contentLength_ == 0 ? PartStatus::Unsupported : PartStatus::Success;
}
