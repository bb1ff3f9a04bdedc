#include "platform/http/HttpClient.h"

#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>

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

constexpr long kMaxRedirects = 10;

// Input waiting on an idle connection: bytes a server sent beyond the end of
// its last response (or its close). Such a connection is never used again.
bool HasInputWaiting(int socket) {
    pollfd p{socket, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// The local end of a socket, to tell whether a descriptor number still names
// the same connection later.
struct SocketName {
    sockaddr_storage address{};
    socklen_t length = 0;
    bool Read(int socket) {
        length = sizeof address;
        return getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    }
    bool operator==(const SocketName& other) const {
        return length == other.length && std::memcmp(&address, &other.address, length) == 0;
    }
};

// Engine handles between requests. Each keeps the connections of the
// responses it read to the end (and the names it resolved), so a request that
// takes the handle the last one gave back goes out on the connection that
// last response came in on: no new handshake, TCP already up to speed. The
// engine picks a cached connection only for the same scheme, host, port and
// proxy. A handle serves one request, on one thread, at a time; the lock
// hands it from one thread to the next.
//
// A handle whose last connection has input waiting, when it is given back or
// when it is taken again, is closed instead: the engine would read those
// bytes as the start of the next response.
class IdleHandles {
public:
    CURLM* Take() {
        Idle idle;
        {
            std::lock_guard lock(lock_);
            if (count_ > 0) idle = idle_[--count_];  // the latest: most likely the same server
        }
        if (idle.multi && idle.socket >= 0) {
            SocketName now;
            if (now.Read(idle.socket) && now == idle.name && HasInputWaiting(idle.socket)) {
                curl_multi_cleanup(idle.multi);
                idle.multi = nullptr;
            }
        }
        return idle.multi ? idle.multi : curl_multi_init();
    }
    // socket: the connection the handle's last response came in on, or -1.
    void Give(CURLM* multi, int socket) {
        Idle idle{multi, socket, {}};
        if (socket >= 0 && (!idle.name.Read(socket) || HasInputWaiting(socket))) {
            curl_multi_cleanup(multi);  // closes its connections
            return;
        }
        {
            std::lock_guard lock(lock_);
            if (count_ < idle_.size()) {
                idle_[count_++] = idle;
                return;
            }
        }
        curl_multi_cleanup(multi);
    }

private:
    struct Idle {
        CURLM* multi = nullptr;
        int socket = -1;
        SocketName name;
    };
    std::mutex lock_;
    std::array<Idle, 4> idle_{};
    size_t count_ = 0;
};

// Never destroyed: requests may still end while the process exits.
IdleHandles& Idle() {
    static auto* idle = new IdleHandles();
    return *idle;
}

std::thread::id engineThread;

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

// Body bytes over the last window, counted in slices, to tell a server that
// has fallen below a minimum pace. The sum covers the current slice and the
// kSlices before it: a little more than the window, never less.
class PaceWindow {
public:
    void Start(Clock::time_point now, uint32_t windowMs) {
        start_ = now;
        windowMs_ = windowMs;
        sliceMs_ = std::max<uint32_t>(1, windowMs / kSlices);
        counts_.fill(0);
        slice_ = 0;
    }
    void Add(uint64_t bytes, Clock::time_point now) {
        Advance(now);
        counts_[slice_ % counts_.size()] += bytes;
    }
    // True once a whole window has passed since Start and the last window
    // brought fewer than need bytes.
    bool Short(Clock::time_point now, uint64_t need) {
        if (windowMs_ == 0 || now - start_ < std::chrono::milliseconds(windowMs_)) return false;
        Advance(now);
        uint64_t sum = 0;
        for (uint64_t c : counts_) sum += c;
        return sum < need;
    }

private:
    static constexpr size_t kSlices = 8;
    void Advance(Clock::time_point now) {
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
        uint64_t slice = static_cast<uint64_t>(std::max<int64_t>(elapsed, 0)) / sliceMs_;
        // Slices passed over since the last count are empty.
        for (uint64_t s = slice_ + 1; s <= slice && s <= slice_ + counts_.size(); ++s) counts_[s % counts_.size()] = 0;
        if (slice > slice_) slice_ = slice;
    }
    Clock::time_point start_{};
    uint32_t windowMs_ = 0;
    uint32_t sliceMs_ = 1;
    uint64_t slice_ = 0;
    std::array<uint64_t, kSlices + 1> counts_{};
};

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

    HttpBodySink* sink = nullptr;  ///< set while ReceiveBody runs
    bool paused = false;     ///< the engine reads nothing more until Unpause
    bool held = false;       ///< the sink asked to hold during this ReceiveBody
    bool unpausing = false;  ///< inside curl_easy_pause(CONT): what arrives was kept back
    uint64_t redelivered = 0;
    PaceWindow pace;

    bool done = false;
    CURLcode result = CURLE_OK;
    Clock::time_point lastProgress = Clock::now();

    ~HttpTransfer() {
        // The connection the response came in on, when the engine keeps it.
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (easy && done && result == CURLE_OK &&
            curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK)
            socket = CURL_SOCKET_BAD;
        if (attached) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) Idle().Give(multi, socket == CURL_SOCKET_BAD ? -1 : static_cast<int>(socket));
        curl_slist_free_all(headerList);
    }

    void Pause() {
        if (paused) return;
        paused = true;
        curl_easy_pause(easy, CURLPAUSE_RECV);
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<HttpTransfer*>(user);
        size_t n = size * count;
        self->lastProgress = Clock::now();
        bool wasDone = self->head.Done();
        self->head.AddLine(std::string_view(data, n));
        if (!wasDone && self->head.Done()) {
            // The body waits for a sink: what came with the headers is kept
            // back by the engine and handed over by the first ReceiveBody.
            self->Pause();
        }
        return n;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<HttpTransfer*>(user);
        size_t n = size * count;
        auto now = Clock::now();
        self->lastProgress = now;
        if (!self->head.Done()) return n;  // body of a redirect or interim response
        if (!self->sink) {
            // Cannot happen while paused; should it, the engine keeps the bytes.
            self->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (self->unpausing) self->redelivered += n;
        self->pace.Add(n, now);
        if (!self->sink->Take(reinterpret_cast<const uint8_t*>(data), n)) {
            // The rest of this network read still comes (the sink has room
            // for it); the engine reads no further.
            self->held = true;
            self->Pause();
        }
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

std::thread::id HttpEngineSetUpThread() {
    EngineReady();
    return engineThread;
}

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

void HttpSession::SetMinimumRate(uint32_t bytesPerSecond, uint32_t windowMs) {
    minimumRate_ = windowMs ? bytesPerSecond : 0;
    minimumRateWindowMs_ = bytesPerSecond ? windowMs : 0;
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
              curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(kMaxReceiveBuffer)) == CURLE_OK &&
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

bool HttpRequest::SetReceiveBuffer(uint32_t bytes) {
    if (sent_ || bytes < kMinReceiveBuffer || bytes > kMaxReceiveBuffer) return Fail(HttpError::InvalidArgument);
    if (curl_easy_setopt(transfer_->easy, CURLOPT_BUFFERSIZE, static_cast<long>(bytes)) != CURLE_OK)
        return Fail(HttpError::InvalidArgument);
    receiveBuffer_ = bytes;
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
        // A body that trickles in slower than the minimum counts as stalled.
        if (t.sink && t.pace.Short(now, uint64_t{session_.MinimumRate()} * session_.MinimumRateWindowMs() / 1000))
            return Fail(HttpError::Timeout);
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

void HttpRequest::Unpause() {
    HttpTransfer& t = *transfer_;
    if (!t.paused) return;
    t.paused = false;
    t.unpausing = true;
    curl_easy_pause(t.easy, CURLPAUSE_CONT);  // may hand over what it kept back, at once
    t.unpausing = false;
}

bool HttpRequest::ReceiveBody(HttpBodySink& sink, bool* ended) {
    if (!ended) return Fail(HttpError::InvalidArgument);
    *ended = false;
    if (!sent_ || !transfer_->head.Done()) return Fail(HttpError::InvalidArgument);
    HttpTransfer& t = *transfer_;
    // The time the sink held the transfer is not the server's: timeouts and
    // the pace count from here.
    auto now = Clock::now();
    t.lastProgress = now;
    t.pace.Start(now, session_.MinimumRateWindowMs());
    t.held = false;
    t.sink = &sink;
    Unpause();
    bool ok = t.held || Pump([&] { return t.held; });
    t.sink = nullptr;
    if (!ok) return false;
    if (t.held) return true;
    if (t.result != CURLE_OK) return Fail(Translate(t.result));
    *ended = true;
    return true;
}

uint64_t HttpRequest::RedeliveredBytes() const { return transfer_ ? transfer_->redelivered : 0; }

void HttpRequest::Cancel() {
    cancelled_.store(true);
    // Thread-safe: wakes a pull loop blocked in the poll.
    if (transfer_ && transfer_->multi) curl_multi_wakeup(transfer_->multi);
}
