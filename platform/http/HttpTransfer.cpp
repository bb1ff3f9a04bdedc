#include "platform/http/HttpTransfer.h"

#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace http_internal {

void PaceWindow::Start(Clock::time_point now, uint32_t windowMs) {
    start_ = now;
    windowMs_ = windowMs;
    sliceMs_ = std::max<uint32_t>(1, windowMs / kSlices);
    counts_.fill(0);
    slice_ = 0;
}

void PaceWindow::Add(uint64_t bytes, Clock::time_point now) {
    Advance(now);
    counts_[slice_ % counts_.size()] += bytes;
}

bool PaceWindow::Short(Clock::time_point now, uint64_t need) {
    if (windowMs_ == 0 || now - start_ < std::chrono::milliseconds(windowMs_)) return false;
    Advance(now);
    uint64_t sum = 0;
    for (uint64_t c : counts_) sum += c;
    return sum < need;
}

void PaceWindow::Advance(Clock::time_point now) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
    uint64_t slice = static_cast<uint64_t>(std::max<int64_t>(elapsed, 0)) / sliceMs_;
    // Slices passed over since the last count are empty.
    for (uint64_t s = slice_ + 1; s <= slice && s <= slice_ + counts_.size(); ++s)
        counts_[s % counts_.size()] = 0;
    if (slice > slice_) slice_ = slice;
}

bool ReadIdleSocket(int fd, IdleSocket* out) {
    out->fd = fd;
    out->length = sizeof out->name;
    return fd >= 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&out->name), &out->length) == 0;
}

bool StillSame(const IdleSocket& socket) {
    IdleSocket now;
    return ReadIdleSocket(socket.fd, &now) && now.length == socket.length &&
           std::memcmp(&now.name, &socket.name, socket.length) == 0;
}

int LocalPort(const IdleSocket& socket) {
    if (socket.name.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(socket.name).sin_port);
    if (socket.name.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(socket.name).sin6_port);
    return 0;
}

void ShutDownIfInputWaiting(const IdleSocket& socket) {
    if (!StillSame(socket)) return;  // the engine closed it; the number may name another one now
    pollfd p{socket.fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
    // Shut, then emptied: the engine's next look finds the end of the
    // stream, not the bytes, and closes the connection itself.
    shutdown(socket.fd, SHUT_RDWR);
    char scratch[4096];
    for (int i = 0; i < 256 && recv(socket.fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
    }
}

namespace {

class IdleMultis {
public:
    IdleMulti Take() {
        IdleMulti idle;
        {
            std::lock_guard lock(lock_);
            if (!idle_.empty()) {  // the latest: most likely the same server
                idle = std::move(idle_.back());
                idle_.pop_back();
            }
        }
        for (const IdleSocket& s : idle.sockets) ShutDownIfInputWaiting(s);
        if (!idle.multi) idle.multi = curl_multi_init();
        return idle;
    }
    void Give(IdleMulti idle) {
        if (!idle.multi) return;
        for (const IdleSocket& s : idle.sockets) ShutDownIfInputWaiting(s);
        {
            std::lock_guard lock(lock_);
            if (idle_.size() < kKept) {
                idle_.push_back(std::move(idle));
                return;
            }
        }
        curl_multi_cleanup(idle.multi);  // closes its connections
    }

private:
    static constexpr size_t kKept = 4;
    std::mutex lock_;  ///< leaf
    std::vector<IdleMulti> idle_;
};

// Never destroyed: requests may still end while the process exits.
IdleMultis& Idle() {
    static auto* idle = new IdleMultis();
    return *idle;
}

}  // namespace

IdleMulti TakeIdleMulti() {
    return Idle().Take();
}
void GiveIdleMulti(IdleMulti idle) {
    Idle().Give(std::move(idle));
}

HttpError Translate(CURLcode code) {
    switch (code) {
        case CURLE_OK:
            return HttpError::None;
        case CURLE_OPERATION_TIMEDOUT:
            return HttpError::Timeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return HttpError::Connect;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_URL_MALFORMAT:
            return HttpError::Refused;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return HttpError::Tls;
        case CURLE_WEIRD_SERVER_REPLY:
            return HttpError::BadResponse;
        case CURLE_OUT_OF_MEMORY:
            return HttpError::NoMemory;
        default:
            return HttpError::Network;
    }
}

Transfer::~Transfer() {
    int socket = KeptSocket();  // asked while the easy handle still knows its multi's connections
    if (attached) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi && ownsMulti) {
        IdleMulti idle{multi, {}};
        IdleSocket s;
        if (ReadIdleSocket(socket, &s)) idle.sockets.push_back(s);
        GiveIdleMulti(std::move(idle));
    }
    curl_slist_free_all(headerList);
}

int Transfer::KeptSocket() const {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (!easy || !done || result != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK)
        return -1;
    return socket == CURL_SOCKET_BAD ? -1 : static_cast<int>(socket);
}

void Transfer::Pause() {
    if (paused) return;
    paused = true;
    curl_easy_pause(easy, CURLPAUSE_RECV);
}

void Transfer::Unpause() {
    if (!paused) return;
    paused = false;
    unpausing = true;
    curl_easy_pause(easy, CURLPAUSE_CONT);  // may hand over what it kept back, at once
    unpausing = false;
}

HttpError Transfer::Error() const {
    if (refused) return HttpError::None;
    HttpError error = Translate(result);
    long code = 0;
    if (easy) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    // The engine takes an answer without a status line for HTTP/0.9, which it
    // refuses as an unsupported protocol, the error a refused redirect gives
    // too: only a redirect has a response code by then.
    if (result == CURLE_UNSUPPORTED_PROTOCOL && code == 0 && !head.Done())
        return HttpError::BadResponse;
    // The engine refuses a head larger than it takes (a line or the whole
    // head) as out of memory, without a word: before the head is complete
    // that is the one thing it can mean in practice.
    if (result == CURLE_OUT_OF_MEMORY && !head.Done()) return HttpError::HeaderTooLarge;
    return error;
}

Clock::time_point Transfer::Deadline(const HttpSession& session) const {
    // Until the response starts, connecting and sending may use their budgets too.
    uint32_t budgetMs = session.ReceiveTimeoutMs();
    if (!head.Done()) budgetMs += session.ConnectTimeoutMs() + session.SendTimeoutMs();
    return lastProgress + std::chrono::milliseconds(budgetMs);
}

HttpError Transfer::Overdue(const HttpSession& session, Clock::time_point now) const {
    if (done || paused) return HttpError::None;
    if (now >= Deadline(session)) return HttpError::Timeout;
    // A body that trickles in slower than the minimum counts as stalled.
    bool receiving = events ? head.Done() : sink != nullptr;
    if (receiving &&
        const_cast<PaceWindow&>(pace).Short(
            now, uint64_t{session.MinimumRate()} * session.MinimumRateWindowMs() / 1000))
        return HttpError::Timeout;
    return HttpError::None;
}

size_t Transfer::OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    size_t n = size * count;
    auto now = Clock::now();
    self->lastProgress = now;
    bool wasDone = self->head.Done();
    self->head.AddLine(std::string_view(data, n));
    if (wasDone || !self->head.Done()) return n;
    if (self->events) {
        self->owner->TakeHead();
        self->pace.Start(now, self->owner->Session().MinimumRateWindowMs());
        if (!self->events->OnResponse(*self->owner)) {
            self->refused = true;
            return 0;  // ends the transfer: the body is not wanted
        }
        return n;
    }
    // Blocking form: the body waits for a sink. What came with the headers
    // is kept back by the engine and handed over by the first ReceiveBody.
    self->Pause();
    return n;
}

int Transfer::OnRequestReady(void* user, char*, char*, int, int localPort) {
    static_cast<Transfer*>(user)->localPort = localPort;
    return CURL_PREREQFUNC_OK;
}

size_t Transfer::OnBody(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    size_t n = size * count;
    auto now = Clock::now();
    self->lastProgress = now;
    if (!self->head.Done()) return n;  // body of a redirect or interim response
    HttpBodySink* sink = self->events ? self->events : self->sink;
    if (!sink) {
        // Cannot happen while paused; should it, the engine keeps the bytes.
        self->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (self->unpausing) self->redelivered += n;
    self->pace.Add(n, now);
    if (!sink->Take(reinterpret_cast<const uint8_t*>(data), n)) {
        // The rest of this network read still comes (the sink has room for
        // it); the engine reads no further.
        self->held = true;
        self->Pause();
    }
    return n;
}

}  // namespace http_internal
