#include "platform/http/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/http/HttpResponseHead.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bytes the transfer may hold ahead of the reader before the engine is paused.
constexpr size_t kPendingLimit = 512 * 1024;
constexpr long kMaxRedirects = 10;

// Engine handles between requests. Each keeps the connections of the
// responses it read to the end (and the names it resolved), so a request that
// takes the handle the last one gave back goes out on the connection that
// last response came in on: no new handshake, TCP already up to speed. The
// engine picks a cached connection only for the same scheme, host, port and
// proxy. A handle serves one request, on one thread, at a time; the lock
// hands it from one thread to the next.
class IdleHandles {
public:
    CURLM* Take() {
        {
            std::lock_guard lock(lock_);
            if (count_ > 0) return idle_[--count_];  // the latest: most likely the same server
        }
        return curl_multi_init();
    }
    void Give(CURLM* multi) {
        {
            std::lock_guard lock(lock_);
            if (count_ < idle_.size()) {
                idle_[count_++] = multi;
                return;
            }
        }
        curl_multi_cleanup(multi);  // closes its connections
    }

private:
    std::mutex lock_;
    std::array<CURLM*, 4> idle_{};
    size_t count_ = 0;
};

// Never destroyed: requests may still end while the process exits.
IdleHandles& Idle() {
    static auto* idle = new IdleHandles();
    return *idle;
}

bool EngineReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

bool HoldsLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

bool IsToken(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == ':' || c == ';') return false;
    }
    return true;
}

HttpError Translate(CURLcode code) {
    switch (code) {
        case CURLE_OK: return HttpError::None;
        case CURLE_OPERATION_TIMEDOUT: return HttpError::Timeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT: return HttpError::Connect;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_URL_MALFORMAT: return HttpError::Refused;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS: return HttpError::Tls;
        case CURLE_OUT_OF_MEMORY: return HttpError::NoMemory;
        default: return HttpError::Network;
    }
}

}  // namespace

// The engine's handles and everything its callbacks touch. Callbacks run only
// inside curl_multi_perform / curl_easy_pause, i.e. on the request's thread.
struct HttpTransfer {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headerList = nullptr;
    bool attached = false;   ///< easy is in multi

    HttpResponseHead head;  ///< the final response's head once it is in

    std::string pending;    ///< body bytes received, not yet read
    size_t pendingOffset = 0;  ///< bytes of pending already read
    bool paused = false;    ///< the engine holds more data than pending

    bool done = false;
    CURLcode result = CURLE_OK;
    Clock::time_point lastProgress = Clock::now();

    size_t PendingSize() const { return pending.size() - pendingOffset; }

    ~HttpTransfer() {
        if (attached) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) Idle().Give(multi);
        curl_slist_free_all(headerList);
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<HttpTransfer*>(user);
        size_t n = size * count;
        self->lastProgress = Clock::now();
        self->head.AddLine(std::string_view(data, n));
        return n;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<HttpTransfer*>(user);
        size_t n = size * count;
        self->lastProgress = Clock::now();
        if (!self->head.Done()) return n;  // body of a redirect or interim response
        if (self->PendingSize() + n > kPendingLimit && self->PendingSize() > 0) {
            self->paused = true;
            return CURL_WRITEFUNC_PAUSE;  // the engine keeps these bytes and offers them again
        }
        if (self->pendingOffset == self->pending.size()) {
            self->pending.clear();
            self->pendingOffset = 0;
        }
        self->pending.append(data, n);
        return n;
    }
};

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
    }
    return "unknown";
}

bool HttpCheckPlatform() { return EngineReady(); }

std::unique_ptr<HttpSession> HttpSession::Open(std::string_view agent) {
    if (!EngineReady() || HoldsLineBreak(agent)) return nullptr;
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

std::unique_ptr<HttpConnection> HttpConnection::Connect(const HttpSession& session, std::string_view host,
                                                        uint16_t port) {
    if (host.empty() || port == 0) return nullptr;
    for (char c : host) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') return nullptr;
    }
    std::unique_ptr<HttpConnection> connection(new (std::nothrow) HttpConnection(session));
    if (!connection) return nullptr;
    connection->host_.assign(host);
    connection->port_ = port;
    return connection;
}

HttpRequest::HttpRequest(const HttpSession& session) : session_(session) {}

HttpRequest::~HttpRequest() = default;

std::unique_ptr<HttpRequest> HttpRequest::Open(const HttpConnection& connection, std::string_view verb,
                                               std::string_view path, bool secure) {
    if (verb != "GET" && verb != "HEAD") return nullptr;
    for (char c : path) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '#') return nullptr;
    }
    if (!path.empty() && path.front() != '/' && path.front() != '?') return nullptr;
    std::unique_ptr<HttpRequest> request(new (std::nothrow) HttpRequest(connection.Session()));
    if (!request) return nullptr;
    auto transfer = std::unique_ptr<HttpTransfer>(new (std::nothrow) HttpTransfer());
    if (!transfer) return nullptr;
    transfer->easy = curl_easy_init();
    transfer->multi = Idle().Take();
    if (!transfer->easy || !transfer->multi) return nullptr;

    std::string url = secure ? "https://" : "http://";
    url += connection.Host();
    url += ':';
    url += std::to_string(connection.Port());
    if (path.empty() || path.front() != '/') url += '/';
    url.append(path);

    const HttpSession& session = connection.Session();
    CURL* easy = transfer->easy;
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
              curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpTransfer::OnHeader) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get()) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpTransfer::OnBody) == CURLE_OK &&
              curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get()) == CURLE_OK;
    if (ok && verb == "HEAD") ok = curl_easy_setopt(easy, CURLOPT_NOBODY, 1L) == CURLE_OK;
    if (ok && !session.Agent().empty())
        ok = curl_easy_setopt(easy, CURLOPT_USERAGENT, session.Agent().c_str()) == CURLE_OK;
    if (!ok) return nullptr;
    request->transfer_ = std::move(transfer);
    return request;
}

bool HttpRequest::Fail(HttpError error) {
    error_ = error;
    return false;
}

bool HttpRequest::AddHeader(std::string_view name, std::string_view value) {
    if (sent_ || !IsToken(name) || HoldsLineBreak(value)) return Fail(HttpError::InvalidArgument);
    std::string line(name);
    // "Name:" with nothing after it would remove the header instead of sending it empty.
    if (value.empty()) {
        line += ';';
    } else {
        line += ": ";
        line.append(value);
    }
    curl_slist* list = curl_slist_append(transfer_->headerList, line.c_str());
    if (!list) return Fail(HttpError::NoMemory);
    transfer_->headerList = list;
    return true;
}

bool HttpRequest::AddHeaderLines(std::string_view lines) {
    if (sent_) return Fail(HttpError::InvalidArgument);
    std::vector<std::string> parsed;
    while (!lines.empty()) {
        size_t end = lines.find('\n');
        std::string_view line = lines.substr(0, end);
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

template <typename Ready>
bool HttpRequest::Pump(Ready ready) {
    HttpTransfer& t = *transfer_;
    while (!ready()) {
        if (cancelled_.load()) return Fail(HttpError::Cancelled);
        if (t.done) return true;
        int running = 0;
        if (curl_multi_perform(t.multi, &running) != CURLM_OK) return Fail(HttpError::Network);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(t.multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == t.easy) {
                t.done = true;
                t.result = message->data.result;
            }
        }
        if (ready() || t.done) break;
        if (cancelled_.load()) return Fail(HttpError::Cancelled);
        // Until the response starts, connecting and sending may use their budgets too.
        uint32_t budgetMs = session_.ReceiveTimeoutMs();
        if (!t.head.Done()) budgetMs += session_.ConnectTimeoutMs() + session_.SendTimeoutMs();
        auto deadline = t.lastProgress + std::chrono::milliseconds(budgetMs);
        auto now = Clock::now();
        if (now >= deadline) return Fail(HttpError::Timeout);
        auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        if (curl_multi_poll(t.multi, nullptr, 0, static_cast<int>(std::min<long long>(waitMs, 1000)), nullptr) !=
            CURLM_OK)
            return Fail(HttpError::Network);
    }
    return true;
}

bool HttpRequest::Send(std::string_view extraHeaders) {
    if (sent_) return Fail(HttpError::InvalidArgument);
    if (!extraHeaders.empty() && !AddHeaderLines(extraHeaders)) return false;
    HttpTransfer& t = *transfer_;
    if (curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.headerList) != CURLE_OK) return Fail(HttpError::NoMemory);
    if (curl_multi_add_handle(t.multi, t.easy) != CURLM_OK) return Fail(HttpError::NoMemory);
    t.attached = true;
    sent_ = true;
    t.lastProgress = Clock::now();
    if (cancelled_.load()) return Fail(HttpError::Cancelled);
    return true;
}

bool HttpRequest::ReceiveResponse() {
    if (!sent_) return Fail(HttpError::InvalidArgument);
    HttpTransfer& t = *transfer_;
    if (!Pump([&] { return t.head.Done(); })) return false;
    if (!t.head.Done()) return Fail(t.result == CURLE_OK ? HttpError::Network : Translate(t.result));
    statusCode_ = t.head.Status();
    rawHeaders_ = t.head.RawText();
    return true;
}

bool HttpRequest::QueryDataAvailable(uint32_t* bytes) {
    if (!bytes) return Fail(HttpError::InvalidArgument);
    *bytes = 0;
    if (!sent_ || !transfer_->head.Done()) return Fail(HttpError::InvalidArgument);
    HttpTransfer& t = *transfer_;
    if (t.PendingSize() == 0 && t.paused) {
        t.paused = false;
        curl_easy_pause(t.easy, CURLPAUSE_CONT);  // may deliver the held bytes at once
    }
    if (!Pump([&] { return t.PendingSize() > 0; })) return false;
    if (t.PendingSize() == 0) {
        if (t.result != CURLE_OK) return Fail(Translate(t.result));
        return true;  // end of body
    }
    *bytes = static_cast<uint32_t>(std::min<size_t>(t.PendingSize(), UINT32_MAX));
    return true;
}

bool HttpRequest::ReadData(void* buffer, uint32_t count, uint32_t* bytesRead) {
    if (!bytesRead || (!buffer && count)) return Fail(HttpError::InvalidArgument);
    *bytesRead = 0;
    uint32_t available = 0;
    if (!QueryDataAvailable(&available)) return false;
    HttpTransfer& t = *transfer_;
    uint32_t n = std::min(count, available);
    if (n) std::memcpy(buffer, t.pending.data() + t.pendingOffset, n);
    t.pendingOffset += n;
    *bytesRead = n;
    return true;
}

void HttpRequest::Cancel() {
    cancelled_.store(true);
    // Thread-safe: wakes a pull loop blocked in the poll.
    if (transfer_ && transfer_->multi) curl_multi_wakeup(transfer_->multi);
}
