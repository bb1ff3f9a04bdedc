/*
 * Carries out one GET request and passes its body to a reader through a ring of buffers. Init
 * makes the session and ring, StartRequest prepares the request and gives it to the engine, and
 * OnResponse, Take and OnDone then bring in headers, body pieces and the end. They wake the
 * reader's waits through changed_, with the shared state under mutex_. When the ring lacks room
 * for a whole piece, Take marks the transfer held, and a later read that frees enough room asks
 * the engine to go on. Calls into the engine are made with mutex_ released.
 */
#include "Zelvora/source/HttpDownloader.h"

#include <algorithm>
#include <new>

#include "Zelvora/source/HttpResponseFields.h"
#include "Zelvora/source/HttpTransferEngine.h"
#include "platform/text/Utf.h"
#include "platform/time/Ticks.h"

namespace {

constexpr size_t kMaxUrlBytes = 2047;
constexpr size_t kMaxHostChars = 1024;
constexpr size_t kMaxHeaderNameBytes = 260;

// A header value of the answer as UTF-8, "" when absent.
std::string HeaderValue(const std::u16string& raw, std::u16string_view name) {
    const char16_t* value = FindResponseHeader(raw, name);
    return value ? ToUtf8(value) : std::string();
}

}  // namespace

HttpDownloader::HttpDownloader() = default;

HttpDownloader::~HttpDownloader() = default;

// Reads atomics without the mutex. OnResponse stores the status before answered_, so a set flag
// means the status is valid; until then it reads as 0.
PartSourceFailure HttpDownloader::Failure() const {
    return {.kind = failure_.load(),
            .httpStatus = answered_.load() ? statusCode_.load() : 0,
            .httpError = failureError_.load()};
}

// The first failure wins. After OnResponse has recorded HttpStatus, for example, an error passed
// to OnDone for the cut-off body cannot replace it.
void HttpDownloader::RecordFailure(PartFailure kind, HttpError error) {
    PartFailure none = PartFailure::None;
    if (failure_.compare_exchange_strong(none, kind)) failureError_.store(error);
}

bool HttpDownloader::Init(std::string_view userAgent, int32_t timeoutSeconds,
                          int32_t bufferKilobytes, int32_t bufferCount,
                          std::shared_ptr<SlotBufferPool> pool) {
    // An existing session means Init has already run. One object serves one request, so a second
    // call is refused.
    if (!HttpCheckPlatform() || session_) {
        RecordFailure(PartFailure::BadSettings);
        return false;
    }
    session_ = userAgent.size() <= kMaxAgentBytes ? HttpSession::Open(userAgent) : nullptr;
    if (!session_) {
        RecordFailure(PartFailure::BadSettings);
        return false;
    }
    // Computed in 64 bits so that large timeouts cannot overflow. 30 seconds set all four limits
    // to 30000 ms, while zero or negative values leave the session's own limits in place.
    int64_t t = int64_t{timeoutSeconds} * 1000;
    if (t > 100) {
        auto ms = static_cast<uint32_t>(std::min<int64_t>(t, UINT32_MAX - 1));
        session_->SetTimeouts(ms, ms, ms, ms);
    }
    // Slower than the floor over the receive timeout is as good as nothing.
    session_->SetMinimumRate(kMinimumRate, session_->ReceiveTimeoutMs());
    int64_t bytes = int64_t{bufferKilobytes} * 1024;
    // At least two buffers are needed, because the piece size below is worked out from one fewer
    // than the count. The default 64 KB times 80 asks for 5 MB.
    if (bytes < 1024 || bufferCount < 2 ||
        bytes * bufferCount > int64_t{BufferRing::kMaxRingBytes} || ring_.Exists()) {
        RecordFailure(PartFailure::BadSettings);
        return false;
    }
    bufferBytes_ = static_cast<uint32_t>(bytes);
    bufferCount_ = static_cast<uint32_t>(bufferCount);
    // A read must fit in the ring once everything buffered has been taken
    // (the writer's slot may still be partly in use): count - 1 slots.
    uint64_t spare = uint64_t{bufferBytes_} * (bufferCount_ - 1);
    // With 64 KB buffers and a count of 80, spare is 79 buffers or 5177344 bytes, which is then
    // clamped to what a request accepts.
    pieceBytes_ = static_cast<uint32_t>(std::clamp<uint64_t>(spare, HttpRequest::kMinReceiveBuffer,
                                                             HttpRequest::kMaxReceiveBuffer));
    std::lock_guard lock(mutex_);
    // A pool whose buffers have another size is dropped, and the ring is created without one.
    if (pool && pool->BufferBytes() != bufferBytes_) pool.reset();
    if (ring_.Create(bufferBytes_, bufferCount_, std::move(pool))) return true;
    RecordFailure(PartFailure::OutOfMemory);
    return false;
}

// Only stores copies. Prepare empties the queue in this order, so headers have to be queued before
// StartRequest.
void HttpDownloader::QueueHeader(std::string_view name, std::string_view value) {
    headerQueue_.emplace_back(std::string(name), std::string(value));
}

// False means that nothing was started. Once the engine or a failed Prepare has taken over, the
// outcome is learned through the waits and Failure.
bool HttpDownloader::StartRequest(const std::shared_ptr<HttpTransferEngine>& engine,
                                  std::string_view url, std::string_view extraHeaders) {
    if (url.size() < 8 || url.size() > kMaxUrlBytes || !session_ || !ring_.Exists() || !engine) {
        RecordFailure(PartFailure::BadSettings);
        return false;
    }
    try {
        // Own copies, since the views belong to the caller and may not outlive this call.
        url_.assign(url);
        extraHeaders_.assign(extraHeaders);
    } catch (const std::bad_alloc&) {
        RecordFailure(PartFailure::OutOfMemory);
        return false;
    }
    if (!CrackHttpUrl(url_, &urlParts_)) {
        RecordFailure(PartFailure::BadSettings);
        return false;
    }
    engine_ = engine;
    startTime_ = std::chrono::steady_clock::now() + startDelay_;
    if (!Prepare()) {
        // Fails as a request that could not be made: the waits see the end.
        std::lock_guard lock(mutex_);
        FinishLocked();
        return true;
    }
    // shared_from_this() requires that a shared_ptr already owns this object.
    if (engine->Start(shared_from_this())) return true;
    RecordFailure(PartFailure::OutOfMemory);
    return false;
}

// Builds connection, request and headers in that order, recording a failure at each exit. The host
// limit counts UTF-16 units, not bytes.
bool HttpDownloader::Prepare() {
    // Host (the cracked host has no path or port left).
    if (ToUtf16(urlParts_.host).size() > kMaxHostChars) {
        RecordFailure(PartFailure::BadSettings);
        return false;
    }
    connection_ = HttpConnection::Connect(*session_, urlParts_.host, urlParts_.port);
    if (!connection_) {
        RecordFailure(PartFailure::BadSettings);
        return false;
    }
    // TLS exactly when the scheme is https.
    request_ = HttpRequest::Open(*connection_, "GET", urlParts_.pathAndQuery, urlParts_.secure);
    // The receive buffer has the same size that MayFetchLocked asks of the ring. Keep the two
    // equal, or a piece could arrive that the ring has no room for.
    if (!request_ || !request_->SetReceiveBuffer(pieceBytes_)) {
        RecordFailure(PartFailure::BadSettings);
        return false;
    }
    // Queued headers in order. A value that would add request lines makes
    // the request fail instead of being sent.
    bool headersOk = true;
    // Goes on after a bad header so that the queue ends up empty; the request is given up only
    // after the loop.
    while (!headerQueue_.empty()) {
        auto [name, value] = std::move(headerQueue_.front());
        headerQueue_.pop_front();
        if (name.size() > kMaxHeaderNameBytes || value.size() > kMaxHeaderValueBytes ||
            !request_->AddHeader(name, value))
            headersOk = false;
    }
    if (!headersOk) {
        RecordFailure(PartFailure::BadSettings);
        return false;
    }
    // The two kinds matter to the source: repeated Connect failures end as GaveUp, while
    // BadSettings keeps its name.
    if (!request_->Prepare(extraHeaders_)) {
        RecordFailure(request_->LastError() == HttpError::InvalidArgument ? PartFailure::BadSettings
                                                                          : PartFailure::Connect,
                      request_->LastError());
        return false;
    }
    return true;
}

// Called with mutex_ held and after resource_ has been filled from the same answer. Status comes
// first, then the range, then the identity, so an error page is reported as HttpStatus and not as
// a changed resource.
PartFailure HttpDownloader::JudgeAnswer(int32_t status) {
    if (IsErrorStatus(status)) return PartFailure::HttpStatus;
    if (!AcceptRangeAnswer(status, FindHeader(u"Content-Range"), expectedOffset_, &discard_))
        return PartFailure::RangeMismatch;
    const std::string& validator = expectedResource_.Validator();
    // From offset 0, or without a validator, there is nothing earlier to match.
    if (expectedOffset_ <= 0 || validator.empty()) return PartFailure::None;
    // The request carried If-Range: a server that honours it answers 206 only
    // for the same resource. A 200 is either a changed resource or a server
    // that ignores ranges; only the same validator tells them apart.
    const HttpResourceIdentity& got = resource_;
    // Lenient on purpose for a 206: a tag missing on either side counts as equal. Dates are
    // compared only when no tag was expected.
    bool sameTag = expectedResource_.entityTag.empty() || got.entityTag.empty() ||
                   got.entityTag == expectedResource_.entityTag;
    bool sameDate = !expectedResource_.entityTag.empty() || got.lastModified.empty() ||
                    got.lastModified == expectedResource_.lastModified;
    if (status == 200) {
        // Strict for a 200: the expected validator must be present and equal. With tag "a"
        // expected, a 200 without a tag is Changed, while a 206 without one passes this test.
        bool tagMatches =
            !expectedResource_.entityTag.empty() && got.entityTag == expectedResource_.entityTag;
        bool dateMatches = expectedResource_.entityTag.empty() && !got.lastModified.empty() &&
                           got.lastModified == expectedResource_.lastModified;
        return tagMatches || dateMatches ? PartFailure::None : PartFailure::Changed;
    }
    if (!sameTag || !sameDate) return PartFailure::Changed;
    // Totals count only when both are known: 5000 against 6000 is Changed, 5000 against 0 is not.
    if (expectedResource_.total > 0 && got.total > 0 && got.total != expectedResource_.total)
        return PartFailure::Changed;
    return PartFailure::None;
}

bool HttpDownloader::OnResponse(const HttpRequest& request) {
    auto status = static_cast<int32_t>(request.StatusCode());
    // Held to the end, so a waiter woken by the notification cannot look until the verdict has
    // been recorded as well.
    std::lock_guard lock(mutex_);
    statusCode_.store(status);
    answered_.store(true);
    rawHeaders_ = request.RawHeaders();
    std::string tag = HeaderValue(rawHeaders_, u"ETag");
    resource_.entityTag =
        tag.rfind("W/", 0) == 0 ? std::string() : tag;  // a weak tag cannot tell bytes apart
    resource_.lastModified = HeaderValue(rawHeaders_, u"Last-Modified");
    resource_.total = 0;
    if (status == 206) {
        // The Content-Length of a 206 covers only the part sent, so the full size is taken from
        // behind the slash: "bytes 100-199/5000" gives 5000.
        if (const char16_t* range = FindHeader(u"Content-Range")) {
            std::u16string_view v(range);
            size_t slash = v.find(u'/');
            if (slash != std::u16string_view::npos)
                resource_.total = ContentLengthValue(range + slash + 1);
        }
    } else if (!IsChunked()) {
        resource_.total = ContentLengthValue(FindHeader(u"Content-Length"));
    }
    PartFailure verdict = JudgeAnswer(status);
    headers_ = true;
    signalled_ = true;
    changed_.notify_all();
    if (verdict == PartFailure::None) return !aborted_;
    RecordFailure(verdict);  // error bodies and wrong bytes are never stored
    return false;
}

// Asks for room for a whole piece, because Take stores what it gets without checking the room
// first.
bool HttpDownloader::MayFetchLocked() const {
    return !paused_ && ring_.Exists() && ring_.Room() >= pieceBytes_;
}

// Clearing held_ claims the restart, so each hold leads to one Go. The caller makes that call
// after releasing the mutex.
bool HttpDownloader::ShouldGoLocked() {
    if (!held_ || finished_ || aborted_ || !MayFetchLocked()) return false;
    held_ = false;
    return true;
}

bool HttpDownloader::Take(const uint8_t* data, size_t size) {
    // Drops body bytes that lie before the wanted offset. With 5000 to discard and pieces of 4096,
    // the first goes entirely and the second loses 904 and keeps 3192.
    if (discard_ > 0) {
        size_t drop = static_cast<size_t>(std::min<uint64_t>(discard_, size));
        discard_ -= drop;
        data += drop;
        size -= drop;
    }
    std::lock_guard lock(mutex_);
    // Abort has emptied the ring, so a late piece must not be stored in it.
    if (aborted_) return false;
    bool more = true;
    if (size > 0) {
        // Pieces are at most one receive buffer: they fit in 32 bits.
        ring_.Store(data, static_cast<uint32_t>(size));
        delivered_ += size;
        more = MayFetchLocked();
        auto now = static_cast<int64_t>(GetTickCount64());
        // Wakes the reader when the ring is too full for another piece, when the awaited count is
        // there, or when the signal interval has passed. Other pieces are stored silently to spare
        // wakeups.
        if (!more || ring_.Unread() >= awaited_ || now - lastDataSignal_ >= kDataSignalMs) {
            lastDataSignal_ = now;
            signalled_ = true;
            changed_.notify_all();
        }
    } else {
        more = MayFetchLocked();
    }
    if (!more) {
        // Set under the same lock as the room check. A reader that frees room therefore either
        // does so before the check or finds held_ set and restarts the transfer.
        held_ = true;
        if (!paused_) {
            // Full: the reader must make room.
            signalled_ = true;
            changed_.notify_all();
        }
    }
    return more;
}

// An error before the headers is a connection failure; after them it is a stall or a broken
// transfer. The reason is recorded before FinishLocked, so a reader that sees the end also finds
// the cause.
void HttpDownloader::OnDone(HttpError error) {
    if (error != HttpError::None) {
        bool answered;
        {
            std::lock_guard lock(mutex_);
            answered = headers_;
        }
        if (!answered)
            RecordFailure(error == HttpError::InvalidArgument ? PartFailure::BadSettings
                                                              : PartFailure::Connect,
                          error);
        else
            // Too slow, or nothing at all within the timeout: the server stalled.
            RecordFailure(
                error == HttpError::Timeout ? PartFailure::Stalled : PartFailure::TransferBroken,
                error);
    }
    if (request_) redelivered_.store(request_->RedeliveredBytes());
    std::lock_guard lock(mutex_);
    FinishLocked();
}

// After a normal end finished_ is already set and no failure is added.
void HttpDownloader::Detached() {
    std::lock_guard lock(mutex_);
    if (!finished_) RecordFailure(PartFailure::Aborted);  // taken out before its end
    FinishLocked();
}

// Needs mutex_ held and may run more than once; only the first call releases consumed slots.
// Unread bytes stay readable.
void HttpDownloader::FinishLocked() {
    if (!finished_) {
        finished_ = true;
        ring_.ReleaseConsumed();
    }
    signalled_ = true;
    changed_.notify_all();
}

// Has no time limit of its own. Headers are tested before the end, so an answer whose transfer has
// already finished still returns Ready.
HttpDownloader::Wake HttpDownloader::WaitHeaders(std::stop_token cancel) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, cancel, [&] { return headers_ || finished_ || aborted_; });
    if (aborted_) return Wake::Aborted;
    if (headers_) return Wake::Ready;
    if (finished_) return Wake::Finished;
    return Wake::Cancelled;
}

HttpDownloader::Wake HttpDownloader::WaitData(uint32_t count, int64_t timeoutMs,
                                              std::stop_token cancel) {
    std::unique_lock lock(mutex_);
    awaited_ = std::max<uint32_t>(count, 1);
    // Overwrites a signal left from earlier pieces, so that the wait does not return at once
    // unless enough bytes are really there.
    signalled_ = ring_.Unread() >= awaited_;
    // A transfer held by a full ring waits for this reader to make room.
    auto ready = [&] { return signalled_ || finished_ || aborted_ || (held_ && !paused_); };
    // With no time allowed the state is only checked, without sleeping.
    bool woken = timeoutMs <= 0
                     ? ready()
                     : changed_.wait_for(lock, cancel, std::chrono::milliseconds(timeoutMs), ready);
    // Back to 1, so that with no wait in progress any stored byte counts as enough.
    awaited_ = 1;
    if (aborted_) return Wake::Aborted;
    // Ready does not promise count bytes: the end, a full ring or the signal interval also lead
    // here, so the caller has to take what there is and wait again.
    if (woken) {
        signalled_ = false;
        return Wake::Ready;
    }
    return cancel.stop_requested() ? Wake::Cancelled : Wake::TimedOut;
}

uint32_t HttpDownloader::AvailableBytes() {
    std::lock_guard lock(mutex_);
    return ring_.Available();
}

uint32_t HttpDownloader::ReadBuffered(void* destination, uint32_t count) {
    if (!destination || count == 0) return 0;
    bool go;
    uint32_t n;
    {
        std::lock_guard lock(mutex_);
        n = ring_.Read(static_cast<uint8_t*>(destination), count);
        // Nothing more comes: slots read empty go back to the allocator.
        if (finished_) ring_.ReleaseConsumed();
        go = ShouldGoLocked();  // restarts a transfer held by a full ring, not one the owner paused
    }
    // Called with the mutex released, since the engine's calls into this object take it too. If
    // the engine is gone, nothing happens.
    if (auto engine = go ? engine_.lock() : nullptr) engine->Go(shared_from_this());
    return n;
}

// Room freed here does not restart a held transfer; the next ReadBuffered checks for that.
bool HttpDownloader::SkipBuffered(uint32_t count) {
    std::lock_guard lock(mutex_);
    return ring_.Skip(count);
}

// Only sets the flag. A piece already on its way is still stored, and Take then returns false and
// marks the transfer held.
void HttpDownloader::PauseTransfer() {
    std::lock_guard lock(mutex_);
    paused_ = true;
}

void HttpDownloader::ResumeTransfer() {
    bool go;
    {
        std::lock_guard lock(mutex_);
        paused_ = false;
        // If the ring is still too full, the transfer stays held and a later read restarts it.
        go = ShouldGoLocked();
    }
    if (auto engine = go ? engine_.lock() : nullptr) engine->Go(shared_from_this());
}

// Waiters are woken before the engine is told to stop, so they do not depend on its reply. Unread
// bytes are dropped, and a second call does nothing.
void HttpDownloader::Abort() {
    {
        std::lock_guard lock(mutex_);
        if (aborted_) return;
        aborted_ = true;
        ring_.Reset();
        changed_.notify_all();
    }
    if (auto engine = engine_.lock()) engine->Stop(shared_from_this());
}

bool HttpDownloader::Finished() {
    std::lock_guard lock(mutex_);
    return finished_;
}

// Counts stored bytes only, not those discarded before the offset, so the source can take it as
// real progress.
uint64_t HttpDownloader::DeliveredBytes() {
    std::lock_guard lock(mutex_);
    return delivered_;
}

HttpResourceIdentity HttpDownloader::Resource() const {
    std::lock_guard lock(mutex_);
    return resource_;
}

uint64_t HttpDownloader::HeldBytes() {
    std::lock_guard lock(mutex_);
    return ring_.HeldBytes();
}

bool HttpDownloader::Holding() {
    std::lock_guard lock(mutex_);
    return held_;
}

uint64_t HttpDownloader::RingMemoryBytes() {
    std::lock_guard lock(mutex_);
    return ring_.MemoryBytes();
}

// Takes no lock, because OnResponse calls it with mutex_ already held. Other callers have to wait
// until WaitHeaders has returned Ready, as rawHeaders_ is written before that.
const char16_t* HttpDownloader::FindHeader(std::u16string_view name) const {
    return FindResponseHeader(rawHeaders_, name);
}

bool HttpDownloader::IsChunked() const {
    return IsChunkedResponse(rawHeaders_);
}
