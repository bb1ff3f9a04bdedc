// The synchronous HTTP client against real loopback servers: our fault server
// for the awkward answers, nginx for a plain file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/HttpClient.h"
#include "platform/http/HttpUrl.h"
#include "tests/support/FaultServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

namespace {

std::string Pattern(size_t size, uint32_t seed = 1) {
    std::string s(size, '\0');
    uint32_t x = seed;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

struct Fetch {
    bool received = false;
    uint32_t status = 0;
    std::u16string rawHeaders;
    std::string body;
    bool bodyOk = false;  ///< the body ended cleanly
    HttpError error = HttpError::None;
};

// Keeps the body; holds the transfer once holdAfter bytes came in one
// ReceiveBody (0: never), and notes how much came after it said so.
struct Collector : HttpBodySink {
    std::string body;
    size_t holdAfter = 0;
    size_t thisCall = 0;      ///< bytes in the current ReceiveBody
    size_t afterHold = 0;     ///< bytes handed over after Take said false, in this call
    size_t maxAfterHold = 0;  ///< the most of those in any call
    size_t maxPiece = 0;
    size_t holds = 0;
    bool Take(const uint8_t* data, size_t size) override {
        bool held = holdAfter && thisCall >= holdAfter;
        body.append(reinterpret_cast<const char*>(data), size);
        thisCall += size;
        maxPiece = std::max(maxPiece, size);
        if (held) {
            afterHold += size;
            maxAfterHold = std::max(maxAfterHold, afterHold);
        }
        if (holdAfter && thisCall >= holdAfter && !held) ++holds;
        return !(holdAfter && thisCall >= holdAfter);
    }
};

struct Client {
    std::unique_ptr<HttpSession> session;
    std::unique_ptr<HttpConnection> connection;
    std::unique_ptr<HttpRequest> request;

    Client(uint16_t port, const std::string& path, bool secure = false, uint32_t timeoutMs = 10000) {
        session = HttpSession::Open("client-test/1");
        session->SetTimeouts(timeoutMs, timeoutMs, timeoutMs, timeoutMs);
        connection = HttpConnection::Connect(*session, "127.0.0.1", port);
        request = HttpRequest::Open(*connection, "GET", path, secure);
    }

    Fetch Run(const std::string& extra = "") {
        Fetch f;
        if (!request->Send(extra) || !request->ReceiveResponse()) {
            f.error = request->LastError();
            return f;
        }
        f.received = true;
        f.status = request->StatusCode();
        f.rawHeaders = request->RawHeaders();
        Collector sink;
        f.bodyOk = ReceiveAll(sink);
        if (!f.bodyOk) f.error = request->LastError();
        f.body = std::move(sink.body);
        return f;
    }

    // Calls ReceiveBody until the body ends or fails.
    bool ReceiveAll(Collector& sink) {
        for (;;) {
            bool ended = false;
            sink.thisCall = 0;
            sink.afterHold = 0;
            if (!request->ReceiveBody(sink, &ended)) return false;
            if (ended) return true;
        }
    }
};

bool HasLine(const std::u16string& raw, const std::u16string& line) {
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find(u'\0', start);
        if (raw.substr(start, end - start) == line) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

TEST(HttpUrl, CracksTheUrlsItAccepts) {
    struct Case {
        const char* url;
        bool ok;
        bool secure;
        const char* host;
        uint16_t port;
        const char* path;
    } cases[] = {
        {"http://example.test/a/b.mkv?x=1", true, false, "example.test", 80, "/a/b.mkv?x=1"},
        {"https://example.test/a", true, true, "example.test", 443, "/a"},
        {"HTTPS://example.test:8080/a", true, true, "example.test", 8080, "/a"},
        {"http://127.0.0.1:81", true, false, "127.0.0.1", 81, ""},
        {"http://h?q", true, false, "h", 80, "?q"},
        {"http://h/p#frag", true, false, "h", 80, "/p"},
        // What a request line cannot carry is percent-encoded, as a browser sends it.
        {"http://h/a b/c\td.flv", true, false, "h", 80, "/a%20b/c%09d.flv"},
        {"http://h/\x01\x1f\x7f", true, false, "h", 80, "/%01%1F%7F"},
        {"http://h/caf\xc3\xa9.flv?q=a b", true, false, "h", 80, "/caf%C3%A9.flv?q=a%20b"},
        {"http://h/<a>\"b\"`{c}`?`{}`", true, false, "h", 80, "/%3Ca%3E%22b%22%60%7Bc%7D%60?`{}`"},
        {"http://h/already%20encoded?x=%41&y=/z", true, false, "h", 80, "/already%20encoded?x=%41&y=/z"},
        {"http://[::1]:8000/p", true, false, "[::1]", 8000, "/p"},
        {"ftp://h/p", false, false, "", 0, ""},
        {"file:///etc/passwd", false, false, "", 0, ""},
        {"http://user:pw@h/p", false, false, "", 0, ""},
        {"http://h:0/p", false, false, "", 0, ""},
        {"http://h:65536/p", false, false, "", 0, ""},
        {"http://h:8x/p", false, false, "", 0, ""},
        {"http:///p", false, false, "", 0, ""},
        {"h/p", false, false, "", 0, ""},
    };
    for (const Case& c : cases) {
        HttpUrlParts parts;
        ASSERT_EQ(CrackHttpUrl(c.url, &parts), c.ok) << c.url;
        if (!c.ok) continue;
        EXPECT_EQ(parts.secure, c.secure) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.pathAndQuery, c.path) << c.url;
    }
}

TEST(HttpClient, EngineIsSetUpAtLoadNotOnAWorker) {
    // In a fresh process, whose first request comes from a worker thread that
    // then ends: the engine (and the TLS state it keeps per thread) was set up
    // on the thread that loaded the code, never on the passing worker.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool onWorker = true;
            bool fetched = false;
            FaultServer server;
            if (server.Start()) {
                server.Set("/w", {.body = "worker"});
                std::thread worker([&] {
                    fetched = Client(server.Port(), "/w").Run().body == "worker";
                    onWorker = HttpEngineSetUpThread() == std::this_thread::get_id();
                });
                worker.join();
            }
            // exit does not unwind: the server's connection threads are
            // joined first (the thread sanitizer reports them otherwise).
            server.Stop();
            std::exit(fetched && !onWorker ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(HttpClient, RefusesTextThatWouldAddRequestLines) {
    EXPECT_EQ(HttpSession::Open("agent\r\nX-Evil: 1"), nullptr);
    EXPECT_EQ(HttpSession::Open("agent\n"), nullptr);
    auto session = HttpSession::Open("agent");
    ASSERT_TRUE(session);
    EXPECT_EQ(HttpConnection::Connect(*session, "h\r\nX: 1", 80), nullptr);
    auto connection = HttpConnection::Connect(*session, "127.0.0.1", 80);
    ASSERT_TRUE(connection);
    EXPECT_EQ(HttpRequest::Open(*connection, "GET", "/a\r\nX: 1", false), nullptr);
    EXPECT_EQ(HttpRequest::Open(*connection, "POST", "/a", false), nullptr);
    auto request = HttpRequest::Open(*connection, "GET", "/a", false);
    ASSERT_TRUE(request);
    EXPECT_FALSE(request->AddHeader("Cookie", "a=1\r\nX-Evil: 1"));
    EXPECT_EQ(request->LastError(), HttpError::InvalidArgument);
    EXPECT_FALSE(request->AddHeader("Referer", "x\ny"));
    EXPECT_FALSE(request->AddHeader("Bad Name", "v"));
    EXPECT_FALSE(request->AddHeaderLines("NoColonHere"));
    EXPECT_FALSE(request->AddHeaderLines("A: 1\rB: 2"));
    EXPECT_TRUE(request->AddHeader("Cookie", "a=1; b=2"));
    EXPECT_TRUE(request->AddHeaderLines("X-One: 1\r\nX-Two: 2\n"));
}

TEST(HttpClient, AnswersFromTheFaultServer) {
    FaultServer server;
    ASSERT_TRUE(server.Start());
    const std::string body = Pattern(300 * 1024 + 17);
    server.Set("/plain", {.body = body});
    server.Set("/chunked", {.body = body, .chunked = true});
    server.Set("/nolength", {.body = body, .noContentLength = true});
    server.Set("/missing", {.body = body, .status = 404});
    server.Set("/moved", {.redirectTo = server.Url("/plain")});
    server.Set("/tofile", {.redirectTo = "file:///etc/passwd"});
    server.Set("/toftp", {.redirectTo = "ftp://127.0.0.1/x"});
    server.Set("/dropped", {.body = body, .dropAt = {100000}});
    server.Set("/trickle", {.body = body.substr(0, 50000), .trickleBytes = 999, .trickleDelayMs = 1});

    struct Case {
        const char* path;
        bool received;
        uint32_t status;
        bool bodyOk;
        std::string body;
        HttpError error;
    } cases[] = {
        {"/plain", true, 200, true, body, HttpError::None},
        {"/chunked", true, 200, true, body, HttpError::None},
        {"/nolength", true, 200, true, body, HttpError::None},
        {"/missing", true, 404, true, "Not Found\n", HttpError::None},
        {"/moved", true, 200, true, body, HttpError::None},
        {"/tofile", false, 0, false, "", HttpError::Refused},
        {"/toftp", false, 0, false, "", HttpError::Refused},
        {"/dropped", true, 200, false, body.substr(0, 100000), HttpError::Network},
        {"/trickle", true, 200, true, body.substr(0, 50000), HttpError::None},
    };
    for (const Case& c : cases) {
        Client client(server.Port(), c.path);
        Fetch f = client.Run();
        EXPECT_EQ(f.received, c.received) << c.path;
        EXPECT_EQ(f.status, c.status) << c.path;
        EXPECT_EQ(f.bodyOk, c.bodyOk) << c.path;
        EXPECT_EQ(f.body.size(), c.body.size()) << c.path;
        EXPECT_TRUE(f.body == c.body) << c.path;
        EXPECT_EQ(f.error, c.error) << c.path << " " << HttpErrorName(f.error);
    }
    EXPECT_TRUE(HasLine(Client(server.Port(), "/chunked").Run().rawHeaders, u"Transfer-Encoding: chunked"));
    // Only the final response's headers are kept after a redirect.
    Fetch moved = Client(server.Port(), "/moved").Run();
    EXPECT_TRUE(HasLine(moved.rawHeaders, u"HTTP/1.1 200 OK"));
    EXPECT_FALSE(HasLine(moved.rawHeaders, u"HTTP/1.1 302 Found"));
}

TEST(HttpClient, BodyReachesTheSinkOnceWhateverItHolds) {
    TempDir root;
    const std::string body = Pattern(3 * 1024 * 1024 + 77, 3);
    root.Write("file.bin", body);
    NginxServer nginx(root.Path());
    ASSERT_TRUE(nginx.Start()) << nginx.Error();
    FaultServer server;
    ASSERT_TRUE(server.Start());
    server.Set("/chunked", {.body = body, .chunked = true, .trickleBytes = 5000, .trickleDelayMs = 0});
    constexpr uint32_t kBuffer = 16 * 1024;
    struct Case {
        uint16_t port;
        const char* path;
        bool chunked;
    } cases[] = {{nginx.Port(), "/file.bin", false}, {server.Port(), "/chunked", true}};
    for (const Case& c : cases) {
        Client client(c.port, c.path);
        ASSERT_TRUE(client.request->SetReceiveBuffer(kBuffer));
        ASSERT_TRUE(client.request->Send("") && client.request->ReceiveResponse()) << c.path;
        EXPECT_FALSE(client.request->SetReceiveBuffer(kBuffer)) << "too late once sent";
        Collector sink;
        sink.holdAfter = 40 * 1024;  // a sink with room for one more network read
        ASSERT_TRUE(client.ReceiveAll(sink)) << c.path << " " << HttpErrorName(client.request->LastError());
        EXPECT_EQ(sink.body.size(), body.size()) << c.path;
        EXPECT_TRUE(sink.body == body) << c.path;
        EXPECT_GT(sink.holds, 20u) << c.path;
        EXPECT_LE(sink.maxPiece, kBuffer) << c.path;
        // After a hold only the rest of one network read comes.
        EXPECT_LT(sink.maxAfterHold, kBuffer) << c.path;
        // Nothing is handed over twice but what came with the headers (and,
        // in a chunked body, the chunks of a read that followed a hold).
        if (!c.chunked) {
            EXPECT_LE(client.request->RedeliveredBytes(), kBuffer) << c.path;
        }
    }
    Client client(nginx.Port(), "/file.bin");
    EXPECT_FALSE(client.request->SetReceiveBuffer(HttpRequest::kMinReceiveBuffer - 1));
    EXPECT_FALSE(client.request->SetReceiveBuffer(HttpRequest::kMaxReceiveBuffer + 1));
    Collector sink;
    bool ended = false;
    EXPECT_FALSE(client.request->ReceiveBody(sink, &ended)) << "no response yet";
}

TEST(HttpClient, BodySlowerThanTheMinimumRateTimesOut) {
    FaultServer server;
    ASSERT_TRUE(server.Start());
    // 100 bytes every 50 ms after a quick start: about 2000 bytes a second.
    const std::string body = Pattern(24000, 4);
    server.Set("/slow", {.body = body, .trickleBytes = 100, .trickleDelayMs = 50, .trickleFrom = 20000});
    struct Case {
        uint32_t minimumRate;
        bool completes;
    } cases[] = {{0, true}, {1000, true}, {8000, false}};
    for (const Case& c : cases) {
        Client client(server.Port(), "/slow");
        client.session->SetMinimumRate(c.minimumRate, 500);
        Fetch f = client.Run();
        EXPECT_EQ(f.bodyOk, c.completes) << c.minimumRate;
        if (c.completes) {
            EXPECT_TRUE(f.body == body) << c.minimumRate;
        } else {
            EXPECT_EQ(f.error, HttpError::Timeout) << HttpErrorName(f.error);
            EXPECT_GE(f.body.size(), 20000u);
            EXPECT_LT(f.body.size(), body.size());
            EXPECT_TRUE(f.body == body.substr(0, f.body.size()));
        }
    }
}

TEST(HttpClient, ConnectionWithBytesBeyondTheBodyIsNotUsedAgain) {
    // A server that sends more than its Content-Length and keeps the
    // connection: the response is its first Content-Length bytes, and the
    // rest must never be read as the start of the next response.
    FaultServer server;
    ASSERT_TRUE(server.Start());
    const std::string body = Pattern(70000, 5);
    server.Set("/extra", {.body = body, .keepAlive = true, .excess = "HTTP/1.1 500 Junk\r\n\r\n" + Pattern(3000, 6)});
    server.Set("/clean", {.body = body, .keepAlive = true});
    for (int round = 0; round < 5; ++round) {
        Fetch f = Client(server.Port(), "/extra").Run();
        EXPECT_EQ(f.status, 200u) << round;
        EXPECT_TRUE(f.bodyOk) << round << " " << HttpErrorName(f.error);
        EXPECT_TRUE(f.body == body) << round << " " << f.body.size();
        // The extra bytes are on their way before the next request, as from
        // a server that sends them with the body: one held back longer
        // cannot be told from the next response by any client.
        EXPECT_TRUE(server.AwaitFinished("/extra", round + 1)) << round;
    }
    EXPECT_EQ(server.Connections(), 5);
    // A clean connection is kept: the next request goes out on it.
    int before = server.Connections();
    for (int round = 0; round < 3; ++round) EXPECT_TRUE(Client(server.Port(), "/clean").Run().body == body);
    EXPECT_EQ(server.Connections(), before + 1);
}

TEST(HttpClient, SendsHeaderLinesAndAgent) {
    FaultServer server;
    ASSERT_TRUE(server.Start());
    server.Set("/h", {.body = "x"});
    Client client(server.Port(), "/h");
    ASSERT_TRUE(client.request->AddHeader("Range", "bytes=0-"));
    ASSERT_TRUE(client.request->AddHeader("Pragma", "no-cache"));
    Fetch f = client.Run("X-Host-A: 1\r\nX-Host-B: two");
    ASSERT_TRUE(f.bodyOk);
    auto requests = server.Requests("/h");
    ASSERT_EQ(requests.size(), 1u);
    const std::string& head = requests[0];
    EXPECT_EQ(head.rfind("GET /h HTTP/1.1\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nRange: bytes=0-"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nPragma: no-cache"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-Host-A: 1"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nX-Host-B: two"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nUser-Agent: client-test/1"), std::string::npos) << head;
    EXPECT_LT(head.find("Range:"), head.find("Pragma:"));
    EXPECT_LT(head.find("Pragma:"), head.find("X-Host-A:"));
}

TEST(HttpClient, SecureFlagSpeaksTlsWhateverThePort) {
    // A plain-text server on the other end: a TLS handshake cannot succeed.
    FaultServer server;
    ASSERT_TRUE(server.Start());
    server.Set("/a", {.body = "plain"});
    Fetch f = Client(server.Port(), "/a", true).Run();
    EXPECT_FALSE(f.received);
    EXPECT_EQ(f.error, HttpError::Tls) << HttpErrorName(f.error);
}

TEST(HttpClient, StalledBodyTimesOut) {
    FaultServer server;
    ASSERT_TRUE(server.Start());
    server.Set("/stall", {.body = Pattern(10000), .stallAt = 4000});
    Fetch f = Client(server.Port(), "/stall", false, 300).Run();
    EXPECT_TRUE(f.received);
    EXPECT_EQ(f.body.size(), 4000u);
    EXPECT_EQ(f.error, HttpError::Timeout) << HttpErrorName(f.error);
}

TEST(HttpClient, CancelEndsBlockedCallsFromAnotherThread) {
    // Long timeouts: only a working cancel ends these calls with Cancelled.
    FaultServer server;
    ASSERT_TRUE(server.Start());
    server.Set("/noheaders", {.body = "x", .stallBeforeHeaders = true});
    server.Set("/stallbody", {.body = Pattern(10000), .stallAt = 10});
    for (const char* path : {"/noheaders", "/stallbody"}) {
        Client client(server.Port(), path, false, 100000);
        std::thread canceller([&] {
            ASSERT_TRUE(server.AwaitRequests(path, 1));
            client.request->Cancel();
        });
        Fetch f = client.Run();
        canceller.join();
        EXPECT_EQ(f.error, HttpError::Cancelled) << path << " " << HttpErrorName(f.error);
    }
}

TEST(HttpClient, ConnectFailureIsReported) {
    uint16_t port = PickFreeLoopbackPort();  // nobody listens there
    Fetch f = Client(port, "/x").Run();
    EXPECT_FALSE(f.received);
    EXPECT_EQ(f.error, HttpError::Connect) << HttpErrorName(f.error);
}

TEST(HttpClient, FetchesAFileFromNginx) {
    TempDir root;
    const std::string body = Pattern(3 * 1024 * 1024 + 5, 7);
    root.Write("file.bin", body);
    NginxServer nginx(root.Path());
    ASSERT_TRUE(nginx.Start()) << nginx.Error();
    Fetch ranged;
    {
        Client client(nginx.Port(), "/file.bin");
        ASSERT_TRUE(client.request->AddHeader("Range", "bytes=1000-"));
        ranged = client.Run();
    }
    EXPECT_EQ(ranged.status, 206u);
    EXPECT_TRUE(ranged.bodyOk);
    EXPECT_TRUE(ranged.body == body.substr(1000));
    Fetch whole = Client(nginx.Port(), "/file.bin").Run();
    EXPECT_EQ(whole.status, 200u);
    EXPECT_TRUE(whole.body == body);

    // The two requests came from separate sessions, the second after the
    // first had ended: it went out on the connection the first was answered
    // on. (nginx writes a request's line once its response has left.)
    std::vector<std::string> connections;
    for (int i = 0; i < 500 && connections.size() < 2; ++i) {
        connections.clear();
        std::istringstream log(nginx.AccessLog());
        for (std::string line; std::getline(log, line);)
            connections.push_back(line.substr(line.rfind(" connection=") + 1));
        if (connections.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(connections.size(), 2u) << nginx.AccessLog();
    EXPECT_EQ(connections[0], connections[1]) << nginx.AccessLog();
}

TEST(HttpClient, HonoursTheEnvironmentProxy) {
    // The fault server plays the proxy: it receives the absolute URL of a host
    // that is not on the no-proxy list.
    FaultServer proxy;
    ASSERT_TRUE(proxy.Start());
    proxy.Set("http://proxied.invalid:8080/file", {.body = "via proxy"});
    const char* old = std::getenv("http_proxy");
    std::string saved = old ? old : "";
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
    auto session = HttpSession::Open("");
    auto connection = HttpConnection::Connect(*session, "proxied.invalid", 8080);
    auto request = HttpRequest::Open(*connection, "GET", "/file", false);
    bool ok = request->Send("") && request->ReceiveResponse();
    Collector sink;
    bool ended = false;
    while (ok && !ended) ok = request->ReceiveBody(sink, &ended);
    std::string body = sink.body;
    if (old)
        setenv("http_proxy", saved.c_str(), 1);
    else
        unsetenv("http_proxy");
    EXPECT_TRUE(ok) << HttpErrorName(request->LastError());
    EXPECT_EQ(body, "via proxy");
    EXPECT_EQ(proxy.RequestCount("http://proxied.invalid:8080/file"), 1);
}
