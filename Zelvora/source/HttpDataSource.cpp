/*
 * Turns a background HTTP transfer into blocking open, read and seek calls. Open and Restart each
 * build a fresh downloader, have Connect configure and start it, and then publish it in transfer_;
 * Read drains its ring and sleeps until more arrives. The lock is let go only inside waits, so
 * after each one the caller compares transfer_ with its own copy to learn whether another thread
 * stopped it. Downloaders are not reused: a resume, or a seek outside the buffer, aborts the old
 * one and starts a ranged request. Those requests are held to the resource identity that Open
 * stored.
 */
#include "Zelvora/source/HttpDataSource.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <new>

#include "Zelvora/base/CancelSignal.h"
#include "Zelvora/source/HttpResponseFields.h"
#include "Zelvora/source/HttpTransferEngine.h"
#include "Zelvora/source/UserAgent.h"
#include "platform/debug/DebugOutput.h"
#include "platform/text/Utf.h"

namespace {

// A fixed debug line: its wording stays whatever the class is called.
constexpr char16_t kAbortWaitFailed[] =
    u"WindowsHttpDataSource::WaitProcessDownloadAbort() WaitForSingleObjectEx() fail!\n";
constexpr auto kAbortWait = std::chrono::milliseconds(60000);
// Stands for an unknown length. Being the largest value, it lets any non-negative target through
// the range check in Seek.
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

bool Contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// Turns a failed allocation into null, which the callers report as OutOfMemory. Shared ownership
// is required, because the downloader hands out shared_from_this().
std::shared_ptr<HttpDownloader> NewDownloader() {
    try {
        return std::make_shared<HttpDownloader>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

// engine_ is copied from settings_, not from the moved-from parameter. This relies on settings_
// being declared before engine_.
HttpDataSource::HttpDataSource(HttpSourceSettings settings)
    : settings_(std::move(settings)), engine_(settings_.engine) {}

HttpDataSource::~HttpDataSource() {
    std::unique_lock lock(lock_);
    // Set before the abort, so that a call woken by it finds the flag and cannot start another
    // request.
    closing_ = true;
    StopTransfer();
    // An Open or Read on another thread wakes from the abort and leaves.
    if (!idle_.wait_for(lock, kAbortWait, [&] { return busy_ == 0; }))
        OutputDebugStringW(kAbortWaitFailed);
}

// A default stop_token never reports a stop, so without a cancel signal the waits end only for
// other reasons.
std::stop_token HttpDataSource::CancelToken() const {
    return settings_.cancel ? settings_.cancel->Token() : std::stop_token();
}

// busy_ goes up before the lock is released, so a destructor that gets the lock in between already
// counts this call. The notification is sent with the lock held again: the destructor cannot move
// on until the caller has finished with the members and let go.
template <typename Wait>
auto HttpDataSource::WaitUnlocked(std::unique_lock<std::mutex>& lock, Wait wait) {
    ++busy_;
    lock.unlock();
    auto result = wait();
    lock.lock();
    --busy_;
    idle_.notify_all();
    return result;
}

// The returned copy keeps the downloader alive after the lock is released, even if StopTransfer
// drops transfer_ right then.
std::shared_ptr<HttpDownloader> HttpDataSource::CurrentDownloader() {
    std::lock_guard lock(lock_);
    return transfer_;
}

HttpSourceSettings HttpDataSource::Settings() {
    std::lock_guard lock(lock_);
    return settings_;
}

// A pointer to an empty string is a change too: an emptied cookie or referer is left out of the
// next request, and an emptied url makes Open refuse.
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

// Both callers pass a downloader that is not yet in transfer_, so no other thread can reach it
// while it is being set up. Headers are only queued here and go out in queue order once
// StartRequest runs.
bool HttpDataSource::Connect(const std::shared_ptr<HttpDownloader>& downloader, int64_t offset,
                             bool ranged, std::chrono::milliseconds delay) {
    // Values that would add request lines (or be cut at a NUL) are refused, never sent.
    if (HoldsControlBytes(settings_.cookie) || HoldsControlBytes(settings_.referer) ||
        HoldsControlBytes(settings_.userAgent)) {
        failure_ = {.kind = PartFailure::BadSettings};
        return false;
    }
    // Made on first need and then kept, so later transfers of this source share the same engine.
    if (!engine_) {
        engine_.reset(new (std::nothrow) HttpTransferEngine());
        if (!engine_) {
            failure_ = {.kind = PartFailure::OutOfMemory};
            return false;
        }
    }
    std::string agent = settings_.userAgent;
    // An agent of fewer than two characters counts as not set. The buffer starts zeroed, so if
    // nothing is written to it the configured value stays.
    if (agent.size() < 2) {
        char buffer[1024] = {};
        uint32_t size = sizeof buffer;
        GetDefaultUserAgent(0, buffer, &size);
        if (buffer[0] != '\0') agent = buffer;
    }
    // The host's own lines carry the agent.
    if (Contains(settings_.extraHeaders, "User-Agent")) agent.clear();
    if (ranged) {
        // Both callers rule out negative offsets, so the longest text is 6 characters, 19 digits,
        // a dash and the terminator: 27 of the 32 bytes. Offset 5000 gives "bytes=5000-".
        char range[32];
        std::snprintf(range, sizeof range, "bytes=%" PRId64 "-", offset);
        downloader->QueueHeader("Range", range);  // first request header
        downloader->ExpectBodyFrom(offset);
        // Only the resource the first answer described may continue it.
        if (!resource_.Validator().empty()) {
            downloader->QueueHeader("If-Range", resource_.Validator());
            downloader->ExpectResource(resource_);
        }
    }
    // Has to come before StartRequest, which refuses to run without the session and ring made
    // here.
    if (!downloader->Init(agent, settings_.timeoutSeconds, settings_.bufferKilobytes,
                          settings_.bufferCount, settings_.slotPool)) {
        failure_ = downloader->Failure();
        return false;
    }
    for (const DefaultHeader& header : kDefaultHeaders) {
        if (!Contains(settings_.extraHeaders, header.name))
            downloader->QueueHeader(header.name, header.value);
    }
    if (!settings_.cookie.empty() && !Contains(settings_.extraHeaders, "Cookie"))
        downloader->QueueHeader("Cookie", settings_.cookie);
    if (!settings_.referer.empty() && !Contains(settings_.extraHeaders, "Referer"))
        downloader->QueueHeader("Referer", settings_.referer);
    // Has to be set before StartRequest, which turns the delay into an absolute start time.
    downloader->StartAfter(delay);
    // True does not mean that the request went out: one that could not be prepared also returns
    // true, and shows up as a finished transfer in the first wait.
    if (downloader->StartRequest(engine_, settings_.url, settings_.extraHeaders)) return true;
    failure_ = downloader->Failure();
    return false;
}

PartStatus HttpDataSource::Open() {
    std::unique_lock lock(lock_);
    if (settings_.url.empty()) {
        failure_ = {.kind = PartFailure::BadSettings};
        return PartStatus::InvalidArgument;
    }
    // Opening an open source changes nothing and sends nothing.
    if (transfer_) return PartStatus::Success;
    if (closing_ || CancelToken().stop_requested()) {
        failure_ = {.kind = closing_ ? PartFailure::Aborted : PartFailure::Cancelled};
        return PartStatus::Failure;
    }
    std::shared_ptr<HttpDownloader> fresh = NewDownloader();
    if (!fresh) {
        failure_ = {.kind = PartFailure::OutOfMemory};
        return PartStatus::Failure;
    }
    if (!Connect(fresh, 0, false, std::chrono::milliseconds(0))) return PartStatus::CannotOpen;
    // Published before the wait, so that Close or the destructor can find the transfer and abort
    // it.
    transfer_ = fresh;
    std::stop_token cancel = CancelToken();
    HttpDownloader::Wake wake = WaitUnlocked(lock, [&] { return fresh->WaitHeaders(cancel); });
    PartStatus status = PartStatus::Failure;
    // Returns without StopTransfer, since transfer_ may no longer be the one this call started.
    if (transfer_ != fresh || wake == HttpDownloader::Wake::Aborted) {
        failure_ = {.kind = PartFailure::Aborted};  // closed or destroyed meanwhile
        return PartStatus::Failure;
    }
    if (wake == HttpDownloader::Wake::Cancelled) {
        failure_ = {.kind = PartFailure::Cancelled};
    } else if (wake != HttpDownloader::Wake::Ready) {
        failure_ = fresh->Failure();
    } else {
        // Chunked is checked first, so a Content-Length sent beside it is ignored.
        if (fresh->IsChunked()) {
            contentLength_ = kChunkedLength;
        } else if (const char16_t* length = fresh->FindHeader(u"Content-Length")) {
            contentLength_ = ContentLengthValue(length);
        }
        contentType_.clear();
        if (const char16_t* type = fresh->FindHeader(u"Content-Type");
            type && WideLength(type) < 128)
            contentType_ = ToUtf8(type);
        // Ready only says that headers came, so an error status arrives here as well and must be
        // told apart.
        if (HttpDownloader::IsErrorStatus(fresh->StatusCode())) {
            failure_ = fresh->Failure();
        } else {
            status = PartStatus::Success;
            // Stored only here. Restart leaves it alone, so every resume is compared with the
            // opening answer and not with the latest one.
            resource_ = fresh->Resource();
            ended_ = false;
            position_ = 0;
            failure_ = {};
            shortInARow_ = 0;
        }
    }
    // A failed open leaves no transfer behind: the next Open tries again.
    if (status != PartStatus::Success) StopTransfer();
    return status;
}

uint32_t HttpDataSource::Take(HttpDownloader& downloader, uint8_t* destination, uint32_t count) {
    uint32_t taken = 0;
    while (taken < count) {
        // Taking bytes also frees room, which can set a transfer held by a full ring going again.
        uint32_t n = downloader.ReadBuffered(destination + taken, count - taken);
        if (n == 0) break;
        taken += n;
    }
    return taken;
}

// Blocks until count bytes are there or the transfer ends. A short or zero count still returns
// Success, so the caller has to ask LastFailure whether the body was complete or broke off.
PartStatus HttpDataSource::Read(void* buffer, uint32_t count, uint32_t* bytesRead) {
    if (!buffer || count == 0 || !bytesRead) return PartStatus::InvalidArgument;
    *bytesRead = 0;
    std::unique_lock lock(lock_);
    if (!transfer_) return PartStatus::Success;
    std::shared_ptr<HttpDownloader> transfer = transfer_;
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t taken = Take(*transfer, out, count);
    // Twice the timeout in milliseconds: 10 seconds give 20000. Negative timeouts count as 0, and
    // the 64-bit product is capped at INT32_MAX.
    int64_t waitMs =
        std::min<int64_t>(std::max<int64_t>(settings_.timeoutSeconds, 0) * 2000, INT32_MAX);
    std::stop_token cancel = CancelToken();
    bool cancelled = false;
    while (taken < count && !ended_) {
        // Woken once the rest is there (or the ring must be drained), not per network read.
        HttpDownloader::Wake wake =
            WaitUnlocked(lock, [&] { return transfer->WaitData(count - taken, waitMs, cancel); });
        if (transfer_ != transfer || wake == HttpDownloader::Wake::Aborted) {
            failure_ = {.kind = PartFailure::Aborted};
            break;
        }
        if (wake == HttpDownloader::Wake::Cancelled) {
            failure_ = {.kind = PartFailure::Cancelled};
            cancelled = true;
            break;
        }
        if (wake == HttpDownloader::Wake::TimedOut) {
            // Nothing within twice the timeout: held (a pause) or stalled.
            EndTransfer(
                {.kind = PartFailure::Stalled, .httpStatus = transfer->Failure().httpStatus});
            break;
        }
        // Must be sampled before the ring is drained. If it were asked afterwards, a last piece
        // stored between the two steps would be left behind while the read already counted as
        // ended.
        bool finished = transfer->Finished();
        taken += Take(*transfer, out + taken, count - taken);
        if (finished) {
            EndTransfer(transfer->Failure());  // None when the body ended where it should
            break;
        }
    }
    // Reached from every exit of the loop, so bytes copied before a failure still move the
    // position.
    position_ += taken;
    *bytesRead = taken;
    // A cancel is reported only when nothing was copied. Otherwise the bytes are handed over
    // first, and the next Read that has to wait reports it.
    return cancelled && taken == 0 ? PartStatus::Failure : PartStatus::Success;
}

PartStatus HttpDataSource::Seek(int64_t target) {
    std::lock_guard lock(lock_);
    // A length of 0 means unknown and sets no upper limit. A target equal to the length is
    // allowed.
    if (target < 0 || (contentLength_ != 0 && target > contentLength_))
        return PartStatus::InvalidArgument;
    if (target == position_) return PartStatus::Success;
    if (target > position_ && transfer_) {
        int64_t available = transfer_->AvailableBytes();
        int64_t distance = target - position_;
        // With position 1000 and 5000 bytes available, targets up to 4975 are skipped to, leaving
        // at least 1025 bytes. The distance is below the available count, so the cast loses
        // nothing.
        if (available > 0 && target < position_ + available - kSkipReserve &&
            transfer_->SkipBuffered(static_cast<uint32_t>(distance))) {
            position_ = target;
            return PartStatus::Success;
        }
    }
    return Restart(target, false);
}

// transfer_ stays in place: bytes still buffered can be read, and Restart can ask how much was
// delivered.
void HttpDataSource::EndTransfer(PartSourceFailure failure) {
    ended_ = true;
    failure_ = failure;
}

PartStatus HttpDataSource::ReopenAt(int64_t offset) {
    if (offset < 0) return PartStatus::InvalidArgument;
    std::lock_guard lock(lock_);
    return Restart(offset, true);
}

// Returns once the request is under way, without waiting for the answer. A bad status or a changed
// resource therefore surfaces in a later Read.
PartStatus HttpDataSource::Restart(int64_t offset, bool resume) {
    if (closing_ || CancelToken().stop_requested()) {
        // No new request while the stream is stopped or moved.
        failure_ = {.kind = closing_ ? PartFailure::Aborted : PartFailure::Cancelled};
        return PartStatus::Failure;
    }
    std::chrono::milliseconds delay{0};
    if (resume) {
        // A resource that changed cannot be continued, however often asked.
        if (failure_.kind == PartFailure::Changed) {
            StopTransfer();
            ended_ = true;
            return PartStatus::Failure;
        }
        // Progress: at least one ring block came since the last try.
        uint64_t block = uint64_t(std::max(settings_.bufferKilobytes, 1)) * 1024;
        if (transfer_ && transfer_->DeliveredBytes() >= block) shortInARow_ = 0;
        // Without progress the first resume goes out at once and the second after 250 ms; the
        // third brings the count to 3 and is refused with attempts set to 3. Plain seeks do not
        // touch the count.
        if (++shortInARow_ >= kMaxStalls) {
            // The server has had its chances: the part ends, and says why.
            // A verdict on the answers (a stall, a wrong range) keeps its
            // name; connections that broke or could not be made give up.
            PartSourceFailure last = failure_;
            bool broke = last.kind == PartFailure::None || last.kind == PartFailure::TransferBroken ||
                         last.kind == PartFailure::Connect;
            PartFailure kind = broke ? PartFailure::GaveUp : last.kind;
            StopTransfer();
            ended_ = true;
            failure_ = {.kind = kind,
                        .httpStatus = last.httpStatus,
                        .httpError = last.httpError,
                        .attempts = shortInARow_};
            return PartStatus::Failure;
        }
        // Each try after the first in a row waits longer.
        if (shortInARow_ >= 2) delay = kRetryDelay * (1 << (shortInARow_ - 2));
    }
    // Dropped before the new one is made, so a failure below leaves transfer_ null and Read
    // returns zero bytes.
    StopTransfer();
    std::shared_ptr<HttpDownloader> fresh = NewDownloader();
    if (!fresh) {
        failure_ = {.kind = PartFailure::OutOfMemory};
        return PartStatus::Failure;
    }
    ended_ = false;
    position_ = offset;
    // Cleared before Connect and not after it, so that a reason recorded there survives.
    failure_ = {};
    if (!Connect(fresh, offset, true, delay)) {
        ended_ = true;
        return PartStatus::Failure;
    }
    transfer_ = std::move(fresh);
    return PartStatus::Success;
}

// Does nothing without a transfer, so repeated calls do no harm. The downloader's mutex is taken
// inside lock_; that order must hold everywhere.
void HttpDataSource::StopTransfer() {
    std::shared_ptr<HttpDownloader> transfer = std::move(transfer_);
    transfer_.reset();
    if (transfer) transfer->Abort();
}

// Not final: closing_ stays unset, so a later Open or Seek starts a new transfer.
PartStatus HttpDataSource::Close() {
    std::lock_guard lock(lock_);
    StopTransfer();
    return PartStatus::Success;
}

PartStatus HttpDataSource::Pause() {
    std::lock_guard lock(lock_);
    if (transfer_) transfer_->PauseTransfer();
    return PartStatus::Success;
}

PartStatus HttpDataSource::Resume() {
    std::lock_guard lock(lock_);
    if (transfer_) transfer_->ResumeTransfer();
    return PartStatus::Success;
}

// The size is written even when the result is Unsupported, as 0. A chunked body returns Success
// with INT64_MAX.
PartStatus HttpDataSource::GetSize(int64_t* size) {
    if (!size) return PartStatus::InvalidArgument;
    std::lock_guard lock(lock_);
    *size = contentLength_;
    return contentLength_ == 0 ? PartStatus::Unsupported : PartStatus::Success;
}

uint64_t HttpDataSource::BytesAhead() {
    std::shared_ptr<HttpDownloader> downloader = CurrentDownloader();
    return downloader ? downloader->AvailableBytes() : 0;
}
