// A loopback HTTP/1.1 server of our own for what a stock server will not do on
// demand: drop the connection at a byte, stall, trickle, chunked or
// length-less bodies, error statuses, redirects, ignoring or misanswering
// Range, bodies longer than their Content-Length. Bound to 127.0.0.1 on an
// ephemeral port; one thread per connection; a response closes its
// connection unless its route keeps connections alive. It counts the requests per path and
// keeps their header blocks for inspection. Stop (or destruction) ends every
// connection, stalled ones included, and joins all threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct FaultRoute {
    std::string body{};
    int status = 200;                ///< other than 200: sent with a short text body
    std::string contentType = "application/octet-stream";
    bool honourRange = true;         ///< false: Range is ignored, 200 with the whole body
    int64_t rangeSkew = 0;           ///< answer a Range with 206 whose Content-Range starts this much later
    bool chunked = false;            ///< Transfer-Encoding: chunked (header name as chunkedHeaderName)
    std::string chunkedHeaderName = "Transfer-Encoding";
    bool noContentLength = false;    ///< body ends when the connection closes
    std::string redirectTo{};        ///< answer 302 with this Location
    std::vector<int64_t> dropAt{};    ///< body offsets: the first request crossing one closes there (used once each)
    int dropAfterRequests = 0;       ///< the first this many requests of the path never drop
    int64_t stallAt = -1;            ///< stop sending at this body offset until Release() or Stop()
    bool stallBeforeHeaders = false; ///< read the request, then answer nothing until Release() or Stop()
    size_t trickleBytes = 0;         ///< send the body in pieces of this many bytes ...
    int trickleDelayMs = 0;          ///< ... with this pause between them ...
    int64_t trickleFrom = 0;         ///< ... from this resource offset on (at full speed before it)
    bool keepAlive = false;          ///< no "Connection: close": the connection serves further requests
    std::string excess{};            ///< sent right after the body, beyond its Content-Length
    bool stallForever = false;       ///< the stalls above are not ended by Release(): only the client
                                     ///< leaving or Stop() ends them
    std::vector<int64_t> stallOnceAt{};  ///< body offsets: the first request crossing one stops sending
                                     ///< there until the client gives up (used once each)
    int64_t dropEachAfter = -1;      ///< every response closes its connection after this many body bytes
    std::string etag{};              ///< ETag of the body, sent with every answer; an If-Range naming
                                     ///< another validator gets 200 with the whole body
    std::string lastModified{};      ///< Last-Modified, likewise
    bool honourIfRange = true;       ///< false: If-Range is ignored, a Range always answered with 206
    int changeAfterRequests = 0;     ///< > 0: from the request after this many on, the resource is
    std::string changedBody{};       ///< ... this body ...
    std::string changedEtag{};       ///< ... with this ETag
    std::string rawResponse{};       ///< sent verbatim in place of a response, then the connection closes
    size_t headerPadding = 0;        ///< one more header line, of this many bytes
};

class FaultServer {
public:
    FaultServer();
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    bool Start();
    void Stop();

    void Set(const std::string& path, FaultRoute route);
    // Lets the responses stalled now go on (later stalls hold again).
    void Release();

    uint16_t Port() const { return port_; }
    std::string Url(const std::string& path) const;  ///< path starts with "/"

    int RequestCount(const std::string& path) const;
    // Connections accepted so far, whatever they asked for.
    int Connections() const;
    // Header blocks (request line first, lines joined by "\r\n") in arrival order.
    std::vector<std::string> Requests(const std::string& path) const;
    // Blocks until the request count of path reaches n; false when the server
    // stops first or after 30 s (a safety net against hanging tests).
    bool AwaitRequests(const std::string& path, int n);
    // Blocks until n stalls of path's answers have begun (the server sent
    // everything before the stall and holds); false when the server stops
    // first or after 30 s.
    bool AwaitStalls(const std::string& path, int n);
    // Blocks until n connections for path have ended (the response was sent,
    // dropped, or the client hung up); false when the server stops first.
    bool AwaitFinished(const std::string& path, int n);

private:
    void AcceptLoop();
    void Serve(int fd);
    // One request on the connection; true when it stays open for the next.
    // pending holds bytes read beyond the last request head; path gets the
    // request's path.
    bool ServeOne(int fd, std::string* pending, std::string* path);
    // Waits while stalled; false when stopping or the client left. forever:
    // Release() does not end it.
    bool Hold(int fd, const std::string& path, int64_t* stallAt, bool forever);
    bool SendAll(int fd, const char* data, size_t size);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, FaultRoute> routes_;
    std::map<std::string, std::vector<std::string>> requests_;
    std::map<std::string, int> finished_;
    std::map<std::string, int> stalls_;  ///< stalls begun, per path
    std::vector<std::thread> connections_;
    std::vector<int> openFds_;
    int accepted_ = 0;
    bool stopping_ = false;
    uint64_t releases_ = 0;  ///< Release() calls; a stall holds until this changes
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::thread acceptThread_;
};
