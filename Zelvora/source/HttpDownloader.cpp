#include "Zelvora/source/HttpDownloader.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cwctype>
#include <new>

#include "Zelvora/source/HttpResponseFields.h"
#include "platform/debug/DebugOutput.h"
#include "platform/time/Ticks.h"
#include "platform/text/Utf.h"

namespace {

constexpr char16_t kGateWaitFailed[] = u"WindowsHttpDownloader::InternalDownload() WaitForSingleObjectEx() fail!\n";
constexpr size_t kMaxUrlBytes = 2047;
constexpr size_t kMaxHostChars = 1024;
constexpr size_t kMaxHeaderNameBytes = 260;

}  // namespace

HttpDownloader::HttpDownloader() = default;

HttpDownloader::~HttpDownloader() {
    // Returns at once on the request thread itself (its final Release).
    ThreadWait();
}

uint32_t HttpDownloader::AddRef() { return static_cast<uint32_t>(refCount_.fetch_add(1) + 1); }

uint32_t HttpDownloader::Release() {
    int32_t left = refCount_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return static_cast<uint32_t>(left);
}

PartSourceFailure HttpDownloader::Failure() const {
    return {.kind = failure_.load(),
            .httpStatus = answered_.load() ? statusCode_.load() : 0,
            .httpError = failureError_.load()};
}

void HttpDownloader::RecordFailure(PartFailure kind, HttpError error) {
    PartFailure none = PartFailure::None;
    if (failure_.compare_exchange_strong(none, kind)) failureError_.store(error);
}

bool HttpDownloader::Init(std::string_view userAgent, int32_t timeoutSeconds, int32_t bufferKilobytes,
                          int32_t bufferCount, std::shared_ptr<SlotBufferPool> pool) {
    if (!HttpCheckPlatform() || session_) {
        RecordFailure(PartFailure::BadSettings);
        return false;
    }
    session_ = userAgent.size() <= kMaxAgentBytes ? HttpSession::Open(userAgent) : nullptr;
    if (!session_) {
        RecordFailure(PartFailure::BadSettings);
        return false;
    }
    int64_t t = int64_t{timeoutSeconds} * 1000;
    if (t > 100) {
        auto ms = static_cast<uint32_t>(std::min<int64_t>(t, UINT32_MAX - 1));
        session_->SetTimeouts(ms, ms, ms, ms);
    }
    // Slower than the floor over the receive timeout is as good as nothing.
    session_->SetMinimumRate(kMinimumRate, session_->ReceiveTimeoutMs());
    int64_t bytes = int64_t{bufferKilobytes} * 1024;
    if (bytes < 1024 || bytes > UINT32_MAX / 2 || bufferCount < 2 || ring_.Exists()) {
        RecordFailure(PartFailure::BadSettings);
        return false;
    }
    bufferBytes_ = static_cast<uint32_t>(bytes);
    bufferCount_ = static_cast<uint32_t>(bufferCount);
    // A read must fit in the ring once everything buffered has been taken
    // (the writer's slot may still be partly in use): count - 1 slots.
    uint64_t spare = uint64_t{bufferBytes_} * (bufferCount_ - 1);
    pieceBytes_ = static_cast<uint32_t>(std::clamp<uint64_t>(spare, HttpRequest::kMinReceiveBuffer,
                                                             HttpRequest::kMaxReceiveBuffer));
    std::lock_guard lock(ringLock_);
    if (pool && pool->BufferBytes() != bufferBytes_) pool.reset();
    if (ring_.Create(bufferBytes_, bufferCount_, std::move(pool))) return true;
    RecordFailure(PartFailure::OutOfMemory);
    return false;
}

void HttpDownloader::QueueHeader(std::string_view name, std::string_view value) {
    headerQueue_.emplace_back(std::string(name), std::string(value));
}

bool HttpDownloader::StartRequest(std::string_view url, std::string_view extraHeaders) {
    if (url.size() < 8 || url.size() > kMaxUrlBytes || !session_ || !ring_.Exists()) {
        RecordFailure(PartFailure::BadSettings);
        return false;
    }
    try {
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
    // The thread's reference is taken before it exists, so the owner's
    // Release can never destroy the object under a thread that just started.
    AddRef();
    if (!ThreadStart(0)) {
        Release();
        RecordFailure(PartFailure::OutOfMemory);
        return false;
    }
    return true;
}

void HttpDownloader::Run(uintptr_t) {
    Request(extraHeaders_);
    // The connection goes now, not at the owner's last Release.
    std::lock_guard lock(requestLock_);
    request_.reset();
    connection_.reset();
}

void HttpDownloader::OnThreadExit() { Release(); }

void HttpDownloader::Request(const std::string& extraHeaders) {
    // 1. Host (the cracked host has no path or port left).
    if (ToUtf16(urlParts_.host).size() > kMaxHostChars) {
        RecordFailure(PartFailure::BadSettings);
        failedEvent_.Set();
        return;
    }
    // 2. Connection.
    connection_ = HttpConnection::Connect(*session_, urlParts_.host, urlParts_.port);
    if (!connection_) {
        RecordFailure(PartFailure::BadSettings);
        failedEvent_.Set();
        return;
    }
    if (Cancelled()) return;
    // 3. Request, TLS exactly when the scheme is https.
    {
        auto request = HttpRequest::Open(*connection_, "GET", urlParts_.pathAndQuery, urlParts_.secure);
        std::lock_guard lock(requestLock_);
        request_ = std::move(request);
        if (request_ && Cancelled()) request_->Cancel();
    }
    if (!request_ || !request_->SetReceiveBuffer(pieceBytes_)) {
        RecordFailure(PartFailure::BadSettings);
        failedEvent_.Set();
        return;
    }
    if (Cancelled()) return;
    HttpRequest& request = *request_;
    // 5. Queued headers in order. A value that would add request lines makes
    // the request fail instead of being sent.
    bool headersOk = true;
    while (!headerQueue_.empty()) {
        auto [name, value] = std::move(headerQueue_.front());
        headerQueue_.pop_front();
        if (name.size() > kMaxHeaderNameBytes || value.size() > kMaxHeaderValueBytes ||
            !request.AddHeader(name, value))
            headersOk = false;
    }
    // 6. Send with the extra lines.
    if (!headersOk) {
        RecordFailure(PartFailure::BadSettings);
        failedEvent_.Set();
        return;
    }
    if (!request.Send(extraHeaders)) {
        RecordFailure(request.LastError() == HttpError::InvalidArgument ? PartFailure::BadSettings
                                                                         : PartFailure::Connect,
                      request.LastError());
        failedEvent_.Set();
        return;
    }
    if (Cancelled()) return;
    // 7. Response.
    if (!request.ReceiveResponse()) {
        RecordFailure(PartFailure::Connect, request.LastError());
        if (!Cancelled()) failedEvent_.Set();
        return;
    }
    // 8. Status and headers.
    statusCode_.store(static_cast<int32_t>(request.StatusCode()));
    answered_.store(true);
    rawHeaders_ = request.RawHeaders();
    if (IsErrorStatus(statusCode_.load())) {
        RecordFailure(PartFailure::HttpStatus);
        headersEvent_.Set();
        httpErrorEvent_.Set();  // error bodies are never stored
        return;
    }
    if (!AcceptRange()) {
        RecordFailure(PartFailure::RangeMismatch);
        failedEvent_.Set();
        return;
    }
    headersEvent_.Set();
    if (Cancelled()) return;
    InternalDownload(request);
}

bool HttpDownloader::AcceptRange() {
    return AcceptRangeAnswer(statusCode_.load(), FindHeader(u"Content-Range"), expectedOffset_, &discard_);
}

bool HttpDownloader::MayFetchLocked() const { return !paused_ && ring_.Exists() && ring_.Room() >= pieceBytes_; }

bool HttpDownloader::Take(const uint8_t* data, size_t size) {
    if (discard_ > 0) {
        size_t drop = static_cast<size_t>(std::min<uint64_t>(discard_, size));
        discard_ -= drop;
        data += drop;
        size -= drop;
    }
    if (Cancelled()) return false;  // the loop sees the cancel once the layer returns
    std::lock_guard lock(ringLock_);
    bool more = true;
    if (size > 0) {
        // Pieces are at most one receive buffer: they fit in 32 bits.
        ring_.Store(data, static_cast<uint32_t>(size));
        more = MayFetchLocked();
        auto now = static_cast<int64_t>(GetTickCount64());
        if (!more || ring_.Unread() >= awaited_ || now - lastDataSignal_ >= kDataSignalMs) {
            lastDataSignal_ = now;
            dataEvent_.Set();
        }
    } else {
        more = MayFetchLocked();
    }
    if (more) return true;
    gate_.Reset();
    if (!paused_) ringFullEvent_.Set();
    return false;
}

void HttpDownloader::InternalDownload(HttpRequest& request) {
    for (;;) {
        if (Cancelled()) break;
        if (!gate_.Wait(INFINITE)) OutputDebugStringW(kGateWaitFailed);
        if (Cancelled()) break;
        bool ended = false;
        if (!request.ReceiveBody(*this, &ended)) {
            // Too slow, or nothing at all within the timeout: the server stalled.
            HttpError error = request.LastError();
            RecordFailure(error == HttpError::Timeout ? PartFailure::Stalled : PartFailure::TransferBroken, error);
            break;
        }
        if (ended) break;  // the body has ended
    }
    redelivered_.store(request.RedeliveredBytes());
    {
        std::lock_guard lock(ringLock_);
        finished_ = true;
        ring_.ReleaseConsumed();
    }
    finishedEvent_.Set();
}

uint32_t HttpDownloader::AvailableBytes() {
    std::lock_guard lock(ringLock_);
    return ring_.Available();
}

void HttpDownloader::AwaitBytes(uint32_t count) {
    std::lock_guard lock(ringLock_);
    awaited_ = std::max<uint32_t>(count, 1);
    if (ring_.Unread() >= awaited_) dataEvent_.Set();
}

uint32_t HttpDownloader::ReadBuffered(void* destination, uint32_t count) {
    if (!destination || count == 0) return 0;
    std::lock_guard lock(ringLock_);
    uint32_t n = ring_.Read(static_cast<uint8_t*>(destination), count);
    if (finished_) {
        // Nothing more comes: slots read empty go back to the allocator.
        ring_.ReleaseConsumed();
    } else if (MayFetchLocked()) {
        // Restarts a transfer held by a full ring, not one the owner paused.
        gate_.Set();
    }
    return n;
}

bool HttpDownloader::SkipBuffered(uint32_t count) {
    std::lock_guard lock(ringLock_);
    return ring_.Skip(count);
}

void HttpDownloader::PauseTransfer() {
    std::lock_guard lock(ringLock_);
    paused_ = true;
    gate_.Reset();
}

void HttpDownloader::ResumeTransfer() {
    std::lock_guard lock(ringLock_);
    paused_ = false;
    if (MayFetchLocked()) gate_.Set();
}

void HttpDownloader::Cancel() {
    cancelled_.exchange(1);
    std::lock_guard lock(requestLock_);
    if (request_) request_->Cancel();
}

void HttpDownloader::ResetBuffers() {
    std::lock_guard lock(ringLock_);
    ring_.Reset();
    gate_.Set();  // a loop held at the gate wakes and sees the cancellation
}

uint64_t HttpDownloader::HeldBytes() {
    std::lock_guard lock(ringLock_);
    return ring_.HeldBytes();
}

uint64_t HttpDownloader::RingMemoryBytes() {
    std::lock_guard lock(ringLock_);
    return ring_.MemoryBytes();
}

const char16_t* HttpDownloader::FindHeader(std::u16string_view name) const {
    return FindResponseHeader(rawHeaders_, name);
}

bool HttpDownloader::IsChunked() const { return IsChunkedResponse(rawHeaders_); }
