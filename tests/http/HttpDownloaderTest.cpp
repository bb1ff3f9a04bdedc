// The downloader against the fault server: events, headers, the gate, and
// stopping in the middle of a transfer.
#include <gtest/gtest.h>

#include <string>

#include "Zelvora/source/HttpDownloader.h"
#include "tests/http/HttpTestUtil.h"
#include "tests/support/FaultServer.h"

namespace {

// Owner's reference, released the way the data source stops a transfer.
struct Owned {
    HttpDownloader* d = new HttpDownloader();
    ~Owned() {
        d->Cancel();
        d->ResetBuffers();
        d->Release();
    }
    HttpDownloader* operator->() const { return d; }
    HttpDownloader& operator*() const { return *d; }
};

class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()); }
    FaultServer server;
};

// Reads everything the downloader delivers, waiting on its events.
std::string Drain(HttpDownloader& d, uint32_t readSize, int* ringFullSeen = nullptr, uint64_t* maxHeld = nullptr) {
    std::string out;
    std::string buffer(readSize, '\0');
    for (;;) {
        uint64_t held = d.HeldBytes();
        if (maxHeld && held > *maxHeld) *maxHeld = held;
        uint32_t n = d.ReadBuffered(buffer.data(), readSize);
        out.append(buffer.data(), n);
        if (n > 0) continue;
        uint32_t which = WaitAny({&d.FinishedEvent(), &d.RingFullEvent(), &d.DataEvent(), &d.FailedEvent()}, 30000);
        if (which == WAIT_OBJECT_0) {
            while ((n = d.ReadBuffered(buffer.data(), readSize)) > 0) out.append(buffer.data(), n);
            return out;
        }
        if (which == WAIT_OBJECT_0 + 1 && ringFullSeen) ++*ringFullSeen;
        if (which == WAIT_OBJECT_0 + 3 || which == WAIT_TIMEOUT) return out;
    }
}

}  // namespace

TEST_F(DownloaderTest, InitAndStartRefuseBadArguments) {
    struct Case {
        int32_t kib, count;
        bool ok;
    } cases[] = {{0, 80, false}, {64, 1, false}, {-1, 80, false}, {1, 2, true}, {64, 80, true}};
    for (const Case& c : cases) {
        Owned d;
        EXPECT_EQ(d->Init("", 0, c.kib, c.count), c.ok) << c.kib << "|" << c.count;
    }
    Owned twice;
    ASSERT_TRUE(twice->Init("agent", 1, 64, 2));
    EXPECT_FALSE(twice->Init("agent", 1, 64, 2));

    Owned agent;
    EXPECT_FALSE(agent->Init("a\r\nX-Evil: 1", 1, 64, 2)) << "an agent must not add request lines";

    struct Url {
        std::string url;
        bool ok;
    } urls[] = {
        {"http://", false},  // 7 bytes
        {"http://" + std::string(2040, 'a'), true},  // 2047 bytes: taken (nobody answers)
        {"http://" + std::string(2041, 'a'), false},  // 2048 bytes
        {"ftp://127.0.0.1/x", false},
        {server.Url("/ok"), true},
    };
    server.Set("/ok", {.body = "x"});
    for (const Url& u : urls) {
        Owned d;
        ASSERT_TRUE(d->Init("", 1, 64, 2));
        EXPECT_EQ(d->StartRequest(u.url, ""), u.ok) << u.url.substr(0, 40);
    }
}

TEST_F(DownloaderTest, ErrorStatusSignalsAndStoresNothing) {
    server.Set("/missing", {.body = "x", .status = 404});
    Owned d;
    ASSERT_TRUE(d->Init("", 5, 64, 4));
    ASSERT_TRUE(d->StartRequest(server.Url("/missing"), ""));
    ASSERT_EQ(WaitAny({&d->HttpErrorEvent(), &d->FailedEvent()}, 30000), WAIT_OBJECT_0);
    EXPECT_EQ(d->StatusCode(), 404);
    EXPECT_TRUE(d->HeadersEvent().IsSet());
    EXPECT_FALSE(d->DataEvent().IsSet());
    EXPECT_EQ(d->AvailableBytes(), 0u);
    EXPECT_EQ(d->HeldBytes(), 0u);
}

TEST_F(DownloaderTest, FindsHeadersAndChunkedCoding) {
    server.Set("/chunked", {.body = PatternBytes(5000), .contentType = "video/x-matroska", .chunked = true});
    server.Set("/lower", {.body = PatternBytes(5000), .chunked = true, .chunkedHeaderName = "transfer-encoding"});
    server.Set("/plain", {.body = PatternBytes(5000)});
    struct Case {
        const char* path;
        bool chunked;
    } cases[] = {{"/chunked", true}, {"/lower", false}, {"/plain", false}};
    for (const Case& c : cases) {
        Owned d;
        ASSERT_TRUE(d->Init("", 5, 64, 4));
        ASSERT_TRUE(d->StartRequest(server.Url(c.path), ""));
        ASSERT_EQ(WaitAny({&d->HeadersEvent(), &d->FailedEvent()}, 30000), WAIT_OBJECT_0) << c.path;
        EXPECT_EQ(d->IsChunked(), c.chunked) << c.path;
        EXPECT_EQ(Drain(*d, 4096), PatternBytes(5000)) << c.path;
    }
    Owned d;
    ASSERT_TRUE(d->Init("", 5, 64, 4));
    ASSERT_TRUE(d->StartRequest(server.Url("/chunked"), ""));
    ASSERT_EQ(WaitAny({&d->HeadersEvent(), &d->FailedEvent()}, 30000), WAIT_OBJECT_0);
    ASSERT_NE(d->FindHeader(u"content-type"), nullptr);
    EXPECT_EQ(std::u16string(d->FindHeader(u"content-type")), u"video/x-matroska");
    EXPECT_EQ(std::u16string(d->FindHeader(u"CONNECTION")), u"close");
    EXPECT_EQ(d->FindHeader(u"Content-Length"), nullptr);
    EXPECT_EQ(d->FindHeader(u"X-Absent"), nullptr);
}

TEST_F(DownloaderTest, GateHoldsTheTransferWhileTheRingIsFull) {
    // A 2 MiB body through a 4 x 1 KiB ring, read slowly in small pieces: the
    // transfer must stop at the gate again and again and lose nothing.
    const std::string body = PatternBytes(2 * 1024 * 1024, 3);
    server.Set("/big", {.body = body});
    Owned d;
    ASSERT_TRUE(d->Init("", 10, 1, 4));
    ASSERT_TRUE(d->StartRequest(server.Url("/big"), ""));
    int ringFull = 0;
    uint64_t maxHeld = 0;
    std::string got = Drain(*d, 700, &ringFull, &maxHeld);
    EXPECT_TRUE(got == body) << got.size();
    EXPECT_GT(ringFull, 0);
    EXPECT_LE(maxHeld, 4u * 1024u);
}

TEST_F(DownloaderTest, PausedTransferResumes) {
    const std::string body = PatternBytes(300 * 1024, 4);
    server.Set("/p", {.body = body});
    Owned d;
    ASSERT_TRUE(d->Init("", 10, 1, 8));
    d->PauseTransfer();
    ASSERT_TRUE(d->StartRequest(server.Url("/p"), ""));
    ASSERT_EQ(WaitAny({&d->HeadersEvent(), &d->FailedEvent()}, 30000), WAIT_OBJECT_0);
    // Nothing can arrive while the gate is shut; Resume opens it.
    EXPECT_EQ(d->AvailableBytes(), 0u);
    d->ResumeTransfer();
    EXPECT_TRUE(Drain(*d, 5000) == body);
}

TEST_F(DownloaderTest, CancelEndsAStalledTransferPromptly) {
    // Long timeouts: the connection can only end because of the cancel.
    for (bool stallHeaders : {false, true}) {
        std::string path = stallHeaders ? "/stall-head" : "/stall-body";
        server.Set(path, {.body = PatternBytes(100000), .stallAt = 5000, .stallBeforeHeaders = stallHeaders});
        {
            Owned d;
            ASSERT_TRUE(d->Init("", 100, 64, 4));
            ASSERT_TRUE(d->StartRequest(server.Url(path), ""));
            if (stallHeaders)
                ASSERT_TRUE(server.AwaitRequests(path, 1));
            else
                ASSERT_TRUE(d->DataEvent().Wait(30000));
        }  // Cancel, ResetBuffers, Release
        EXPECT_TRUE(server.AwaitFinished(path, 1)) << path;
    }
}
