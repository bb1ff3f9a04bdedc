/*
 * Runs HTTP requests on libcurl. A session holds the settings, a connection names the server, and
 * HttpRequest::Open turns both into a configured easy handle owned by a Transfer, whose callbacks
 * collect the head and pass on the body. In the blocking form Send attaches that handle to a multi
 * handle, and ReceiveResponse and then ReceiveBody drive it through Pump until the callbacks have
 * produced what they wait for. Headers and buffer size must be set before sending. Failures are
 * recorded through Fail, and Cancel reaches a running call from another thread through two
 * atomics.
 */
#include "platform/http/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/http/HttpTransfer.h"

using http_internal::Clock;
using http_internal::Transfer;

namespace {

constexpr long kMaxRedirects = 10;

// Written once inside EngineReady's call_once; reading it after EngineReady has returned needs no
// further lock.
std::thread::id engineThread;

// Concurrent first callers wait until the one initialisation is finished. Its result is kept, so a
// failed start is not tried again.
bool EngineReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        engineThread = std::this_thread::get_id();
        ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    });
    return ready;
}

// The engine (and the TLS library under it, with its per-thread state) is set
// up on the thread that loads the library, before any worker of ours exists.
__attribute__((constructor)) void SetUpEngineAtLoad() { EngineReady(); }

bool IsToken(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        // Besides the colon, a semicolon is refused because curl reads "Name;" as a request to
        // send that header empty.
        if (u <= 0x20 || u >= 0x7F || c == ':' || c == ';') return false;
    }
    return true;
}

}  // namespace

bool HoldsControlBytes(std::string_view text) {
    for (char c : text) {
        // Plain char may be signed; without the cast a UTF-8 byte such as 0xC3 would be negative
        // and count as a control byte.
        auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F) return true;
    }
    return false;
}

const char* HttpErrorName(HttpError error) {
    switch (error) {
        case HttpError::None: return "none";
        case HttpError::InvalidArgument: return "invalid argument";
        case HttpError::Cancelled: return "cancelled";
        case HttpError::Timeout: return "timeout";
        case HttpError::Connect: return "connect";
        case HttpError::Refused: return "refused";
        case HttpError::Tls: return "tls";
        case HttpError::Network: return "network";
        case HttpError::NoMemory: return "no memory";
        case HttpError::HeaderTooLarge: return "header too large";
        case HttpError::BadResponse: return "bad response";
    }
    return "unknown";
}

bool HttpCheckPlatform() { return EngineReady(); }

std::thread::id HttpEngineSetUpThread() {
    // Makes sure the id has been set before it is read.
    EngineReady();
    return engineThread;
}

std::unique_ptr<HttpSession> HttpSession::Open(std::string_view agent) {
    // A CR or LF in the agent would end the User-Agent line early and start another header.
    if (!EngineReady() || HoldsControlBytes(agent)) return nullptr;
    std::unique_ptr<HttpSession> session(new (std::nothrow) HttpSession());
    if (!session) return nullptr;
    session->agent_.assign(agent);
    return session;
}

void HttpSession::SetTimeouts(uint32_t /*resolveMs*/, uint32_t connectMs, uint32_t sendMs, uint32_t receiveMs) {
    // Resolving is part of connecting for the engine: one budget covers both.
    if (connectMs) connectMs_ = connectMs;
    if (sendMs) sendMs_ = sendMs;
    if (receiveMs) receiveMs_ = receiveMs;
}

void HttpSession::SetMinimumRate(uint32_t bytesPerSecond, uint32_t windowMs) {
    // Rate and window are only useful as a pair, so a zero in either clears both: (1000, 0) is
    // stored as 0 and 0.
    minimumRate_ = windowMs ? bytesPerSecond : 0;
    minimumRateWindowMs_ = bytesPerSecond ? windowMs : 0;
}

std::unique_ptr<HttpConnection> HttpConnection::Connect(const HttpSession& session, std::string_view host,
                                                        uint16_t port) {
    if (host.empty() || port == 0) return nullptr;
    // The host is pasted into a URL later, so characters that would end or shift its host part are
    // refused. With "a@b" curl would take "a" as a user name and connect to "b".
    for (char c : host) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') return nullptr;
    }
    // The connection keeps a reference to the session, which must therefore outlive it and the
    // requests opened from it.
    std::unique_ptr<HttpConnection> connection(new (std::nothrow) HttpConnection(session));
    if (!connection) return nullptr;
    connection->host_.assign(host);
    connection->port_ = port;
    return connection;
}

HttpRequest::HttpRequest(const HttpSession& session) : session_(session) {}

// Defined here because destroying transfer_ needs the complete Transfer type, which the public
// header only declares.
HttpRequest::~HttpRequest() = default;

std::unique_ptr<HttpRequest> HttpRequest::Open(const HttpConnection& connection, std::string_view verb,
                                               std::string_view path, bool secure) {
    if (verb != "GET" && verb != "HEAD") return nullptr;
    // A space or control byte would break the request line, and "#" would begin a fragment, which
    // is not sent to the server.
    for (char c : path) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '#') return nullptr;
    }
    if (!path.empty() && path.front() != '/' && path.front() != '?') return nullptr;
    std::unique_ptr<HttpRequest> request(new (std::nothrow) HttpRequest(connection.Session()));
    if (!request) return nullptr;
    auto transfer = std::unique_ptr<Transfer>(new (std::nothrow) Transfer());
    if (!transfer) return nullptr;
    // The back pointer stays valid because the request lives on the heap and can be neither copied
    // nor moved.
    transfer->owner = request.get();
    transfer->easy = curl_easy_init();
    if (!transfer->easy) return nullptr;

    std::string url = secure ? "https://" : "http://";
    url += connection.Host();
    url += ':';
    url += std::to_string(connection.Port());
    if (path.empty() || path.front() != '/') url += '/';
    url.append(path);

    const HttpSession& session = connection.Session();
    CURL* easy = transfer->easy;
    // The chain stops at the first option curl refuses, and Open then returns null. curl copies
    // the string options, so url may go away, but it keeps the raw Transfer pointers; these stay
    // good when the unique_ptr moves into the request. NOSIGNAL keeps curl from using signals for
    // timeouts, which would not suit several threads, and SUPPRESS_CONNECT_HEADERS keeps a proxy's
    // CONNECT reply out of OnHeader.
    bool ok = curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https") == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(session.ConnectTimeoutMs())) ==
                  CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(kMaxReceiveBuffer)) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get()) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get()) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get()) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::OnRequestReady) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_PREREQDATA, transfer.get()) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorText) == CURLE_OK;
    // Makes curl send HEAD and not wait for a body, even when the response names a Content-Length.
    if (ok && verb == "HEAD") ok = curl_easy_setopt(easy, CURLOPT_NOBODY, 1L) == CURLE_OK;
    if (ok && !session.Agent().empty())
        ok = curl_easy_setopt(easy, CURLOPT_USERAGENT, session.Agent().c_str()) == CURLE_OK;
    if (!ok) return nullptr;
    request->transfer_ = std::move(transfer);
    return request;
}

// Returns false so that callers can record the reason and leave in one statement. It does not stop
// the transfer.
bool HttpRequest::Fail(HttpError error) {
    error_ = error;
    return false;
}

bool HttpRequest::AddHeader(std::string_view name, std::string_view value) {
    if (sent_ || !IsToken(name) || HoldsControlBytes(value)) return Fail(HttpError::InvalidArgument);
    std::string line(name);
    // "Name:" with nothing after it would remove the header instead of sending it empty.
    if (value.empty()) {
        line += ';';
    } else {
        line += ": ";
        line.append(value);
    }
    // curl copies the line. On failure it returns null and leaves the old list intact, so
    // headerList is replaced only after the check.
    curl_slist* list = curl_slist_append(transfer_->headerList, line.c_str());
    if (!list) return Fail(HttpError::NoMemory);
    transfer_->headerList = list;
    return true;
}

bool HttpRequest::SetReceiveBuffer(uint32_t bytes) {
    if (sent_ || bytes < kMinReceiveBuffer || bytes > kMaxReceiveBuffer) return Fail(HttpError::InvalidArgument);
    if (curl_easy_setopt(transfer_->easy, CURLOPT_BUFFERSIZE, static_cast<long>(bytes)) != CURLE_OK)
        return Fail(HttpError::InvalidArgument);
    // Recorded only once curl has accepted the size, so a refused call leaves the earlier value in
    // place.
    receiveBuffer_ = bytes;
    return true;
}

bool HttpRequest::AddHeaderLines(std::string_view lines) {
    if (sent_) return Fail(HttpError::InvalidArgument);
    // All lines are checked before the first is added, so one malformed line leaves the header
    // list unchanged.
    std::vector<std::string> parsed;
    while (!lines.empty()) {
        size_t end = lines.find('\n');
        std::string_view line = lines.substr(0, end);
        // For "A: 1\r\nB: 2" the first pass yields "A: 1" once its CR is stripped; the second
        // finds no LF, takes "B: 2" and leaves lines empty, which ends the loop.
        lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || line.find('\r') != std::string_view::npos ||
            !IsToken(line.substr(0, colon)))
            return Fail(HttpError::InvalidArgument);
        parsed.emplace_back(line);
    }
    for (const std::string& line : parsed) {
        curl_slist* list = curl_slist_append(transfer_->headerList, line.c_str());
        if (!list) return Fail(HttpError::NoMemory);
        transfer_->headerList = list;
    }
    return true;
}

// True means either that ready() holds or that the transfer has ended, so callers must check which
// of the two happened.
template <typename Ready>
bool HttpRequest::Pump(Ready ready) {
    Transfer& t = *transfer_;
    while (!ready()) {
        if (cancelled_.load()) return Fail(HttpError::Cancelled);
        if (t.done) return true;
        int running = 0;
        if (curl_multi_perform(t.multi, &running) != CURLM_OK) return Fail(HttpError::Network);
        int queued = 0;
        // curl reports the end of a transfer only through this queue; the result is copied out
        // because the message does not stay valid.
        while (CURLMsg* message = curl_multi_info_read(t.multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == t.easy) {
                t.done = true;
                t.result = message->data.result;
            }
        }
        // The callbacks run inside curl_multi_perform, so the condition may hold by now; polling
        // first would delay the caller for nothing.
        if (ready() || t.done) break;
        if (cancelled_.load()) return Fail(HttpError::Cancelled);
        auto now = Clock::now();
        if (HttpError late = t.Overdue(session_, now); late != HttpError::None) return Fail(late);
        // The cast drops fractions, so 0.4 ms left would become 0 and the loop would spin; adding
        // 1 sleeps just past the deadline instead.
        auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(t.Deadline(session_) - now).count() + 1;
        // A wait lasts at most a second, so 30 seconds left are slept in slices with cancellation
        // and deadlines checked between them. A deadline already passed is clamped to 0.
        if (curl_multi_poll(t.multi, nullptr, 0, static_cast<int>(std::clamp<long long>(waitMs, 0, 1000)), nullptr) !=
            CURLM_OK)
            return Fail(HttpError::Network);
    }
    return true;
}

bool HttpRequest::Prepare(std::string_view extraHeaders) {
    if (sent_) return Fail(HttpError::InvalidArgument);
    if (!extraHeaders.empty() && !AddHeaderLines(extraHeaders)) return false;
    // curl keeps the list pointer without copying the lines, so this comes after the last line is
    // added and the Transfer must hold the list while the request runs.
    if (curl_easy_setopt(transfer_->easy, CURLOPT_HTTPHEADER, transfer_->headerList) != CURLE_OK)
        return Fail(HttpError::NoMemory);
    // From here on the header and buffer setters refuse, as does a second Prepare or Send.
    sent_ = true;
    return true;
}

void HttpRequest::TakeHead() {
    statusCode_ = transfer_->head.Status();
    rawHeaders_ = transfer_->head.RawText();
}

void HttpRequest::Go() {
    Transfer& t = *transfer_;
    if (!t.paused) return;
    auto now = Clock::now();
    // The clocks restart and held is cleared before unpausing, because curl may deliver kept-back
    // bytes during that very call and the receiver may hold again.
    t.lastProgress = now;
    t.pace.Start(now, session_.MinimumRateWindowMs());
    t.held = false;
    t.Unpause();
}

bool HttpRequest::Held() const { return transfer_->paused; }

bool HttpRequest::Send(std::string_view extraHeaders) {
    if (!Prepare(extraHeaders)) return false;
    Transfer& t = *transfer_;
    t.multi = http_internal::TakeIdleMulti().multi;
    t.ownsMulti = t.multi != nullptr;
    // This only attaches the request; network traffic starts when Pump first calls
    // curl_multi_perform.
    if (!t.multi || curl_multi_add_handle(t.multi, t.easy) != CURLM_OK) return Fail(HttpError::NoMemory);
    t.attached = true;
    // Publishing the handle before testing the flag closes the gap with Cancel, which sets the
    // flag before reading the handle: whichever runs second sees the other's store, so no
    // cancellation is lost.
    wakeHandle_.store(t.multi);
    t.lastProgress = Clock::now();
    if (cancelled_.load()) return Fail(HttpError::Cancelled);
    return true;
}

bool HttpRequest::ReceiveResponse() {
    if (!sent_) return Fail(HttpError::InvalidArgument);
    Transfer& t = *transfer_;
    if (!Pump([&] { return t.head.Done(); })) return false;
    // Pump also succeeds when the transfer ended without a complete head. If curl saw no error
    // even so, this is reported as Network.
    if (!t.head.Done()) return Fail(t.result == CURLE_OK ? HttpError::Network : t.Error());
    statusCode_ = t.head.Status();
    rawHeaders_ = t.head.RawText();
    return true;
}

bool HttpRequest::ReceiveBody(HttpBodySink& sink, bool* ended) {
    if (!ended) return Fail(HttpError::InvalidArgument);
    *ended = false;
    if (!sent_ || !transfer_->head.Done()) return Fail(HttpError::InvalidArgument);
    Transfer& t = *transfer_;
    // The time the sink held the transfer is not the server's: timeouts and
    // the pace count from here.
    auto now = Clock::now();
    t.lastProgress = now;
    t.pace.Start(now, session_.MinimumRateWindowMs());
    t.held = false;
    // The sink is borrowed for this call only and is cleared below on success and failure alike,
    // so no later callback can reach an object the caller has destroyed.
    t.sink = &sink;
    t.Unpause();
    // Unpausing may already have handed over kept-back bytes and filled the sink; in that case the
    // network is not touched at all.
    bool ok = t.held || Pump([&] { return t.held; });
    t.sink = nullptr;
    if (!ok) return false;
    // A hold is reported with *ended still false, which tells the caller to make room and call
    // again.
    if (t.held) return true;
    if (t.result != CURLE_OK) return Fail(t.Error());
    *ended = true;
    return true;
}

uint64_t HttpRequest::RedeliveredBytes() const { return transfer_ ? transfer_->redelivered : 0; }

void HttpRequest::Cancel() {
    // Set before the wake-up, so the woken loop finds it. The flag is never cleared, so a
    // cancelled request cannot be used again.
    cancelled_.store(true);
    // Thread-safe: wakes a pull loop blocked in the poll. Blocking form only:
    // a driven request is stopped by taking it out of its multi.
    if (void* multi = wakeHandle_.load()) curl_multi_wakeup(static_cast<CURLM*>(multi));
}
