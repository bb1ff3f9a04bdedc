/*
 * Serves the files below a root directory over loopback HTTP and guards them with tokens that age,
 * as a streaming host with expiring addresses does. AcceptLoop gives each connection a thread in
 * Serve, which answers one request and closes. Serve settles status and body under mutex_, where
 * TokenGood checks the query and RewritePlaylist puts new tokens on a playlist's addresses, and
 * then sends without the lock. A token is the time of its issue on the server's own clock, which
 * starts at zero in Start, so addresses must be made after that call.
 */
#include "tests/support/HlsTokenServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/LoopbackEnv.h"

namespace {

// The steady clock is not moved by changes to the system time, so the age of a token grows evenly.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool ReadWholeFile(const std::string& path, std::string* out) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream text;
    text << file.rdbuf();
    *out = text.str();
    return true;
}

bool EndsWith(const std::string& text, const std::string& end) {
    // The size test comes first because the subtraction after it would wrap around for a text
    // shorter than the ending.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "bytes=a-b" or "bytes=a-" of the request head; false when there is none.
bool RangeOf(const std::string& head, int64_t* first, int64_t* last) {
    // Lowered only to find the header; the numbers are read from head at the same offset.
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    size_t at = lower.find("\r\nrange: bytes=");
    if (at == std::string::npos) return false;
    at += std::strlen("\r\nrange: bytes=");
    char* end = nullptr;
    *first = std::strtoll(head.c_str() + at, &end, 10);
    *last = -1;
    if (end && *end == '-' && std::isdigit(static_cast<unsigned char>(end[1])))
        *last = std::strtoll(end + 1, nullptr, 10);
    // "bytes=100-199" gives 100 and 199, while "bytes=100-" leaves last at -1, which Serve turns
    // into the end of the file.
    return true;
}

const char* ReasonOf(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        default:
            return "Status";
    }
}

}  // namespace

HlsTokenServer::HlsTokenServer(std::string root) : root_(std::move(root)) {}

HlsTokenServer::~HlsTokenServer() {
    Stop();
}

int64_t HlsTokenServer::NowMs() const {
    return SteadyMs() - startMs_;
}

bool HlsTokenServer::Start() {
    KeepLoopbackOffProxies();
    // Set before the accept thread starts, so each request sees the clock running.
    startMs_ = SteadyMs();
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listenFd_ < 0) return false;
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 64) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

// Sets the flag and shuts the sockets down first, so that threads blocked in recv, send or a paced
// wait return. The accept thread is joined next, after which connections_ grows no more, and the
// rest are joined without the lock because Serve takes it on its way out.
void HlsTokenServer::Stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || listenFd_ < 0) return;
        stopping_ = true;
        for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    shutdown(listenFd_, SHUT_RDWR);
    if (acceptThread_.joinable()) acceptThread_.join();
    close(listenFd_);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(connections_);
    }
    for (std::thread& t : threads) t.join();
}

std::string HlsTokenServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string HlsTokenServer::FreshPlaylistUrl(const std::string& path) const {
    return Url(path) + "?t=" + std::to_string(NowMs());
}

// Shortens a playlist to its first segments, but only in copies numbered above after: with 3 and 1
// the first copy is whole and later ones list three segments. A negative segment count turns this
// off.
void HlsTokenServer::KeepOnly(int segments, int after) {
    std::lock_guard lock(mutex_);
    keepOnly_ = segments;
    keepOnlyAfter_ = after;
}

int HlsTokenServer::RequestCount(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(path);
    return it == requests_.end() ? 0 : it->second;
}

// Counts answers by the status chosen, before they are sent, so a transfer cut short is included.
int HlsTokenServer::StatusCount(int status) const {
    std::lock_guard lock(mutex_);
    auto it = statuses_.find(status);
    return it == statuses_.end() ? 0 : it->second;
}

std::vector<std::string> HlsTokenServer::RequestedPaths() const {
    std::lock_guard lock(mutex_);
    return order_;
}

// The count runs from the first body byte sent, not from the start of the file: 100 on a request
// for "bytes=500-" cuts at file offset 600. The next request for the path uses the entry up, even
// if it is refused.
void HlsTokenServer::DropOnce(const std::string& path, int64_t bytes) {
    std::lock_guard lock(mutex_);
    dropOnce_[path] = bytes;
}

// With after at 2, the third request for path is the first to get the other file's content.
// Refusals, counts and the playlist test still go by the path asked for.
void HlsTokenServer::ServeInstead(const std::string& path, const std::string& otherPath,
                                  int after) {
    std::lock_guard lock(mutex_);
    instead_[path] = {otherPath, after};
}

void HlsTokenServer::Refuse(const std::string& path) {
    std::lock_guard lock(mutex_);
    refused_.push_back(path);
}

// Needs mutex_ held by the caller, as it changes tokenUses_. A token issued at 1000 with a
// lifetime of 500 is good up to and including 1500; one from the future is refused.
bool HlsTokenServer::TokenGood(const std::string& query, int64_t lifetimeMs) {
    size_t at = query.find("t=");
    // "t=" must open the query or follow an "&", so that the tail of a longer parameter name is
    // not taken for it.
    if (at != 0 && (at == std::string::npos || query[at - 1] != '&')) return false;
    char* end = nullptr;
    long long issued = std::strtoll(query.c_str() + at + 2, &end, 10);
    // No digit was read, so there is no issue time to judge.
    if (end == query.c_str() + at + 2) return false;
    int64_t age = NowMs() - issued;
    if (age < 0 || age > lifetimeMs) return false;
    // Uses are counted per whole query string, which is why RewritePlaylist adds the copy number
    // and the address to it. Only a token of valid age spends a use; with tokenUses at 2 the third
    // request fails, and at 0 there is no limit.
    if (tokenUses > 0 && ++tokenUses_[query] > tokenUses) return false;
    return true;
}

// Called with mutex_ held. Works line by line: tags go straight out, except those that belong to
// one segment, which wait until its address line is kept or left out.
std::string HlsTokenServer::RewritePlaylist(const std::string& text, int copy) const {
    // Each address gets a token of its own (one use of one does not spend another's).
    const std::string token = "t=" + std::to_string(NowMs()) + "&c=" + std::to_string(copy);
    auto withToken = [&](const std::string& uri) {
        if (segmentLifetimeMs <= 0) return uri;
        // For example "seg0.ts" in copy 3 at 1200 ms becomes "seg0.ts?t=1200&c=3&u=seg0.ts".
        return uri + (uri.find('?') == std::string::npos ? "?" : "&") + token + "&u=" + uri;
    };
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // getline leaves the carriage return of a file with CRLF line ends; kept, it would end up
        // inside the address and hide the ".m3u8" ending.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    std::string out;
    std::vector<std::string> pendingTags;  // the tags of the next segment
    int segments = 0;
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        if (line[0] == '#') {
            std::string rewritten = line;
            size_t at = rewritten.find("URI=\"");
            // Tags that carry an address in a URI attribute get a token on it too, with the text
            // around the quotes unchanged. The comparison with 0 is a test for the start of the
            // line.
            if (at != std::string::npos && line.rfind("#EXT-X-STREAM-INF", 0) != 0) {
                size_t start = at + 5;
                size_t close = rewritten.find('"', start);
                if (close != std::string::npos)
                    rewritten = rewritten.substr(0, start) +
                                withToken(rewritten.substr(start, close - start)) +
                                rewritten.substr(close);
            }
            // Tags of one segment stay with it (a left-out segment takes them along).
            if (line.rfind("#EXTINF", 0) == 0 || line.rfind("#EXT-X-BYTERANGE", 0) == 0) {
                pendingTags.push_back(rewritten);
            } else {
                out += rewritten + "\n";
            }
            continue;
        }
        // segments is the number of segment lines before this one, so with keepOnly_ at 3 the
        // indexes 0, 1 and 2 stay and 3 is the first left out. Addresses of nested playlists are
        // neither counted nor dropped.
        bool leave = !EndsWith(line, ".m3u8") && keepOnly_ >= 0 && copy > keepOnlyAfter_ &&
                     segments >= keepOnly_;
        if (!EndsWith(line, ".m3u8")) ++segments;
        if (!leave) {
            for (const std::string& tag : pendingTags) out += tag + "\n";
            out += (EndsWith(line, ".m3u8") ? line : withToken(line)) + "\n";
        }
        // Cleared for kept and dropped segments alike, or a dropped one's duration would be
        // written in front of the next address.
        pendingTags.clear();
    }
    return out;
}

void HlsTokenServer::AcceptLoop() {
    for (;;) {
        int fd = accept(listenFd_, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Held from the stop check to the new thread's entry in connections_, so Stop either finds
        // both socket and thread or the connection is closed here.
        std::lock_guard lock(mutex_);
        if (stopping_) {
            close(fd);
            return;
        }
        openFds_.push_back(fd);
        connections_.emplace_back([this, fd] { Serve(fd); });
    }
}

bool HlsTokenServer::SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// At 1000000 bytes per second a slice is 50000 bytes and the first is due 50 ms after the start.
// Due times are reckoned from begin, not from the previous slice, so small delays do not add up.
bool HlsTokenServer::SendPaced(int fd, const std::string& body) {
    if (rateBytesPerSecond == 0) return SendAll(fd, body.data(), body.size());
    // Slices of 50 ms at the rate, each sent when its time has come.
    const size_t slice = std::max<size_t>(1, rateBytesPerSecond / 20);
    const int64_t begin = SteadyMs();
    size_t sent = 0;
    while (sent < body.size()) {
        size_t n = std::min(slice, body.size() - sent);
        if (!SendAll(fd, body.data() + sent, n)) return false;
        sent += n;
        int64_t due = begin + static_cast<int64_t>(sent * 1000 / rateBytesPerSecond);
        std::unique_lock lock(mutex_);
        // A slice that is already late waits zero time. The wait also follows the last slice, so
        // the transfer ends when the rate says it should, and Stop ends it early.
        changed_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(0, due - SteadyMs())),
                          [&] { return stopping_; });
        if (stopping_) return false;
    }
    return true;
}

void HlsTokenServer::Serve(int fd) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
    }
    std::string target;
    size_t sp1 = head.find(' ');
    // Without the test, a missing first space would let the search wrap round to the start of the
    // head.
    size_t sp2 = sp1 == std::string::npos ? std::string::npos : head.find(' ', sp1 + 1);
    if (sp2 != std::string::npos) target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t question = target.find('?');
    std::string path = target.substr(0, question);
    std::string query = question == std::string::npos ? "" : target.substr(question + 1);

    int status = 200;
    std::string body;
    std::string extra;
    const bool playlist = EndsWith(path, ".m3u8");
    int64_t dropAt = -1;
    {
        // The lock spans the counters, the file read and the rewriting, so the request number, the
        // copy number and the token uses belong to the same request.
        std::lock_guard lock(mutex_);
        ++requests_[path];
        order_.push_back(path);
        auto drop = dropOnce_.find(path);
        if (drop != dropOnce_.end()) {
            dropAt = drop->second;
            dropOnce_.erase(drop);
        }
        std::string file = path;
        auto other = instead_.find(path);
        if (other != instead_.end() && requests_[path] > other->second.second)
            file = other->second.first;
        // The query "p=/a.m3u8" at 1200 ms is answered with the full address of /a.m3u8 and
        // "?t=1200". No file is read for it.
        if (path == "/.fresh" && query.rfind("p=", 0) == 0) {
            // A host's service handing out a playlist address with a fresh token.
            body = Url(query.substr(2)) + "?t=" + std::to_string(NowMs()) + "\n";
        } else if (path.empty() || path.find("..") != std::string::npos ||
                   !ReadWholeFile(root_ + file, &body)) {
            // Tested before refusals, so a refused path whose file does not exist gives 404, not
            // 403. A path containing ".." ends here without a file being opened.
            status = 404;
        } else if (std::find(refused_.begin(), refused_.end(), path) != refused_.end()) {
            status = 403;
        } else if (playlist) {
            if (playlistLifetimeMs > 0 && !TokenGood(query, playlistLifetimeMs)) {
                status = 403;
            } else {
                // The copy number rises only for playlists really handed out; a request turned
                // away for its token does not advance it.
                body = RewritePlaylist(body, ++playlistCopies_[path]);
            }
        } else if (segmentLifetimeMs > 0 && !TokenGood(query, segmentLifetimeMs)) {
            status = 403;
        }
    }
    if (status == 200) {
        int64_t first = 0;
        int64_t last = -1;
        const int64_t size = static_cast<int64_t>(body.size());
        if (RangeOf(head, &first, &last)) {
            // For a file of 1000 bytes, "bytes=900-5000" is cut to 900-999, a body of 100 bytes.
            if (last < 0 || last >= size) last = size - 1;
            if (first >= size || first > last) {
                status = 416;
                extra = "Content-Range: bytes */" + std::to_string(size) + "\r\n";
            } else {
                status = 206;
                extra = "Content-Range: bytes " + std::to_string(first) + "-" +
                        std::to_string(last) + "/" + std::to_string(size) + "\r\n";
                body =
                    body.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
            }
        }
    }
    if (status != 200 && status != 206) body = std::string(ReasonOf(status)) + "\n";
    {
        std::lock_guard lock(mutex_);
        ++statuses_[status];
    }
    // Content-Length is taken before a drop shortens the body, so the client sees fewer bytes than
    // announced and knows the transfer broke off.
    std::string response =
        "HTTP/1.1 " + std::to_string(status) + " " + ReasonOf(status) + "\r\n" + "Content-Type: " +
        (playlist ? "application/vnd.apple.mpegurl" : "application/octet-stream") +
        "\r\nConnection: close\r\n" + extra + "Content-Length: " + std::to_string(body.size()) +
        "\r\n\r\n";
    bool alive = SendAll(fd, response.data(), response.size());
    // Playlists go out at once and whole; the pace and the drop apply to other files.
    if (alive && (status == 200 || status == 206) && !playlist) {
        // A drop closes the connection with the rest of the body unsent.
        if (dropAt >= 0 && dropAt < static_cast<int64_t>(body.size()))
            body.resize(static_cast<size_t>(dropAt));
        SendPaced(fd, body);
    } else if (alive) {
        SendAll(fd, body.data(), body.size());
    }
    shutdown(fd, SHUT_WR);
    std::lock_guard lock(mutex_);
    // Taken off the list and closed under one lock, so Stop does not shut down a number that by
    // then names another socket.
    openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
    close(fd);
}
