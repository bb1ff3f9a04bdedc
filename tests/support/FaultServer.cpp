#include "tests/support/FaultServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "tests/support/LoopbackEnv.h"

namespace {

// Safety net for the waits of a test, so that a fault shows as a failure, not a hang.
constexpr auto kAwaitLimit = std::chrono::seconds(30);

// Changes case but not length, so an offset found in the lowered copy also fits the original text.
// The cast keeps bytes above 127 from reaching tolower as negative values, which it does not
// accept.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Value of the request header name (lower case, with ": "), "" when absent.
std::string RequestHeader(const std::string& head, const std::string& name) {
    std::string lower = Lower(head);
    // The leading line break ties the match to the start of a header line, so neither the request
    // line nor the middle of a value can match.
    size_t at = lower.find("\r\n" + name);
    if (at == std::string::npos) return "";
    at += 2 + name.size();
    size_t end = head.find("\r\n", at);
    // The value is cut from head, not from the lowered copy, because validators are compared with
    // their case. The last header has no line break after it, as ServeOne cuts the head at the
    // blank line; its value then runs to the end.
    return head.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Start offset of "Range: bytes=N-", or -1 when there is none.
int64_t RangeStart(const std::string& head) {
    std::string lower = Lower(head);
    size_t at = lower.find("\r\nrange: bytes=");
    if (at == std::string::npos) return -1;
    at += std::strlen("\r\nrange: bytes=");
    int64_t value = 0;
    bool any = false;
    while (at < lower.size() && std::isdigit(static_cast<unsigned char>(lower[at]))) {
        value = value * 10 + (lower[at++] - '0');
        any = true;
    }
    // "bytes=100-199" gives 100, the end being ignored; "bytes=-500" has no digit after the equals
    // sign and counts as no range at all.
    return any ? value : -1;
}

// The phrase goes into the status line and is also the text body of answers other than 200 and
// 206.
const char* Reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 206: return "Partial Content";
        case 302: return "Found";
        case 404: return "Not Found";
        case 416: return "Range Not Satisfiable";
        default: return "Status";
    }
}

}  // namespace

FaultServer::FaultServer() = default;

FaultServer::~FaultServer() { Stop(); }

// Binds with port 0, so the system picks a free port, and getsockname then writes the chosen one
// back into addr. On failure listenFd_ is -1 again, which makes a later Stop return at once.
bool FaultServer::Start() {
    KeepLoopbackOffProxies();
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listenFd_ < 0) return false;
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 16) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

// The order matters: the flag first, then the sockets and the condition variable to wake blocked
// threads, then the accept thread, so that no connection is added while the rest are joined.
// stopping_ is not reset, so an object serves for one Start and Stop; a second Stop returns early.
void FaultServer::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || listenFd_ < 0) return;
        stopping_ = true;
        // Makes a blocked recv or send return. It runs under the lock because Serve closes its
        // socket under the same lock, so a number in openFds_ still belongs to its connection.
        for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    shutdown(listenFd_, SHUT_RDWR);
    if (acceptThread_.joinable()) acceptThread_.join();
    close(listenFd_);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // The threads are moved out and joined without the lock, since Serve needs mutex_ to
        // finish.
        threads.swap(connections_);
    }
    for (std::thread& t : threads) t.join();
}

// Replaces the whole route, used-up drop and stall offsets included. A response already under way
// keeps the copy it took.
void FaultServer::Set(const std::string& path, FaultRoute route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
}

void FaultServer::Release() {
    {
        std::lock_guard lock(mutex_);
        // A count rather than a flag: Hold remembers the value it started with, so one call frees
        // the stalls waiting now, and a stall that begins later waits for the next call.
        ++releases_;
    }
    changed_.notify_all();
}

std::string FaultServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int FaultServer::RequestCount(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(path);
    return it == requests_.end() ? 0 : static_cast<int>(it->second.size());
}

int FaultServer::Connections() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

std::vector<std::string> FaultServer::Requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(path);
    return it == requests_.end() ? std::vector<std::string>() : it->second;
}

// A request counts as soon as its head is read, before its answer is sent. The count is checked
// again after the wait, so a timeout gives false while a stop that comes after the n-th request
// still gives true.
bool FaultServer::AwaitRequests(const std::string& path, int n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kAwaitLimit, [&] { return stopping_ || static_cast<int>(requests_[path].size()) >= n; });
    return static_cast<int>(requests_[path].size()) >= n;
}

void FaultServer::AcceptLoop() {
    for (;;) {
        int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;  // shut down
        }
        // The check of stopping_ and the entry into openFds_ share one lock: either Stop finds the
        // socket in the list and shuts it down, or this loop sees the flag and closes it.
        std::lock_guard lock(mutex_);
        if (stopping_) {
            close(fd);
            return;
        }
        openFds_.push_back(fd);
        ++accepted_;
        connections_.emplace_back([this, fd] { Serve(fd); });
    }
}

bool FaultServer::SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // client that has hung up into an error instead of a SIGPIPE that would end the test
        // process.
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool FaultServer::Hold(int fd, const std::string& path, int64_t* stallAt, bool forever) {
    std::unique_lock lock(mutex_);
    // Read under the same lock that raises stalls_, so a Release called after AwaitStalls has
    // returned is sure to end this stall.
    const uint64_t generation = releases_;
    ++stalls_[path];
    changed_.notify_all();
    while (!stopping_ && (forever || releases_ == generation)) {
        // Watch the socket in slices so that a client hanging up ends the hold.
        changed_.wait_for(lock, std::chrono::milliseconds(20));
        pollfd p{fd, POLLRDHUP, 0};
        // POLLIN is not asked for, so further data from the client does not end the hold; only its
        // hanging up or an error does.
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
    }
    *stallAt = -1;
    // Clearing stallAt above keeps the send loop from stopping at the same offset again. After a
    // stall before the headers it also cancels the route's body stall for this response.
    return !stopping_;
}

bool FaultServer::AwaitStalls(const std::string& path, int n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kAwaitLimit, [&] { return stopping_ || stalls_[path] >= n; });
    return stalls_[path] >= n;
}

// Two places raise this count: Serve when a connection closes, and ServeOne when a kept-alive
// response is complete.
bool FaultServer::AwaitFinished(const std::string& path, int n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kAwaitLimit, [&] { return stopping_ || finished_[path] >= n; });
    return finished_[path] >= n;
}

// path is empty when the last ServeOne got no further request, so an idle kept-alive connection
// that ends is counted under "" and not once more for its last path.
void FaultServer::Serve(int fd) {
    std::string pending;
    std::string path;
    while (ServeOne(fd, &pending, &path)) {
    }
    shutdown(fd, SHUT_WR);
    {
        std::lock_guard lock(mutex_);
        // Removal and close happen under one lock, so Stop cannot shut down a descriptor number
        // that has already been given to another socket.
        openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
        close(fd);
        ++finished_[path];
    }
    changed_.notify_all();
}

bool FaultServer::ServeOne(int fd, std::string* pending, std::string* pathOut) {
    std::string head = std::move(*pending);
    pending->clear();
    pathOut->clear();  // set once a request has come
    char buffer[4096];
    // Skipped when pending already holds a whole head, as with a client that sends its requests
    // back to back. The size limit ends the reading of a head that has no blank line.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
        // Not HTTP (e.g. a TLS hello): answer in plain text and hang up.
        if (!std::isupper(static_cast<unsigned char>(head[0]))) {
            SendAll(fd, "HTTP/1.1 400 Bad Request\r\n\r\n", 28);
            break;
        }
    }
    size_t headEnd = head.find("\r\n\r\n");
    FaultRoute route;
    bool known = false;
    std::string path;
    if (headEnd != std::string::npos) {
        *pending = head.substr(headEnd + 4);  // the next request, if the client sent it already
        head.resize(headEnd);
        size_t sp1 = head.find(' ');
        size_t sp2 = head.find(' ', sp1 + 1);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving the two characters "/a". A query
        // string stays part of the path, so routes and counts must be looked up with it.
        if (sp1 != std::string::npos && sp2 != std::string::npos) path = head.substr(sp1 + 1, sp2 - sp1 - 1);
        // One lock covers the count, the route copy and the use of one-time offsets, so two
        // requests at once cannot both take the same drop.
        std::lock_guard lock(mutex_);
        requests_[path].push_back(head);
        auto it = routes_.find(path);
        if (it != routes_.end()) {
            known = true;
            route = it->second;
            // Each drop offset is used once: the first request that would cross it.
            int64_t start = std::max<int64_t>(RangeStart(head), 0);
            auto& drops = it->second.dropAt;
            // Takes the first match in list order. With drops at 1000 and 5000, a request from 0
            // is cut at 1000; the one resuming at 1000 does not cross that offset and takes 5000.
            auto drop = std::find_if(drops.begin(), drops.end(), [&](int64_t at) { return at > start; });
            route.dropAt.clear();
            // This request is already in the count, so with dropAfterRequests at 2 the third one
            // is the first that may drop.
            bool mayDrop = static_cast<int>(requests_[path].size()) > route.dropAfterRequests;
            if (mayDrop && drop != drops.end()) {
                route.dropAt.push_back(*drop);
                drops.erase(drop);
            }
            // Counts from the start of the range: 500 bytes for a request from 1000 means offset
            // 1500. A one-time drop stands before it in the list, and the send loop looks only at
            // the front.
            if (route.dropEachAfter >= 0) route.dropAt.push_back(start + route.dropEachAfter);
            // Likewise each stall-once offset, for the first request that would cross it.
            auto& stalls = it->second.stallOnceAt;
            auto stall = std::find_if(stalls.begin(), stalls.end(), [&](int64_t at) { return at > start; });
            if (stall != stalls.end()) {
                route.stallAt = *stall;
                route.stallForever = true;
                stalls.erase(stall);
            }
            if (route.changeAfterRequests > 0 && static_cast<int>(requests_[path].size()) > route.changeAfterRequests) {
                route.body = route.changedBody;
                route.etag = route.changedEtag;
            }
        }
    }
    changed_.notify_all();
    if (headEnd == std::string::npos) return false;
    *pathOut = path;

    bool alive = true;
    bool complete = false;  // the whole body went out
    if (known && route.stallBeforeHeaders) alive = Hold(fd, path, &route.stallAt, route.stallForever);
    if (alive && known && !route.rawResponse.empty()) {
        SendAll(fd, route.rawResponse.data(), route.rawResponse.size());
        // Ends the connection after the raw bytes, whatever keepAlive says.
        alive = false;
    } else if (alive) {
        std::string response;
        std::string body;
        int64_t bodyStart = 0;  // resource offset of body[0]
        int status = known ? route.status : 404;
        std::string extra;
        if (known && !route.redirectTo.empty()) {
            status = 302;
            extra += "Location: " + route.redirectTo + "\r\n";
        }
        if (status == 200) {
            int64_t range = route.honourRange ? RangeStart(head) : -1;
            // If-Range naming another validator than the current one: the whole body.
            std::string ifRange = RequestHeader(head, "if-range: ");
            std::string validator = route.etag.empty() ? route.lastModified : route.etag;
            // The validator is the ETag, or Last-Modified for a route without one. A mismatch
            // means the client holds part of another body, so it gets the whole of this one.
            if (route.honourIfRange && !ifRange.empty() && ifRange != validator) range = -1;
            int64_t size = static_cast<int64_t>(route.body.size());
            if (range >= size && size > 0) {
                status = 416;
                extra += "Content-Range: bytes */" + std::to_string(size) + "\r\n";
            } else if (range >= 0) {
                status = 206;
                // The skew moves header and body together: a range from 100 with a skew of 10 is
                // announced and sent from 110.
                bodyStart = std::min(range + route.rangeSkew, size);
                extra += "Content-Range: bytes " + std::to_string(bodyStart) + "-" + std::to_string(size - 1) + "/" +
                         std::to_string(size) + "\r\n";
            }
            if (status != 416) body = route.body.substr(static_cast<size_t>(bodyStart));
        }
        if (status != 200 && status != 206) body = std::string(Reason(status)) + "\n";
        response = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
        response += "Content-Type: " + (known ? route.contentType : std::string("text/plain")) + "\r\n";
        if (known && !route.etag.empty()) response += "ETag: " + route.etag + "\r\n";
        if (known && !route.lastModified.empty()) response += "Last-Modified: " + route.lastModified + "\r\n";
        if (known && route.headerPadding > 0) response += "X-Padding: " + std::string(route.headerPadding, 'p') + "\r\n";
        if (!(known && route.keepAlive)) response += "Connection: close\r\n";
        response += extra;
        bool chunked = known && route.chunked && (status == 200 || status == 206);
        if (chunked)
            response += route.chunkedHeaderName + ": chunked\r\n";
        else if (!(known && route.noContentLength))
            response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        response += "\r\n";
        alive = SendAll(fd, response.data(), response.size());

        // Body, piece by piece, honouring drop, stall and trickle.
        size_t sent = 0;
        while (alive && sent < body.size()) {
            int64_t at = bodyStart + static_cast<int64_t>(sent);
            bool trickling = route.trickleBytes && at >= route.trickleFrom;
            size_t n = std::min<size_t>(trickling ? route.trickleBytes : 64 * 1024, body.size() - sent);
            // limit is the nearest offset where something must happen, and a piece is cut to end
            // exactly there. With stallAt at 70000 the pieces are 65536 and 4464 bytes, then the
            // stall begins.
            int64_t limit = INT64_MAX;
            if (!route.dropAt.empty()) limit = std::min(limit, route.dropAt.front());
            if (route.stallAt >= 0) limit = std::min(limit, route.stallAt);
            if (!trickling && route.trickleBytes) limit = std::min(limit, route.trickleFrom);
            if (at >= limit) {
                // The stall is tested before the drop, so when both share an offset the response
                // holds first and closes once released. A range that starts beyond stallAt stalls
                // before its first body byte.
                if (route.stallAt >= 0 && at >= route.stallAt) {
                    alive = Hold(fd, path, &route.stallAt, route.stallForever);
                    continue;
                }
                if (!route.dropAt.empty() && at >= route.dropAt.front()) break;  // drop: close without the rest
            }
            if (at < limit) n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), limit - at));
            if (chunked) {
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", n);
                alive = SendAll(fd, size, std::strlen(size));
            }
            alive = alive && SendAll(fd, body.data() + sent, n);
            if (chunked) alive = alive && SendAll(fd, "\r\n", 2);
            sent += n;
            if (trickling && route.trickleDelayMs > 0 && sent < body.size()) {
                std::unique_lock lock(mutex_);
                // Waiting on changed_ instead of sleeping lets Stop cut the pause short.
                changed_.wait_for(lock, std::chrono::milliseconds(route.trickleDelayMs), [&] { return stopping_; });
                alive = alive && !stopping_;
            }
        }
        complete = alive && sent == body.size();
        // The closing chunk is sent only after a whole body, so a client can tell a dropped
        // chunked response from a finished one.
        if (complete && chunked) SendAll(fd, "0\r\n\r\n", 5);
        if (complete && known && !route.excess.empty()) alive = SendAll(fd, route.excess.data(), route.excess.size());
    }
    if (!(alive && complete && known && route.keepAlive)) return false;
    // The response is over; the connection waits for the next request.
    {
        std::lock_guard lock(mutex_);
        ++finished_[path];
        if (stopping_) return false;
    }
    // This response has just been counted, so the path is cleared to keep Serve from counting it
    // again when the connection ends.
    pathOut->clear();
    changed_.notify_all();
    return true;
}
