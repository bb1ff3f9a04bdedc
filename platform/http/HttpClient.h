// HTTP client: the session / connection / request steps a transfer makes.
// A request runs in one of two ways: blocking, each call pumping the
// request's own engine handle on the calling thread (Send, ReceiveResponse,
// ReceiveBody), or driven, added to an HttpMulti that one thread drives for
// many requests at once and that reports to the request's HttpRequestEvents.
// Engine errors are translated to HttpError here and go no further.
//
// Policy, fixed for every request: http and https only (redirects too, and an
// https request never follows a redirect to http); certificates and host names
// are verified; proxies come from the environment (http_proxy, https_proxy,
// no_proxy); no authentication of any kind; HTTP/1.1; bodies are not decoded
// except for chunked transfer coding. Connections outlive their requests: a
// request that starts after another one to the same server has ended goes out
// on that request's connection, unless bytes beyond the end of the last
// response were waiting on it (a server that sent more than its
// Content-Length): such a connection is closed, never read from again.
//
// Bodies are pushed, not pulled: ReceiveBody hands each piece to a sink as it
// comes off the connection, so that the caller copies it once, to where it
// keeps it. The engine is set up once per process, when the library is
// loaded, on the loading thread: never on a worker that may still be ending
// when the process exits.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

enum class HttpError {
    None,
    InvalidArgument,  ///< bad host, path or a header text holding CR or LF
    Cancelled,        ///< HttpRequest::Cancel was called
    Timeout,          ///< connect took too long, no bytes arrived within the receive timeout,
                      ///< or the body came slower than the session's minimum rate
    Connect,          ///< resolving or connecting failed
    Refused,          ///< protocol not allowed (also on a redirect), too many redirects
    Tls,              ///< TLS handshake or certificate check failed
    Network,          ///< the connection failed or broke while sending or receiving
    NoMemory,
    HeaderTooLarge,   ///< the response's head is larger than the engine takes
    BadResponse,      ///< the answer is not HTTP/1.x: no status line (HTTP/0.9) or a garbled one
};

const char* HttpErrorName(HttpError error);

// True when the platform can make requests at all.
bool HttpCheckPlatform();
// For tests: the thread that set the engine up (the one that loaded the library).
std::thread::id HttpEngineSetUpThread();

class HttpSession {
public:
    // agent: the User-Agent value, or empty for none. Null when the agent holds
    // a control byte (CR, LF, NUL and the rest of 0x00-0x1f but HTAB, and
    // 0x7f: none may stand in a header value) or the engine cannot start.
    static std::unique_ptr<HttpSession> Open(std::string_view agent);

    // Milliseconds; 0 keeps the default for that step. Defaults: resolve and
    // connect together 60000, send 30000, receive 30000.
    void SetTimeouts(uint32_t resolveMs, uint32_t connectMs, uint32_t sendMs, uint32_t receiveMs);
    // A body that delivers less than bytesPerSecond on average over windowMs
    // while ReceiveBody waits for it fails with Timeout. The window starts
    // afresh at every ReceiveBody: time the sink held the transfer does not
    // count. 0 for either: no minimum (the default).
    void SetMinimumRate(uint32_t bytesPerSecond, uint32_t windowMs);
    const std::string& Agent() const { return agent_; }
    uint32_t ConnectTimeoutMs() const { return connectMs_; }
    uint32_t SendTimeoutMs() const { return sendMs_; }
    uint32_t ReceiveTimeoutMs() const { return receiveMs_; }
    uint32_t MinimumRate() const { return minimumRate_; }
    uint32_t MinimumRateWindowMs() const { return minimumRateWindowMs_; }

private:
    HttpSession() = default;
    std::string agent_;
    uint32_t connectMs_ = 60000;
    uint32_t sendMs_ = 30000;
    uint32_t receiveMs_ = 30000;
    uint32_t minimumRate_ = 0;  ///< bytes per second
    uint32_t minimumRateWindowMs_ = 0;
};

// Where a response body goes: each piece as it comes off the connection, in
// order, on the thread that called ReceiveBody, each offered once. One
// network read yields at most the request's receive buffer (SetReceiveBuffer)
// in all, in one piece or several.
class HttpBodySink {
public:
    // Takes all size bytes; returns whether there is room for more. False
    // holds the transfer: the rest of the network read in hand still comes
    // (never more than the receive buffer in all), then ReceiveBody returns.
    // So a sink that says false while it still has room for one receive
    // buffer is never handed more than it can hold.
    virtual bool Take(const uint8_t* data, size_t size) = 0;

protected:
    ~HttpBodySink() = default;
};

class HttpConnection {
public:
    // Names the server; nothing goes on the network yet. Null for an empty host
    // or one holding characters a host cannot hold.
    static std::unique_ptr<HttpConnection> Connect(const HttpSession& session, std::string_view host, uint16_t port);

    const HttpSession& Session() const { return session_; }
    const std::string& Host() const { return host_; }
    uint16_t Port() const { return port_; }

private:
    explicit HttpConnection(const HttpSession& session) : session_(session) {}
    const HttpSession& session_;
    std::string host_;
    uint16_t port_ = 0;
};

namespace http_internal {
struct Transfer;
}
class HttpMulti;
class HttpRequest;

// What a driven request reports, on the thread that drives its HttpMulti.
// Body pieces come through HttpBodySink::Take as for ReceiveBody; false holds
// the transfer until HttpRequest::Go.
class HttpRequestEvents : public HttpBodySink {
public:
    // The final response's head is in (StatusCode and RawHeaders hold it).
    // False ends the request here: its body is not wanted.
    virtual bool OnResponse(const HttpRequest& request) = 0;
    // The request has ended and left its multi: None when the body ended
    // where it should (or OnResponse ended it), else why it failed.
    virtual void OnDone(HttpError error) = 0;

protected:
    ~HttpRequestEvents() = default;
};

// True when text holds a byte no header value may hold: 0x00-0x1f but HTAB, and 0x7f.
bool HoldsControlBytes(std::string_view text);

// One request. Everything but Cancel runs on one thread; Cancel may come from
// any thread at any time while the object lives and makes a blocked call
// return promptly with HttpError::Cancelled.
class HttpRequest {
public:
    // verb is "GET" or "HEAD"; path is the path and query ("" means "/");
    // secure selects TLS. Null on invalid arguments or no memory.
    static std::unique_ptr<HttpRequest> Open(const HttpConnection& connection, std::string_view verb,
                                             std::string_view path, bool secure);
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // Adds one "Name: value" line. Refused (false, InvalidArgument) when name or
    // value holds a control byte (CR, LF, NUL, ...: HoldsControlBytes) or the name
    // is empty or holds ':'. Before Send only.
    bool AddHeader(std::string_view name, std::string_view value);
    // Adds header lines separated by CRLF or LF; empty lines are skipped, a line
    // without ':' is refused. Before Send only.
    bool AddHeaderLines(std::string_view lines);
    // Bytes taken from the network in one read: kMinReceiveBuffer to
    // kMaxReceiveBuffer (the default). Before Send only; false otherwise.
    static constexpr uint32_t kMinReceiveBuffer = 1024;
    static constexpr uint32_t kMaxReceiveBuffer = 256 * 1024;
    bool SetReceiveBuffer(uint32_t bytes);
    uint32_t ReceiveBuffer() const { return receiveBuffer_; }

    // Starts the request; extraHeaders are further lines as for AddHeaderLines.
    bool Send(std::string_view extraHeaders);
    // Blocks until the final response's status line and headers are in
    // (interim 1xx responses and followed redirects are passed over).
    bool ReceiveResponse();

    uint32_t StatusCode() const { return statusCode_; }
    // Lines of the final response (status line first) without CRLF, each
    // followed by one NUL; one more NUL ends the list.
    const std::u16string& RawHeaders() const { return rawHeaders_; }

    // After ReceiveResponse: hands the body to sink, waiting for the network,
    // until the sink holds the transfer (true, *ended false; call again to go
    // on), the body ends (true, *ended true) or the transfer fails (false,
    // LastError). A body cut short by the server fails with Network.
    bool ReceiveBody(HttpBodySink& sink, bool* ended);
    // Body bytes the engine had to keep back and hand over again later (each
    // copied once more on the way): only the part of a network read that
    // followed a hold within a chunked body, and what came with the headers.
    uint64_t RedeliveredBytes() const;

    void Cancel();
    HttpError LastError() const { return error_; }

    // Driven form, on the thread that drives the multi. Prepare takes the
    // extra lines as Send does; HttpMulti::Add starts the request.
    bool Prepare(std::string_view extraHeaders);
    // Lets a transfer that its events held go on; the timeouts and the pace
    // count afresh from here (the time it was held is not the server's).
    void Go();
    bool Held() const;

    const HttpSession& Session() const { return session_; }

private:
    friend class HttpMulti;
    friend struct http_internal::Transfer;
    explicit HttpRequest(const HttpSession& session);
    // The final head is in: keeps its status and lines.
    void TakeHead();
    // Runs the transfer until ready() holds, the transfer ends or fails.
    template <typename Ready> bool Pump(Ready ready);
    bool Fail(HttpError error);

    const HttpSession& session_;
    std::unique_ptr<http_internal::Transfer> transfer_;
    std::atomic<bool> cancelled_{false};
    std::atomic<void*> wakeHandle_{nullptr};  ///< blocking form: the engine handle Cancel wakes
    HttpError error_ = HttpError::None;
    uint32_t receiveBuffer_ = kMaxReceiveBuffer;
    uint32_t statusCode_ = 0;
    std::u16string rawHeaders_;
    bool sent_ = false;
};
