// Synchronous HTTP client: the session / connection / request steps a
// downloader makes, each call blocking on the calling thread. Underneath, one
// transfer of a non-blocking engine is pumped by a single pull loop; engine
// errors are translated to HttpError here and go no further.
//
// Policy, fixed for every request: http and https only (redirects too, and an
// https request never follows a redirect to http); certificates and host names
// are verified; proxies come from the environment (http_proxy, https_proxy,
// no_proxy); no authentication of any kind; HTTP/1.1; bodies are not decoded
// except for chunked transfer coding. Connections outlive their requests: a
// request that starts after another one to the same server has ended goes out
// on that request's connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

enum class HttpError {
    None,
    InvalidArgument,  ///< bad host, path or a header text holding CR or LF
    Cancelled,        ///< HttpRequest::Cancel was called
    Timeout,          ///< connect took too long, or no bytes arrived within the receive timeout
    Connect,          ///< resolving or connecting failed
    Refused,          ///< protocol not allowed (also on a redirect), too many redirects
    Tls,              ///< TLS handshake or certificate check failed
    Network,          ///< the connection failed or broke while sending or receiving
    NoMemory,
};

const char* HttpErrorName(HttpError error);

// True when the platform can make requests at all.
bool HttpCheckPlatform();

class HttpSession {
public:
    // agent: the User-Agent value, or empty for none. Null when the agent holds
    // CR or LF (it would add request lines) or the engine cannot start.
    static std::unique_ptr<HttpSession> Open(std::string_view agent);

    // Milliseconds; 0 keeps the default for that step. Defaults: resolve and
    // connect together 60000, send 30000, receive 30000.
    void SetTimeouts(uint32_t resolveMs, uint32_t connectMs, uint32_t sendMs, uint32_t receiveMs);

    const std::string& Agent() const { return agent_; }
    uint32_t ConnectTimeoutMs() const { return connectMs_; }
    uint32_t SendTimeoutMs() const { return sendMs_; }
    uint32_t ReceiveTimeoutMs() const { return receiveMs_; }

private:
    HttpSession() = default;
    std::string agent_;
    uint32_t connectMs_ = 60000;
    uint32_t sendMs_ = 30000;
    uint32_t receiveMs_ = 30000;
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

struct HttpTransfer;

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
    // value holds CR or LF or the name is empty or holds ':'. Before Send only.
    bool AddHeader(std::string_view name, std::string_view value);
    // Adds header lines separated by CRLF or LF; empty lines are skipped, a line
    // without ':' is refused. Before Send only.
    bool AddHeaderLines(std::string_view lines);

    // Starts the request; extraHeaders are further lines as for AddHeaderLines.
    bool Send(std::string_view extraHeaders);
    // Blocks until the final response's status line and headers are in
    // (interim 1xx responses and followed redirects are passed over).
    bool ReceiveResponse();

    uint32_t StatusCode() const { return statusCode_; }
    // Lines of the final response (status line first) without CRLF, each
    // followed by one NUL; one more NUL ends the list.
    const std::u16string& RawHeaders() const { return rawHeaders_; }

    // Blocks until body bytes are ready; *bytes 0 means the body has ended.
    bool QueryDataAvailable(uint32_t* bytes);
    // Copies up to count ready bytes (waiting like QueryDataAvailable when
    // none are); *bytesRead 0 means the body has ended.
    bool ReadData(void* buffer, uint32_t count, uint32_t* bytesRead);

    void Cancel();
    HttpError LastError() const { return error_; }

private:
    explicit HttpRequest(const HttpSession& session);
    // Runs the transfer until ready() holds, the transfer ends or fails.
    template <typename Ready> bool Pump(Ready ready);
    bool Fail(HttpError error);

    const HttpSession& session_;
    std::unique_ptr<HttpTransfer> transfer_;
    std::atomic<bool> cancelled_{false};
    HttpError error_ = HttpError::None;
    uint32_t statusCode_ = 0;
    std::u16string rawHeaders_;
    bool sent_ = false;
};
