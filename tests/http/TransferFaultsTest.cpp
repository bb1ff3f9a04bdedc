// The HTTP source against what a server or the host may do mid-transfer: the
// stream's cancel during every wait, stalls that recover, connections that
// break again and again, a resource that changes between a transfer and its
// resume, and answers that are not HTTP. Real loopback servers (the fault
// server), real transfer threads; cancels are checked by order: the servers
// below stall until they are stopped, so a call that returns was woken.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Zelvora/base/CancelSignal.h"
#include "Zelvora/source/HttpDataSource.h"
#include "Zelvora/source/HttpPartSourceTable.h"
#include "Zelvora/source/HttpTransferEngine.h"
#include "tests/http/HttpTestUtil.h"
#include "tests/support/FaultServer.h"

namespace {

HttpSourceSettings Settings(const std::string& url, int32_t timeoutSeconds = 10) {
    HttpSourceSettings s;
    s.url = url;
    s.timeoutSeconds = timeoutSeconds;
    return s;
}

struct Drained {
    std::string bytes;
    PartStatus status = PartStatus::Success;  ///< of the last read
};

// Reads until a read delivers nothing or fails.
Drained ReadAll(PartDataSource& source, uint32_t readSize = 65536) {
    Drained out;
    std::string buffer(readSize, '\0');
    for (;;) {
        uint32_t n = 0;
        out.status = source.Read(buffer.data(), readSize, &n);
        if (out.status != PartStatus::Success || n == 0) return out;
        out.bytes.append(buffer.data(), n);
    }
}

// Reads as the demuxer's adaptor does with reconnect on: a read of nothing
// before the known end resumes at the byte reached, until the source refuses.
struct Resumed {
    std::string bytes;
    int resumes = 0;
    PartSourceFailure refusal;
};
Resumed ReadResuming(HttpDataSource& source, size_t size) {
    Resumed out;
    while (out.bytes.size() < size && out.resumes < 20) {
        out.bytes += ReadAll(source).bytes;
        if (out.bytes.size() >= size) break;
        if (source.ReopenAt(static_cast<int64_t>(out.bytes.size())) != PartStatus::Success) {
            out.refusal = source.LastFailure();
            break;
        }
        ++out.resumes;
    }
    return out;
}

class TransferFaults : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()); }
    FaultServer server;
};

}  // namespace

TEST_F(TransferFaults, CancelEndsEveryWaitOfTheSource) {
    // Timeouts far beyond the test's limit and servers that stall for good:
    // only the cancel can end these calls.
    const std::string body = PatternBytes(300000, 21);
    server.Set("/head", {.body = body, .stallBeforeHeaders = true, .stallForever = true});
    server.Set("/body", {.body = body, .stallAt = 20000, .stallForever = true});
    server.Set("/ok", {.body = body});
    struct Case {
        const char* where;
        const char* path;
        int32_t kib, count;  ///< ring geometry
        int requests;        ///< sent before the call blocks
        // Runs up to the call that blocks (setting reached just before it)
        // and returns that call's status.
        std::function<PartStatus(HttpDataSource&, std::atomic<bool>&)> block;
    } cases[] = {
        {"open: waiting for the headers", "/head", 64, 80, 1,
         [](HttpDataSource& s, std::atomic<bool>& reached) {
             reached = true;
             return s.Open();
         }},
        {"read: waiting for the body", "/body", 64, 80, 1,
         [](HttpDataSource& s, std::atomic<bool>& reached) {
             if (s.Open() != PartStatus::Success) return PartStatus::InvalidArgument;
             reached = true;
             return ReadAll(s).status;
         }},
        {"read: the transfer paused", "/ok", 1, 2, 1,
         [](HttpDataSource& s, std::atomic<bool>& reached) {
             if (s.Open() != PartStatus::Success || s.Pause() != PartStatus::Success)
                 return PartStatus::InvalidArgument;
             reached = true;
             return ReadAll(s, 1 << 20).status;
         }},
        {"read: a resume whose body stalls", "/body", 64, 80, 2,
         [](HttpDataSource& s, std::atomic<bool>& reached) {
             if (s.Open() != PartStatus::Success || s.ReopenAt(25000) != PartStatus::Success)
                 return PartStatus::InvalidArgument;
             reached = true;
             return ReadAll(s).status;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        CancelSignal cancel;
        HttpSourceSettings settings = Settings(server.Url(c.path), 100);
        settings.cancel = &cancel;
        settings.bufferKilobytes = c.kib;
        settings.bufferCount = c.count;
        HttpDataSource source(settings);
        const int before = server.RequestCount(c.path);
        PartStatus status = PartStatus::Success;
        std::atomic<bool> reached{false};
        std::thread blocked([&] { status = c.block(source, reached); });
        // Cancelled once the call that blocks has begun and its request is
        // out, whether it waits already or is about to: it must end either way.
        ASSERT_TRUE(server.AwaitRequests(c.path, before + c.requests));
        while (!reached.load()) std::this_thread::yield();
        cancel.Cancel();
        blocked.join();
        EXPECT_EQ(status, PartStatus::Failure);
        EXPECT_EQ(source.LastFailure().kind, PartFailure::Cancelled);
        // While the cancel stands, no new request goes out.
        const int sent = server.RequestCount(c.path);
        EXPECT_EQ(source.ReopenAt(1000), PartStatus::Failure);
        EXPECT_EQ(source.LastFailure().kind, PartFailure::Cancelled);
        // Reads no longer wait, until the signal is re-armed: what is
        // buffered, then cancelled (a transfer is left) or nothing (none is).
        std::string buffer(1 << 20, '\0');
        uint32_t n = 0;
        while (source.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &n) ==
                   PartStatus::Success &&
               n > 0) {
        }
        if (n == 0 && source.LastFailure().kind != PartFailure::None) {
            EXPECT_EQ(source.LastFailure().kind, PartFailure::Cancelled);
        }
        EXPECT_EQ(server.RequestCount(c.path), sent);
        // Re-armed, the same source opens and reads again.
        cancel.Rearm();
        const std::string url = server.Url("/ok");
        source.UpdateSettings(&url, nullptr, nullptr, nullptr);
        source.Close();
        ASSERT_EQ(source.Open(), PartStatus::Success);
        ASSERT_EQ(source.Read(buffer.data(), 1000, &n), PartStatus::Success);
        EXPECT_TRUE(buffer.substr(0, n) == body.substr(0, n) && n > 0);
    }
}

TEST_F(TransferFaults, CancelEndsALookAheadOpenOfTheTable) {
    // Part 0 is open; part 1 is opened ahead and its server never answers.
    const std::string body = PatternBytes(100000, 22);
    server.Set("/p0", {.body = body});
    server.Set("/p1", {.body = body, .stallBeforeHeaders = true, .stallForever = true});
    CancelSignal cancel;
    HttpPartSourceTable table;
    table.cancel = &cancel;
    ASSERT_EQ(table.Initialize(nullptr), PartTableResult::Success);
    for (const char* path : {"/p0", "/p1"}) {
        PartSourceRecord record{};
        SetRecordField(record.location, server.Url(path));
        record.timeoutSeconds = 100;
        int32_t index = -1;
        ASSERT_EQ(table.AddPart(&record, &index), PartTableResult::Success);
    }
    ASSERT_EQ(table.OpenPart(0), PartTableResult::Success);
    PartTableResult result = PartTableResult::Success;
    std::thread ahead([&] { result = table.OpenPart(1); });
    ASSERT_TRUE(server.AwaitRequests("/p1", 1));
    cancel.Cancel();
    ahead.join();
    EXPECT_NE(result, PartTableResult::Success);
    EXPECT_EQ(table.GetPartState(1), PartState::Closed);
    EXPECT_EQ(table.LastFailureOf(1).kind, PartFailure::Cancelled);
    // Part 0's transfer is untouched by the cancel: its bytes are all there.
    cancel.Rearm();
    EXPECT_TRUE(ReadAll(*table.GetPartSource(0)).bytes == body);
    table.Uninitialize();
}

TEST_F(TransferFaults, StallsInARowEndThePartStallsThatRecoverDoNot) {
    // Each stall lasts until the source gives up on it (1 s), then the reader
    // resumes at the byte reached. Stalls a ring block or more apart are
    // survived however many there are; closer ones end the part at the third.
    const std::string body = PatternBytes(1200000, 23);
    struct Case {
        const char* name;
        std::vector<int64_t> stalls;
        bool whole;
    } cases[] = {
        {"five stalls, each after progress", {150000, 300000, 450000, 600000, 750000}, true},
        {"stalls without a block between them", {150000, 160000, 170000, 180000}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = std::string("/") + (c.whole ? "recover" : "give-up");
        server.Set(path, {.body = body, .stallOnceAt = c.stalls});
        HttpDataSource source(Settings(server.Url(path), 1));
        ASSERT_EQ(source.Open(), PartStatus::Success);
        Resumed got = ReadResuming(source, body.size());
        EXPECT_TRUE(got.bytes == body.substr(0, got.bytes.size())) << "never a wrong byte";
        if (c.whole) {
            EXPECT_EQ(got.bytes.size(), body.size());
            EXPECT_EQ(got.resumes, 5);
            EXPECT_EQ(source.LastFailure().kind, PartFailure::None);
        } else {
            EXPECT_LT(got.bytes.size(), body.size());
            EXPECT_EQ(got.refusal.kind, PartFailure::Stalled);
            EXPECT_EQ(got.refusal.attempts, HttpDataSource::kMaxStalls);
            // The first stall came after progress and counts as the first in a row.
            EXPECT_EQ(server.RequestCount(path), HttpDataSource::kMaxStalls);
        }
    }
}

TEST_F(TransferFaults, BrokenConnectionsResumeWithinABound) {
    const std::string body = PatternBytes(136136, 24);
    struct Case {
        const char* name;
        FaultRoute route;
        bool whole;
        int requests;
    } cases[] = {
        // Every connection reset after one byte: nothing ever progresses.
        {"reset after 1 byte, every time",
         {.body = body, .dropEachAfter = 1},
         false,
         HttpDataSource::kMaxStalls},
        // Reset one byte before the end: that byte is resumed like any other.
        {"reset at the last byte", {.body = body, .dropAt = {136135}}, true, 2},
        {"reset twice in the middle", {.body = body, .dropAt = {70000, 100000}}, true, 3},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = "/b" + std::to_string(n++);
        server.Set(path, c.route);
        HttpDataSource source(Settings(server.Url(path), 5));
        ASSERT_EQ(source.Open(), PartStatus::Success);
        Resumed got = ReadResuming(source, body.size());
        EXPECT_TRUE(got.bytes == body.substr(0, got.bytes.size()));
        EXPECT_EQ(got.bytes.size() == body.size(), c.whole) << got.bytes.size();
        EXPECT_EQ(server.RequestCount(path), c.requests);
        if (!c.whole) {
            EXPECT_EQ(got.refusal.kind, PartFailure::GaveUp);
            EXPECT_EQ(got.refusal.attempts, HttpDataSource::kMaxStalls);
            EXPECT_EQ(got.refusal.httpError, HttpError::Network);
        }
    }
    auto last = server.Requests("/b1");
    ASSERT_EQ(last.size(), 2u);
    EXPECT_NE(last[1].find("\r\nRange: bytes=136135-"), std::string::npos);
}

TEST_F(TransferFaults, ResumesNeverSpliceAChangedPart) {
    const std::string v1 = PatternBytes(200000, 25);
    const std::string v2 = PatternBytes(200000, 26);  // same size, other bytes
    const std::string longer = PatternBytes(250000, 27);
    const char* date = "Tue, 15 Nov 1994 12:45:26 GMT";
    struct Case {
        const char* name;
        FaultRoute route;
        const char* ifRange;  ///< the validator the resume must carry, null: none
        bool resumes;         ///< the resume delivers the rest of v1
    } cases[] = {
        {"same tag: resumed", {.body = v1, .etag = "\"v1\""}, "\"v1\"", true},
        {"only a date: resumed with it", {.body = v1, .lastModified = date}, date, true},
        {"a weak tag is no validator", {.body = v1, .etag = "W/\"v1\""}, nullptr, true},
        {"tag changed, same size",
         {.body = v1,
          .etag = "\"v1\"",
          .changeAfterRequests = 1,
          .changedBody = v2,
          .changedEtag = "\"v2\""},
         "\"v1\"",
         false},
        {"ranges ignored, same tag: skipped to the byte",
         {.body = v1, .honourRange = false, .etag = "\"v1\""},
         "\"v1\"",
         true},
        {"ranges ignored, tag changed",
         {.body = v1,
          .honourRange = false,
          .etag = "\"v1\"",
          .changeAfterRequests = 1,
          .changedBody = v2,
          .changedEtag = "\"v2\""},
         "\"v1\"",
         false},
        {"If-Range ignored, other total",
         {.body = v1,
          .etag = "\"v1\"",
          .honourIfRange = false,
          .changeAfterRequests = 1,
          .changedBody = longer,
          .changedEtag = "\"v1\""},
         "\"v1\"",
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = "/c" + std::to_string(n++);
        server.Set(path, c.route);
        HttpDataSource source(Settings(server.Url(path)));
        ASSERT_EQ(source.Open(), PartStatus::Success);
        std::string got(50000, '\0');
        uint32_t read = 0;
        ASSERT_EQ(source.Read(got.data(), 50000, &read), PartStatus::Success);
        ASSERT_EQ(read, 50000u);
        ASSERT_EQ(source.ReopenAt(50000), PartStatus::Success);
        Drained rest = ReadAll(source);
        auto requests = server.Requests(path);
        ASSERT_EQ(requests.size(), 2u);
        if (c.ifRange)
            EXPECT_NE(requests[1].find(std::string("\r\nIf-Range: ") + c.ifRange + "\r\n"),
                      std::string::npos)
                << requests[1];
        else
            EXPECT_EQ(requests[1].find("If-Range"), std::string::npos) << requests[1];
        if (c.resumes) {
            EXPECT_TRUE(rest.bytes == v1.substr(50000)) << rest.bytes.size();
            EXPECT_EQ(source.LastFailure().kind, PartFailure::None);
            continue;
        }
        EXPECT_TRUE(rest.bytes.empty()) << "no byte of another resource";
        EXPECT_EQ(source.LastFailure().kind, PartFailure::Changed);
        // A changed part stays changed: no further request.
        EXPECT_EQ(source.ReopenAt(50000), PartStatus::Failure);
        EXPECT_EQ(source.LastFailure().kind, PartFailure::Changed);
        EXPECT_EQ(server.RequestCount(path), 2);
    }
}

TEST_F(TransferFaults, AnswersThatAreNotHttpHaveTheirOwnReasons) {
    struct Case {
        const char* name;
        FaultRoute route;
        HttpError error;
    } cases[] = {
        {"no status line (HTTP/0.9)",
         {.rawResponse = "just some bytes\r\nand more\r\n"},
         HttpError::BadResponse},
        {"a garbled status line",
         {.rawResponse = "HTTP/1.1 2x0 OK\r\nContent-Length: 1\r\n\r\nx"},
         HttpError::BadResponse},
        {"a 1 MB header", {.body = "x", .headerPadding = 1 << 20}, HttpError::HeaderTooLarge},
        {"a redirect to another scheme", {.redirectTo = "ftp://127.0.0.1/x"}, HttpError::Refused},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = "/h" + std::to_string(n++);
        server.Set(path, c.route);
        HttpDataSource source(Settings(server.Url(path)));
        EXPECT_EQ(source.Open(), PartStatus::Failure);
        PartSourceFailure failure = source.LastFailure();
        EXPECT_EQ(failure.kind, PartFailure::Connect);
        EXPECT_EQ(failure.httpError, c.error) << HttpErrorName(failure.httpError);
    }
}

TEST_F(TransferFaults, PartsShareConnectionsWithinAndAcrossStreams) {
    // A server that keeps its connections: the parts of a stream go out on
    // one connection, one after the other, and so does a stream opened after
    // that one has gone; a part opened ahead while another is still being
    // read needs a connection of its own.
    const std::string body = PatternBytes(200000, 28);
    for (const char* path : {"/k0", "/k1", "/k2"}) server.Set(path, {.body = body, .keepAlive = true});
    auto record = [&](const char* path) {
        PartSourceRecord r{};
        SetRecordField(r.location, server.Url(path));
        r.timeoutSeconds = 10;
        return r;
    };
    auto stream = [&](bool ahead) {
        HttpPartSourceTable table;
        // A ring far smaller than a part: a part's transfer holds its
        // connection until the part has been read.
        table.httpBlockKiB = 1;
        table.httpBlockCount = 2;
        ASSERT_EQ(table.Initialize(nullptr), PartTableResult::Success);
        for (const char* path : {"/k0", "/k1", "/k2"}) {
            PartSourceRecord r = record(path);
            int32_t index = -1;
            ASSERT_EQ(table.AddPart(&r, &index), PartTableResult::Success);
        }
        for (int32_t i = 0; i < 3; ++i) {
            ASSERT_EQ(table.OpenPart(i), PartTableResult::Success);
            if (ahead && i == 0) {
                ASSERT_EQ(table.OpenPart(1), PartTableResult::Success);
            }
            EXPECT_TRUE(ReadAll(*table.GetPartSource(i)).bytes == body) << i;
            table.ClosePart(i);
        }
        table.Uninitialize();
    };
    stream(false);
    EXPECT_EQ(server.Connections(), 1) << "three parts, one connection";
    stream(false);
    EXPECT_EQ(server.Connections(), 1) << "the next stream takes the connection over";
    stream(true);
    EXPECT_EQ(server.Connections(), 2) << "a part opened ahead while another is read";
}
