// The HTTP part source over real loopback servers: nginx for whole and ranged
// reads and seeks, the fault server for everything that goes wrong.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "Zelvora/source/UserAgent.h"
#include "Zelvora/source/HttpDataSource.h"
#include "Zelvora/source/HttpDownloader.h"
#include "tests/http/HttpTestUtil.h"
#include "tests/support/FaultServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

namespace {

// Base settings for these tests, which override single fields on the copy they get. 80 buffers of
// 64 KiB make 5 MiB, so nearly all test bodies fit whole and a transfer can run ahead of its
// reader. Tests about stalls pass a short timeout in seconds.
HttpSourceSettings Settings(const std::string& url, int32_t timeoutSeconds = 10) {
    HttpSourceSettings s;
    s.url = url;
    s.timeoutSeconds = timeoutSeconds;
    s.bufferKilobytes = 64;
    s.bufferCount = 80;
    return s;
}

// Reads until a read delivers nothing, the way the demuxer's adaptor does.
std::string ReadAll(PartDataSource& source, uint32_t readSize = 65536) {
    // The loop relies on the contract that a read reports Success even when the transfer broke,
    // stalled or was closed; the count of 0 is the one sign of the end. A caller that must tell a
    // clean end from a broken one asks LastFailure() afterwards. The checks are EXPECT because
    // gtest's ASSERT needs a function returning void.
    std::string out;
    std::string buffer(readSize, '\0');
    for (;;) {
        // Reset for each round, so a Read that left the count alone ends the loop instead of
        // appending the previous count again.
        uint32_t n = 0;
        EXPECT_EQ(source.Read(buffer.data(), readSize, &n), PartStatus::Success);
        if (n == 0) return out;
        out.append(buffer.data(), n);
    }
}

// Makes a single Read call and cuts the result to what it delivered, so the string is shorter than
// count at the end of the part. Callers that compare the full count thereby also check that one
// Read gathers it all: 2000 bytes asked 10 bytes before the end come back as 10.
std::string ReadExactly(PartDataSource& source, uint32_t count) {
    std::string buffer(count, '\0');
    uint32_t n = 0;
    EXPECT_EQ(source.Read(buffer.data(), count, &n), PartStatus::Success);
    buffer.resize(n);
    return buffer;
}

// Waits on the current transfer until at least n bytes are buffered.
bool AwaitBuffered(HttpDataSource& source, uint32_t n) {
    // The shared pointer keeps this transfer alive for the whole wait, even if the source moves on
    // to another one meanwhile. Before Open there may be none, which counts as not buffered.
    std::shared_ptr<HttpDownloader> d = source.CurrentDownloader();
    if (!d) return false;
    for (;;) {
        if (d->AvailableBytes() >= n) return true;
        // Three things end the wait early: the transfer has finished, the wait woke for another
        // reason than data, or the transfer is holding with fewer than n bytes, where looping on
        // would bring nothing. The amount is read again for the answer, since the last bytes may
        // have arrived after the check above.
        if (d->Finished() || d->WaitData(n, 30000, {}) != HttpDownloader::Wake::Ready ||
            (d->Holding() && d->AvailableBytes() < n))
            return d->AvailableBytes() >= n;
    }
}

// Header lines of one recorded request, after the request line.
std::vector<std::string> HeaderNames(const std::string& head) {
    // The first line break ends the request line, so names start after it. "GET /h
    // HTTP/1.1\r\nHost: a\r\nAccept: b" gives Host and Accept. Order and duplicates are kept,
    // because tests compare the list as sent.
    std::vector<std::string> names;
    size_t at = head.find("\r\n");
    while (at != std::string::npos) {
        size_t start = at + 2;
        size_t end = head.find("\r\n", start);
        // The last line of a recorded head has no line break after it, so its end is npos and the
        // rest of the string is taken; npos - start would only work by being clamped.
        std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        names.push_back(line.substr(0, line.find(':')));
        at = end;
    }
    return names;
}

// Matches a whole line, never a part of one: the leading line break keeps "Cookie: a=1" from
// matching inside a longer header name, the trailing one from matching "Cookie: a=12". The second
// form covers the last line, which has no break behind it; its size check comes first so that the
// unsigned subtraction cannot wrap.
bool HasLine(const std::string& head, const std::string& line) {
    return head.find("\r\n" + line + "\r\n") != std::string::npos ||
           (head.size() >= line.size() + 2 && head.compare(head.size() - line.size() - 2, std::string::npos, "\r\n" + line) == 0);
}

// One nginx and one set of files serve all tests of this suite, since starting a server for each
// would be slow. That holds as long as the tests only read: nothing here may change the body, the
// directory or the server.
class NginxSourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new TempDir();
        // The 333 bytes past 5 MiB make the part slightly larger than the buffers of Settings()
        // together, and leave a short last read for the sizes used below: 333 bytes for reads of
        // 64 KiB or 1 MiB, 1613 for reads of 4095.
        body = new std::string(PatternBytes(5 * 1024 * 1024 + 333, 9));
        root->Write("part.mkv", *body);
        root->Write("a part with spaces.mkv", body->substr(0, 100000));
        nginx = new NginxServer(root->Path());
        // The result is kept and asserted in SetUp, so a server that did not start fails each test
        // with its own error text instead of a string of refused connections.
        started = nginx->Start();
    }
    static void TearDownTestSuite() {
        // The server goes first, as it serves from the directory that root owns.
        delete nginx;
        delete root;
        delete body;
    }
    void SetUp() override { ASSERT_TRUE(started) << nginx->Error(); }
    static TempDir* root;
    static std::string* body;
    static NginxServer* nginx;
    static bool started;
};
TempDir* NginxSourceTest::root = nullptr;
std::string* NginxSourceTest::body = nullptr;
NginxServer* NginxSourceTest::nginx = nullptr;
bool NginxSourceTest::started = false;

// gtest builds a new fixture object for each test, so each one gets its own server with no routes
// and with request counts from zero. The exact counts in the tests below depend on that.
class FaultSourceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()); }
    FaultServer server;
};

}  // namespace

TEST_F(NginxSourceTest, ReadsAWholePart) {
    // Each size gets a source of its own, so each starts with a new transfer at byte 0. The size 1
    // only checks that the smallest read works.
    for (uint32_t readSize : {1u, 4095u, 65536u, 1u << 20}) {
        HttpDataSource source(Settings(nginx->Url("part.mkv")));
        ASSERT_EQ(source.Open(), PartStatus::Success);
        int64_t size = 0;
        EXPECT_EQ(source.GetSize(&size), PartStatus::Success);
        EXPECT_EQ(size, static_cast<int64_t>(body->size()));
        EXPECT_STREQ(source.GetContentType(), "video/x-matroska");
        EXPECT_EQ(source.GetKind(), 2);
        EXPECT_STREQ(source.GetName(), "http");
        if (readSize == 1) {
            EXPECT_EQ(ReadExactly(source, 1), body->substr(0, 1));
            continue;  // a whole part a byte at a time is only slow
        }
        std::string got = ReadAll(source, readSize);
        EXPECT_EQ(got.size(), body->size()) << readSize;
        EXPECT_TRUE(got == *body) << readSize;
        // The position counts the bytes delivered, so it stands at the size once the part has been
        // read out.
        EXPECT_EQ(source.Position(), static_cast<int64_t>(body->size()));
    }
}

TEST_F(NginxSourceTest, SeeksInsideAndOutsideTheBufferedWindow) {
    HttpDataSource source(Settings(nginx->Url("part.mkv")));
    ASSERT_EQ(source.Open(), PartStatus::Success);
    const int64_t size = static_cast<int64_t>(body->size());
    struct Step {
        int64_t target;
        PartStatus status;
    } steps[] = {
        {1000, PartStatus::Success},        // forward, inside the buffer
        {1000, PartStatus::Success},        // to the current position
        {3000000, PartStatus::Success},     // forward, beyond the buffer: ranged request
        {500, PartStatus::Success},         // backward: ranged request
        {0, PartStatus::Success},           // to 0: a new request
        {size - 10, PartStatus::Success},   // near the end
        {size, PartStatus::Success},        // exactly the end
        {size + 1, PartStatus::InvalidArgument},    // past the known size
        {-1, PartStatus::InvalidArgument},
        {4096, PartStatus::Success},
    };
    // The test's own copy of the position, moved by each accepted seek and by the bytes read after
    // it. After the first step it is 3000 (1000 plus 2000 read), so the second step to 1000 goes
    // back. After size - 10 only 10 bytes follow and it stands at size.
    int64_t position = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.target);
        // Before a forward seek, some data of the current transfer must have arrived, so that the
        // seek meets a buffer in use and not one still empty.
        if (s.target >= 0 && s.target < size && s.target > position) {
            AwaitBuffered(source, 1);
        }
        ASSERT_EQ(source.Seek(s.target), s.status);
        // A refused seek must change nothing, so the tracked position stays as it was for the next
        // step.
        if (s.status != PartStatus::Success) continue;
        position = s.target;
        EXPECT_EQ(source.Position(), position);
        // Both sides shorten alike near the end: substr stops at the end of the body and gives an
        // empty string at exactly size, where the read delivers nothing.
        std::string got = ReadExactly(source, 2000);
        EXPECT_TRUE(got == body->substr(static_cast<size_t>(position), 2000));
        position += static_cast<int64_t>(got.size());
    }
}

TEST_F(NginxSourceTest, ReadsAPartWhoseUrlHoldsSpaces) {
    // The URL as a playlist gives it, spaces and all: sent percent-encoded.
    HttpDataSource source(Settings(nginx->Url("a part with spaces.mkv")));
    ASSERT_EQ(source.Open(), PartStatus::Success) << static_cast<int>(source.LastFailure().kind);
    EXPECT_TRUE(ReadAll(source) == body->substr(0, 100000));
}

TEST_F(NginxSourceTest, FinishedTransferGivesItsBuffersBack) {
    // A part read to its end keeps no ring memory, however long it stays open.
    HttpDataSource source(Settings(nginx->Url("part.mkv")));
    ASSERT_EQ(source.Open(), PartStatus::Success);
    // Holding the downloader here lets the test ask for its memory after the transfer is over,
    // whatever the source does with its own reference.
    std::shared_ptr<HttpDownloader> d = source.CurrentDownloader();
    ASSERT_NE(d, nullptr);
    std::string got = ReadAll(source);
    EXPECT_TRUE(got == *body);
    EXPECT_EQ(d->RingMemoryBytes(), 0u);
    // Stopped in the middle, the ring keeps what is unread until the source lets go.
    ASSERT_EQ(source.Seek(0), PartStatus::Success);
    // 1000 bytes read and 200000 more awaited, out of more than 5 MiB: the ring is sure to hold
    // unread data when its memory is checked.
    ASSERT_EQ(ReadExactly(source, 1000).size(), 1000u);
    ASSERT_TRUE(AwaitBuffered(source, 200000));
    // Fetched again because the seek back to 0 started a new transfer; the downloader held from
    // before is the finished one and would still report 0.
    d = source.CurrentDownloader();
    ASSERT_NE(d, nullptr);
    EXPECT_GT(d->RingMemoryBytes(), 0u);
}

TEST_F(FaultSourceTest, OpenReportsMissingUrlErrorsAndReuse) {
    server.Set("/ok", {.body = PatternBytes(10000)});
    server.Set("/missing", {.body = "x", .status = 404});
    server.Set("/range", {.body = "x", .status = 416});
    server.Set("/moved", {.redirectTo = server.Url("/ok")});
    // A redirect to itself never reaches an answer. It is expected as a refused connection with
    // status 0, not as an HTTP status.
    server.Set("/loop", {.redirectTo = server.Url("/loop")});
    // Each refusal keeps its reason beside the status.
    struct Case {
        // InvalidArgument and CannotOpen stand for settings turned down before any connection;
        // Failure means a connection or request was tried. An empty address gives the first, a
        // scheme other than HTTP the second, and a port nobody listens on the third.
        std::string url;
        PartStatus status;
        PartFailure failure;
        int32_t httpStatus;
        HttpError httpError;
    } cases[] = {
        {"", PartStatus::InvalidArgument, PartFailure::BadSettings, 0, HttpError::None},
        {server.Url("/missing"), PartStatus::Failure, PartFailure::HttpStatus, 404, HttpError::None},
        {server.Url("/range"), PartStatus::Failure, PartFailure::HttpStatus, 416, HttpError::None},
        {server.Url("/loop"), PartStatus::Failure, PartFailure::Connect, 0, HttpError::Refused},
        {"ftp://127.0.0.1/x", PartStatus::CannotOpen, PartFailure::BadSettings, 0, HttpError::None},
        {"http://127.0.0.1:" + std::to_string(PickFreeLoopbackPort()) + "/x", PartStatus::Failure,
         PartFailure::Connect, 0, HttpError::Connect},
        {server.Url("/moved"), PartStatus::Success, PartFailure::None, 200, HttpError::None},
        {server.Url("/ok"), PartStatus::Success, PartFailure::None, 200, HttpError::None},
    };
    for (const Case& c : cases) {
        HttpDataSource source(Settings(c.url));
        EXPECT_EQ(source.Open(), c.status) << c.url;
        PartSourceFailure failure = source.LastFailure();
        EXPECT_EQ(failure.kind, c.failure) << c.url;
        // Status and HTTP error are compared for refusals only, so the 200 in the two rows that
        // succeed is not checked here.
        if (c.failure != PartFailure::None) {
            EXPECT_EQ(failure.httpStatus, c.httpStatus) << c.url;
            EXPECT_EQ(failure.httpError, c.httpError) << c.url;
        }
        if (c.status == PartStatus::Success) {
            EXPECT_TRUE(ReadAll(source) == PatternBytes(10000)) << c.url;
        }
        if (c.status == PartStatus::Failure) {
            // Set to a value Read must overwrite: the 0 checked below then comes from the call and
            // not from the initialisation.
            uint32_t n = 7;
            char byte;
            EXPECT_EQ(source.Read(&byte, 1, &n), PartStatus::Success);
            EXPECT_EQ(n, 0u) << "an error body never reaches the reader";
        }
    }
    // A second Open after a successful one makes no new request.
    HttpDataSource source(Settings(server.Url("/ok")));
    // Open on an open source succeeds without touching the transfer, so callers need not track
    // whether they have opened it already.
    ASSERT_EQ(source.Open(), PartStatus::Success);
    ASSERT_EQ(source.Open(), PartStatus::Success);
    EXPECT_EQ(server.RequestCount("/ok"), 3);  // two above (one via /moved) and this one
    // A failed Open leaves nothing behind: the next Open asks again.
    HttpDataSource failing(Settings(server.Url("/missing")));
    EXPECT_EQ(failing.Open(), PartStatus::Failure);
    EXPECT_EQ(failing.Open(), PartStatus::Failure);
    // One request from the table above and one for each of the two Opens here. A failure that was
    // remembered would leave the count at 2.
    EXPECT_EQ(server.RequestCount("/missing"), 3);
}

TEST_F(FaultSourceTest, SizeOfChunkedAndLengthlessAnswers) {
    const std::string body = PatternBytes(200000, 5);
    server.Set("/chunked", {.body = body, .chunked = true});
    server.Set("/nolength", {.body = body, .noContentLength = true});
    struct Case {
        const char* path;
        PartStatus sizeStatus;
        int64_t size;
    } cases[] = {{"/chunked", PartStatus::Success, INT64_MAX}, {"/nolength", PartStatus::Unsupported, 0}};
    for (const Case& c : cases) {
        HttpDataSource source(Settings(server.Url(c.path)));
        ASSERT_EQ(source.Open(), PartStatus::Success) << c.path;
        // Starts at -1 to show that GetSize writes its result in both cases, also when it returns
        // Unsupported, where it must give 0. A chunked answer has a size that is not known yet,
        // given as INT64_MAX with Success, so a caller must not take that number for a length.
        int64_t size = -1;
        EXPECT_EQ(source.GetSize(&size), c.sizeStatus) << c.path;
        EXPECT_EQ(size, c.size) << c.path;
        EXPECT_TRUE(ReadAll(source, 30000) == body) << c.path;
    }
    // Never opened: the null pointer is turned down before the state of the source matters.
    HttpDataSource source(Settings(server.Url("/chunked")));
    EXPECT_EQ(source.GetSize(nullptr), PartStatus::InvalidArgument);
}

TEST_F(FaultSourceTest, SendsDefaultHeadersInOrder) {
    server.Set("/h", {.body = "x"});
    struct Case {
        std::string cookie, referer, agent, extra;
        // The lists show how extra headers replace the source's own: the default line disappears
        // from its place and the extra one goes out at the end, as User-Agent and Accept do in the
        // last row. In the third row the agent "x" is not sent; the default agent stands in for
        // it.
        std::vector<std::string> names;  // header names after Host, in order
        std::string agentLine;            // expected User-Agent line, "" for none from us
    } cases[] = {
        {"", "", "", "", {"Host", "User-Agent", "Accept", "Connection", "Cache-Control", "Pragma", "If-Modified-Since"},
         std::string("User-Agent: ") + kDefaultUserAgent},
        {"a=1", "http://r/", "my-agent/2", "",
         {"Host", "User-Agent", "Accept", "Connection", "Cache-Control", "Pragma", "If-Modified-Since", "Cookie",
          "Referer"},
         "User-Agent: my-agent/2"},
        {"a=1", "", "x", "Cookie: host=1\r\nX-Extra: 2",
         {"Host", "User-Agent", "Accept", "Connection", "Cache-Control", "Pragma", "If-Modified-Since", "Cookie",
          "X-Extra"},
         std::string("User-Agent: ") + kDefaultUserAgent},
        {"", "", "my-agent/2", "User-Agent: host-agent\r\nAccept: video/*",
         {"Host", "Connection", "Cache-Control", "Pragma", "If-Modified-Since", "User-Agent", "Accept"},
         "User-Agent: host-agent"},
    };
    int n = 0;
    for (const Case& c : cases) {
        HttpSourceSettings s = Settings(server.Url("/h"));
        s.cookie = c.cookie;
        s.referer = c.referer;
        s.userAgent = c.agent;
        s.extraHeaders = c.extra;
        HttpDataSource source(s);
        ASSERT_EQ(source.Open(), PartStatus::Success);
        auto requests = server.Requests("/h");
        // All rows ask for the same path, so the recorded list must grow by exactly one per row.
        // This also ensures that back() is the request of this row.
        ASSERT_EQ(requests.size(), static_cast<size_t>(++n));
        const std::string& head = requests.back();
        EXPECT_EQ(HeaderNames(head), c.names) << head;
        EXPECT_TRUE(HasLine(head, c.agentLine)) << head;
        // The extra Cookie replaces the one from the settings, so "Cookie: a=1" must be absent in
        // the third row. In the last row the cookie is empty, and the check is that no empty
        // Cookie line goes out.
        if (!c.extra.empty()) {
            EXPECT_FALSE(HasLine(head, "Cookie: " + c.cookie)) << head;
        }
    }
    // Index 1 is the request of the second row, the one that sets both cookie and referer through
    // the settings without extra headers.
    const std::string last = server.Requests("/h")[1];
    EXPECT_TRUE(HasLine(last, "Cookie: a=1"));
    EXPECT_TRUE(HasLine(last, "Referer: http://r/"));
    EXPECT_TRUE(HasLine(last, "If-Modified-Since: Tue, 01 Jan 1901 00:00:00 GMT"));
}

TEST_F(FaultSourceTest, SendsTheLongestValuesAPlaylistAccepts) {
    // The playlist takes a user agent of 511 bytes, a referer of 2047 and a
    // cookie of 1023: each goes out whole. One byte more cannot come from a
    // playlist and is refused before anything is sent.
    server.Set("/long", {.body = "x"});
    // The fixed beginnings count towards the limits: 6 + 505 = 511, 9 + 2038 = 2047 and 2 + 1021 =
    // 1023. The asserts below guard this arithmetic, since a value one byte off would test another
    // case.
    const std::string agent = "agent/" + std::string(505, 'a');
    const std::string referer = "http://r/" + std::string(2038, 'r');
    const std::string cookie = "c=" + std::string(1021, 'c');
    ASSERT_EQ(agent.size(), 511u);
    ASSERT_EQ(referer.size(), 2047u);
    ASSERT_EQ(cookie.size(), 1023u);
    struct Case {
        std::string agent, referer;
        // The two values are turned down in different ways: an agent one byte too long gives
        // CannotOpen, a referer one byte too long gives Failure. In both cases the request count
        // must stay where it was.
        PartStatus status;
    } cases[] = {
        {agent, referer, PartStatus::Success},
        {agent + "a", referer, PartStatus::CannotOpen},
        {agent, referer + "r", PartStatus::Failure},
    };
    int sent = 0;
    for (const Case& c : cases) {
        HttpSourceSettings s = Settings(server.Url("/long"));
        s.userAgent = c.agent;
        s.referer = c.referer;
        s.cookie = cookie;
        HttpDataSource source(s);
        EXPECT_EQ(source.Open(), c.status) << c.agent.size() << " " << c.referer.size();
        if (c.status != PartStatus::Success) continue;
        ++sent;
        ASSERT_EQ(server.RequestCount("/long"), sent);
        const std::string head = server.Requests("/long").back();
        EXPECT_TRUE(HasLine(head, "User-Agent: " + agent));
        EXPECT_TRUE(HasLine(head, "Referer: " + referer));
        EXPECT_TRUE(HasLine(head, "Cookie: " + cookie));
        EXPECT_EQ(ReadAll(source), "x");
    }
    EXPECT_EQ(server.RequestCount("/long"), sent) << "values too long are never sent";
}

TEST_F(FaultSourceTest, PathBytesARequestLineCannotCarryAreEncoded) {
    // The route is registered under the encoded form, so only a request encoded in just this way
    // finds it. Space becomes %20, tab %09, and the two UTF-8 bytes of one letter %C3%A9, each
    // byte by itself; the characters that structure the address (/ ? =) stay as they are.
    server.Set("/a%20b%09c%C3%A9.flv?x=1%202", {.body = "encoded"});
    HttpDataSource source(Settings(server.Url("/a b\tc\xc3\xa9.flv?x=1 2")));
    ASSERT_EQ(source.Open(), PartStatus::Success);
    EXPECT_EQ(ReadAll(source), "encoded");
    ASSERT_EQ(server.RequestCount("/a%20b%09c%C3%A9.flv?x=1%202"), 1);
    // rfind with position 0 can match at the start only, so this checks that the head begins with
    // the complete request line.
    EXPECT_EQ(server.Requests("/a%20b%09c%C3%A9.flv?x=1%202")[0].rfind("GET /a%20b%09c%C3%A9.flv?x=1%202 HTTP/1.1\r\n", 0),
              0u);
}

TEST_F(FaultSourceTest, BodyLongerThanItsLengthGivesItsFirstLengthBytesEveryTime) {
    // The server keeps its connections and sends 5000 bytes more than it
    // announced. Every part read through it, one after the other, is its
    // Content-Length bytes, however the extra bytes fall.
    const std::string body = PatternBytes(150000, 14);
    server.Set("/long-body", {.body = body, .keepAlive = true, .excess = PatternBytes(5000, 15)});
    // A single round could pass by luck of timing. With several, surplus bytes of one answer that
    // were taken for the beginning of the next would show as a failed Open, a wrong size or a
    // shifted body in a later round.
    for (int round = 0; round < 8; ++round) {
        HttpDataSource source(Settings(server.Url("/long-body")));
        ASSERT_EQ(source.Open(), PartStatus::Success) << round;
        int64_t size = 0;
        EXPECT_EQ(source.GetSize(&size), PartStatus::Success);
        EXPECT_EQ(size, static_cast<int64_t>(body.size()));
        std::string got = ReadAll(source, 30000);
        EXPECT_EQ(got.size(), body.size()) << round;
        EXPECT_TRUE(got == body) << round;
        EXPECT_EQ(source.LastFailure().kind, PartFailure::None) << round;
    }
}

TEST_F(FaultSourceTest, SlowServerStallsAndItsReconnectsAreBounded) {
    // 10 bytes every 50 ms (200 bytes a second) after a quick start: below
    // the floor of 1 KiB a second over the timeout (1 s here).
    const std::string body = PatternBytes(24000, 16);
    // At 200 bytes a second the last 4000 bytes would need 20 seconds, far beyond the timeout of 1
    // second. Data keeps arriving all the time, so only a limit on the rate can end this transfer;
    // a limit on silence would not.
    server.Set("/slow", {.body = body, .trickleBytes = 10, .trickleDelayMs = 50, .trickleFrom = 20000});
    HttpDataSource source(Settings(server.Url("/slow"), 1));
    ASSERT_EQ(source.Open(), PartStatus::Success);
    std::string got = ReadAll(source);
    EXPECT_GE(got.size(), 20000u);
    EXPECT_LT(got.size(), body.size()) << "a trickle counts as a stall";
    EXPECT_TRUE(got == body.substr(0, got.size()));
    PartSourceFailure failure = source.LastFailure();
    EXPECT_EQ(failure.kind, PartFailure::Stalled);
    EXPECT_EQ(failure.httpError, HttpError::Timeout);
    // The reader may reconnect after a stall, a bounded number of times.
    int reopened = 0;
    // Each pass reopens where the data ended and reads until the next stall. The loop is meant to
    // end by ReopenAt refusing; the check against 10 stops the test if the bound does not hold.
    while (source.ReopenAt(static_cast<int64_t>(got.size())) == PartStatus::Success) {
        ASSERT_LT(++reopened, 10);
        std::string more = ReadAll(source);
        got += more;
        EXPECT_EQ(source.LastFailure().kind, PartFailure::Stalled);
    }
    // The first transfer has already used up one stall, which leaves kMaxStalls - 1 reopenings.
    // Together with the first request the server therefore sees kMaxStalls requests, and the
    // refused reopening sends none.
    EXPECT_EQ(reopened, HttpDataSource::kMaxStalls - 1);
    EXPECT_EQ(source.LastFailure().kind, PartFailure::Stalled) << "the refusal says why";
    EXPECT_TRUE(got == body.substr(0, got.size()));
    EXPECT_EQ(server.RequestCount("/slow"), HttpDataSource::kMaxStalls);
    uint32_t n = 7;
    char byte = 0;
    EXPECT_EQ(source.Read(&byte, 1, &n), PartStatus::Success);
    EXPECT_EQ(n, 0u);
}

TEST_F(FaultSourceTest, HeaderValuesCannotAddRequestLines) {
    server.Set("/h", {.body = "x"});
    struct Case {
        // Two rows are written with care for C++ literals. "ag\x0b" "ent" is split because a hex
        // escape takes in all hex digits that follow, so the e would become part of it. The cookie
        // with a NUL is given its length of 7, since a string built from a bare pointer would end
        // at the NUL.
        std::string cookie, referer, agent;
    } cases[] = {
        {"a=1\r\nX-Evil: 1", "", ""},
        {"", "http://r/\nX-Evil: 1", ""},
        {"", "", "agent\r\nX-Evil: 1"},
        {"a=1\r", "", ""},
        // Other control bytes may stand in no header value either (a NUL would cut it short).
        {"", "", "agent\x01"},
        {"", "", "agent\x7f"},
        {"", "", "ag\x0b" "ent"},
        {"", "", "ag\x0c" "ent"},
        {std::string("a=1\0b=2", 7), "", ""},
        {"", "http://r/\x1b[0m", ""},
    };
    for (const Case& c : cases) {
        HttpSourceSettings s = Settings(server.Url("/h"));
        s.cookie = c.cookie;
        s.referer = c.referer;
        s.userAgent = c.agent;
        HttpDataSource source(s);
        EXPECT_EQ(source.Open(), PartStatus::CannotOpen);
    }
    EXPECT_EQ(server.RequestCount("/h"), 0) << "nothing was sent";
    // A tab is a space in a header value: sent as it is.
    HttpSourceSettings s = Settings(server.Url("/h"));
    // The tab is the one control byte let through, so the check must not be widened to everything
    // below the space.
    s.userAgent = "agent\t/2";
    HttpDataSource source(s);
    ASSERT_EQ(source.Open(), PartStatus::Success);
    EXPECT_TRUE(HasLine(server.Requests("/h").back(), "User-Agent: agent\t/2"));
}

TEST_F(FaultSourceTest, ReopenAtAsksForTheRangeFirst) {
    const std::string body = PatternBytes(50000, 6);
    server.Set("/r", {.body = body});
    HttpDataSource source(Settings(server.Url("/r")));
    ASSERT_EQ(source.Open(), PartStatus::Success);
    // ReopenAt returns Success although the body has only 50000 bytes: it does not judge the
    // range. The position moves at once, and the server's refusal shows only in the read that
    // follows.
    ASSERT_EQ(source.ReopenAt(123456789), PartStatus::Success);
    EXPECT_EQ(source.Position(), 123456789);
    std::string rest = ReadAll(source);
    EXPECT_TRUE(rest.empty()) << "a refused range reads as the end";
    ASSERT_TRUE(server.AwaitRequests("/r", 2));
    auto names = HeaderNames(server.Requests("/r")[1]);
    // Host and the agent come from the session; Range leads the request's own headers.
    std::vector<std::string> expected = {"Host", "User-Agent", "Range", "Accept"};
    // Guards the iterator arithmetic in the next check. Only the first four names are compared, so
    // headers after Accept may change without failing this test.
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4), expected);
    EXPECT_TRUE(HasLine(server.Requests("/r")[1], "Range: bytes=123456789-"));

    // A refused range does not use up the source: it can be reopened at a valid offset and
    // delivers the last 10000 bytes.
    ASSERT_EQ(source.ReopenAt(40000), PartStatus::Success);
    EXPECT_TRUE(ReadAll(source) == body.substr(40000));
}

TEST_F(FaultSourceTest, SeekSkipsInTheBufferOrReconnects) {
    // The server stops sending at fixed offsets, which fixes how much is buffered.
    const std::string body = PatternBytes(100000, 7);
    struct Case {
        // Each row seeks 1000 bytes ahead. With 5000 unread bytes the source skips within its
        // buffer; with 1500 or 2000 it reconnects although the target is already buffered. A
        // target inside the buffer is thus not enough by itself; enough data must be there as
        // well.
        int64_t buffered;   // bytes sent before the stall
        int64_t read;       // bytes read before the seek
        bool skips;
    } cases[] = {{5000, 0, true}, {1500, 0, false}, {5100, 100, true}, {2100, 100, false}};
    int n = 0;
    for (const Case& c : cases) {
        // A path for each row, so that the request counts below start from zero each time.
        std::string path = "/s" + std::to_string(n++);
        server.Set(path, {.body = body, .stallAt = c.buffered});
        HttpDataSource source(Settings(server.Url(path)));
        ASSERT_EQ(source.Open(), PartStatus::Success);
        if (c.read) {
            ASSERT_EQ(ReadExactly(source, static_cast<uint32_t>(c.read)).size(), static_cast<size_t>(c.read));
        }
        // The seek decides by what is buffered at that moment. Without this wait a row with 5000
        // bytes could seek before they have arrived and reconnect.
        ASSERT_TRUE(AwaitBuffered(source, static_cast<uint32_t>(c.buffered - c.read)));
        int64_t target = c.read + 1000;
        ASSERT_EQ(source.Seek(target), PartStatus::Success);
        EXPECT_EQ(source.Position(), target);
        if (c.skips) {
            EXPECT_EQ(server.RequestCount(path), 1) << path;
        } else {
            ASSERT_TRUE(server.AwaitRequests(path, 2));
            EXPECT_TRUE(HasLine(server.Requests(path)[1], "Range: bytes=" + std::to_string(target) + "-"));
        }
        server.Release();
        EXPECT_TRUE(ReadExactly(source, 300) == body.substr(static_cast<size_t>(target), 300)) << path;
    }
}

TEST_F(FaultSourceTest, RangeAnswersNeverSpliceWrongBytes) {
    const std::string body = PatternBytes(300000, 8);
    server.Set("/ignores", {.body = body, .honourRange = false});
    // The skew moves the start of the range answered. At 200000, +100 starts at 200100 and bytes
    // are missing, so nothing may be delivered; -100 starts at 199900 and the first 100 bytes can
    // be dropped. An ignored range starts at 0 and is cut down in the same way.
    server.Set("/later", {.body = body, .rangeSkew = 100});
    server.Set("/earlier", {.body = body, .rangeSkew = -100});
    struct Case {
        const char* path;
        bool delivers;
    } cases[] = {{"/ignores", true}, {"/later", false}, {"/earlier", true}};
    for (const Case& c : cases) {
        HttpDataSource source(Settings(server.Url(c.path)));
        ASSERT_EQ(source.Open(), PartStatus::Success);
        ASSERT_EQ(ReadExactly(source, 1000).size(), 1000u);
        // This succeeds for the mismatching answer too. That the range is wrong comes out while
        // reading, as an empty read with the reason in LastFailure().
        ASSERT_EQ(source.ReopenAt(200000), PartStatus::Success);
        std::string rest = ReadAll(source);
        if (c.delivers) {
            EXPECT_TRUE(rest == body.substr(200000)) << c.path << " " << rest.size();
            EXPECT_EQ(source.LastFailure().kind, PartFailure::None) << c.path;
        } else {
            EXPECT_TRUE(rest.empty()) << c.path;
            PartSourceFailure failure = source.LastFailure();
            EXPECT_EQ(failure.kind, PartFailure::RangeMismatch) << c.path;
            EXPECT_EQ(failure.httpStatus, 206) << c.path;
        }
    }
}

TEST_F(FaultSourceTest, DroppedConnectionsResumeWithRangedRequests) {
    // What the demuxer's adaptor does with reconnect on: a read of nothing
    // before the known end reopens at the position reached.
    const std::string body = PatternBytes(1500000, 10);
    // The drops at 400000 and 400001 leave one transfer a single byte to deliver. The resume must
    // count that byte: asking for 400000 again would double it.
    server.Set("/d", {.body = body, .dropAt = {1000, 400000, 400001, 1200000}});
    HttpDataSource source(Settings(server.Url("/d")));
    ASSERT_EQ(source.Open(), PartStatus::Success);
    std::string got;
    int reopens = 0;
    // The body is complete when its size is reached, so no reopening follows the last piece. The
    // limit of 10 keeps a source that makes no progress from looping forever.
    while (got.size() < body.size() && reopens < 10) {
        std::string more = ReadAll(source, 32768);
        got += more;
        if (got.size() < body.size()) {
            // The stop keeps its reason: the body broke off.
            EXPECT_EQ(source.LastFailure().kind, PartFailure::TransferBroken) << got.size();
            ASSERT_EQ(source.ReopenAt(static_cast<int64_t>(got.size())), PartStatus::Success);
            ++reopens;
        }
    }
    EXPECT_EQ(reopens, 4);
    EXPECT_TRUE(got == body) << got.size();
    auto requests = server.Requests("/d");
    // One first request and four resumes. This must stop the test on failure, because the loop
    // below indexes the list up to 4.
    ASSERT_EQ(requests.size(), 5u);
    const char* ranges[] = {"bytes=1000-", "bytes=400000-", "bytes=400001-", "bytes=1200000-"};
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(HasLine(requests[i + 1], std::string("Range: ") + ranges[i])) << i;
}

TEST_F(FaultSourceTest, StallsAndPausesEndTheReadAfterTheWait) {
    const std::string body = PatternBytes(100000, 11);
    server.Set("/stall", {.body = body, .stallAt = 30000});
    server.Set("/paused", {.body = body});
    {
        HttpDataSource source(Settings(server.Url("/stall"), 1));
        ASSERT_EQ(source.Open(), PartStatus::Success);
        std::string got = ReadAll(source);
        EXPECT_TRUE(got == body.substr(0, 30000)) << got.size();
        // Whichever timeout saw it first, the stall is the reason kept.
        PartSourceFailure failure = source.LastFailure();
        EXPECT_TRUE(failure.kind == PartFailure::Stalled ||
                    (failure.kind == PartFailure::TransferBroken && failure.httpError == HttpError::Timeout))
            << static_cast<int>(failure.kind) << " " << HttpErrorName(failure.httpError);
    }
    {
        HttpSourceSettings settings = Settings(server.Url("/paused"), 1);
        // Two buffers of 1 KiB against a body of 100000 bytes: however fast the server is, the
        // paused transfer cannot have taken in the whole body, so the read has to run into the
        // pause.
        settings.bufferKilobytes = 1;  // a ring far smaller than the body
        settings.bufferCount = 2;
        HttpDataSource source(settings);
        EXPECT_EQ(source.Pause(), PartStatus::Success) << "no transfer yet: still 0";
        ASSERT_EQ(source.Open(), PartStatus::Success);
        // Paused with nothing to resume it: the read drains what is buffered, waits out the
        // timeout of 1 second and then ends like one from a silent server.
        ASSERT_EQ(source.Pause(), PartStatus::Success);
        std::string got = ReadAll(source);
        EXPECT_LT(got.size(), body.size());
        EXPECT_TRUE(got == body.substr(0, got.size()));
        EXPECT_EQ(source.LastFailure().kind, PartFailure::Stalled) << "held at the gate, nothing came";
        EXPECT_EQ(source.Resume(), PartStatus::Success);
    }
    {
        // No wait at all with a zero timeout: nothing buffered ends the source.
        server.Set("/slow", {.body = body, .stallBeforeHeaders = false, .trickleBytes = 10, .trickleDelayMs = 50});
        // At 10 bytes every 50 ms the whole body would take over eight minutes. The read must end
        // at the first moment the buffer is empty, so it returns only a part of the body.
        HttpDataSource source(Settings(server.Url("/slow"), 0));
        ASSERT_EQ(source.Open(), PartStatus::Success);
        std::string got = ReadAll(source);
        EXPECT_LT(got.size(), body.size());
    }
}

TEST_F(FaultSourceTest, CloseAndDestructionEndBlockedCallsPromptly) {
    // Timeouts far beyond the test's limit: only the abort can end these calls.
    const std::string body = PatternBytes(100000, 12);
    server.Set("/body", {.body = body, .stallAt = 20000});
    server.Set("/head", {.body = body, .stallBeforeHeaders = true});

    {   // Close from another thread while a Read waits.
        HttpDataSource source(Settings(server.Url("/body"), 100));
        ASSERT_EQ(source.Open(), PartStatus::Success);
        // Waits for the request, so that Close meets a running transfer. Whether the reader is
        // already blocked is left open on purpose; both orders must end the read.
        std::thread closer([&] {
            EXPECT_TRUE(server.AwaitRequests("/body", 1));
            source.Close();  // whether the Read waits already or is about to
        });
        std::string got = ReadAll(source);
        closer.join();
        // How much was read before the close depends on timing, so only the content is checked:
        // what came must be the beginning of the body.
        EXPECT_TRUE(got == body.substr(0, got.size()));
        EXPECT_TRUE(server.AwaitFinished("/body", 1));
        EXPECT_EQ(source.Open(), PartStatus::Success) << "a closed source opens again from 0";
        EXPECT_TRUE(ReadExactly(source, 100) == body.substr(0, 100));
    }
    {   // Destruction while Open waits for headers.
        // On the heap, so that the test can choose the moment of destruction while the other
        // thread is still inside Open.
        auto* source = new HttpDataSource(Settings(server.Url("/head"), 100));
        // A value that neither outcome of this Open would give, so a thread that never stored its
        // result is noticed. It is read only after join, which orders the write before the read.
        PartStatus status = PartStatus::InvalidArgument;
        std::thread opener([&] { status = source->Open(); });
        ASSERT_TRUE(server.AwaitRequests("/head", 1));
        delete source;
        opener.join();
        EXPECT_EQ(status, PartStatus::Failure);
        EXPECT_TRUE(server.AwaitFinished("/head", 1));
    }
    {   // Close from another thread during Open.
        HttpDataSource source(Settings(server.Url("/head"), 100));
        PartStatus status = PartStatus::InvalidArgument;
        std::thread opener([&] { status = source.Open(); });
        // The count goes on from the block above, which made the first request to this path.
        // Waiting for 1 would return at once, and Close could come before Open had sent anything.
        ASSERT_TRUE(server.AwaitRequests("/head", 2));
        source.Close();
        opener.join();
        // Close may meet Open at different points, so either result is accepted. What matters is
        // that Open returns long before its timeout of 100 seconds and that the server sees the
        // connection end.
        EXPECT_TRUE(status == PartStatus::Failure || status == PartStatus::Success);
        EXPECT_TRUE(server.AwaitFinished("/head", 2));
    }
}

TEST(UserAgent, DefaultIsASetting) {
    char buffer[1024] = {};
    // The size goes in by pointer as the room in the buffer and is set again before each call, so
    // no call depends on what the one before left in it.
    uint32_t size = sizeof buffer;
    // A value from the environment the tests were started in would otherwise replace the built-in
    // default.
    unsetenv(kUserAgentVariable);
    EXPECT_EQ(GetDefaultUserAgent(0, buffer, &size), 0);
    EXPECT_STREQ(buffer, kDefaultUserAgent);
    setenv(kUserAgentVariable, "configured/3", 1);
    size = sizeof buffer;
    EXPECT_EQ(GetDefaultUserAgent(0, buffer, &size), 0);
    EXPECT_STREQ(buffer, "configured/3");
    // A configured value that could break up the header is passed over, and the call still
    // succeeds with the built-in default. A bad setting therefore does not stop requests.
    setenv(kUserAgentVariable, "bad\r\nX: 1", 1);
    size = sizeof buffer;
    EXPECT_EQ(GetDefaultUserAgent(0, buffer, &size), 0);
    EXPECT_STREQ(buffer, kDefaultUserAgent);
    // Four bytes cannot hold the default agent. The call must return 1 and leave the buffer alone,
    // which the x in the first place shows; a shortened agent would have overwritten it.
    char tiny[4] = {'x', 0, 0, 0};
    size = sizeof tiny;
    EXPECT_EQ(GetDefaultUserAgent(0, tiny, &size), 1);
    EXPECT_EQ(tiny[0], 'x');
    // The environment belongs to the whole process, so a value left behind would still be set for
    // tests that run later.
    unsetenv(kUserAgentVariable);
}
