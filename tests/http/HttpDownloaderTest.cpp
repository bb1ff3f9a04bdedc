// The downloader against the fault server, run by a transfer thread of its
// own: headers, the hold while the ring is full, and stopping in the middle
// of a transfer.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Zelvora/source/HttpDownloader.h"
#include "Zelvora/source/HttpTransferEngine.h"
#include "tests/http/HttpTestUtil.h"
#include "tests/support/FaultServer.h"

namespace {

// The owner's reference, let go the way the data source stops a transfer.
struct Owned {
    std::shared_ptr<HttpDownloader> d = std::make_shared<HttpDownloader>();
    ~Owned() { d->Abort(); }
    HttpDownloader* operator->() const { return d.get(); }
    HttpDownloader& operator*() const { return *d; }
};

class DownloaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()); }
    bool Start(Owned& d, const std::string& url) { return d->StartRequest(engine, url, ""); }
    FaultServer server;
    std::shared_ptr<HttpTransferEngine> engine = std::make_shared<HttpTransferEngine>();
};

// Reads everything the downloader delivers, waiting as the source does;
// counts the wakes that found the ring full.
std::string Drain(HttpDownloader& d, uint32_t readSize, int* ringFullSeen = nullptr,
                  uint64_t* maxHeld = nullptr) {
    std::string out;
    std::string buffer(readSize, '\0');
    for (;;) {
        uint64_t held = d.HeldBytes();
        if (maxHeld && held > *maxHeld) *maxHeld = held;
        uint32_t n = d.ReadBuffered(buffer.data(), readSize);
        out.append(buffer.data(), n);
        if (n > 0) continue;
        if (d.Finished()) {
            while ((n = d.ReadBuffered(buffer.data(), readSize)) > 0) out.append(buffer.data(), n);
            return out;
        }
        if (d.WaitData(readSize, 30000, {}) != HttpDownloader::Wake::Ready) return out;
        if (ringFullSeen && d.Holding()) ++*ringFullSeen;
    }
}

}  // namespace

TEST_F(DownloaderTest, InitAndStartRefuseBadArguments) {
    struct Case {
        int32_t kib, count;
        bool ok;
    } cases[] = {{0, 80, false},   {64, 1, false},        {-1, 80, false},   {1, 2, true},
                 {64, 80, true},   {64, 1024, true},      {64, 1025, false}, {65536, 2, false},
                 {1024, 64, true}, {2097152, 2048, false}};  // at most 64 MiB a ring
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
        {"http://", false},                           // 7 bytes
        {"http://" + std::string(2040, 'a'), true},   // 2047 bytes: taken (nobody answers)
        {"http://" + std::string(2041, 'a'), false},  // 2048 bytes
        {"ftp://127.0.0.1/x", false},
        {server.Url("/ok"), true},
    };
    server.Set("/ok", {.body = "x"});
    for (const Url& u : urls) {
        Owned d;
        ASSERT_TRUE(d->Init("", 1, 64, 2));
        EXPECT_EQ(Start(d, u.url), u.ok) << u.url.substr(0, 40);
    }
}

TEST_F(DownloaderTest, ErrorStatusSignalsAndStoresNothing) {
    server.Set("/missing", {.body = "x", .status = 404});
    Owned d;
    ASSERT_TRUE(d->Init("", 5, 64, 4));
    ASSERT_TRUE(Start(d, server.Url("/missing")));
    ASSERT_EQ(d->WaitHeaders({}), HttpDownloader::Wake::Ready);
    EXPECT_EQ(d->StatusCode(), 404);
    EXPECT_EQ(d->Failure().kind, PartFailure::HttpStatus);
    ASSERT_EQ(d->WaitData(1, 30000, {}), HttpDownloader::Wake::Ready);
    EXPECT_TRUE(d->Finished()) << "an error status ends the transfer";
    EXPECT_EQ(d->DeliveredBytes(), 0u);
    EXPECT_EQ(d->AvailableBytes(), 0u);
    EXPECT_EQ(d->HeldBytes(), 0u);
}

TEST_F(DownloaderTest, FindsHeadersAndChunkedCoding) {
    server.Set("/chunked",
               {.body = PatternBytes(5000), .contentType = "video/x-matroska", .chunked = true});
    server.Set(
        "/lower",
        {.body = PatternBytes(5000), .chunked = true, .chunkedHeaderName = "transfer-encoding"});
    server.Set("/plain", {.body = PatternBytes(5000)});
    struct Case {
        const char* path;
        bool chunked;
    } cases[] = {{"/chunked", true}, {"/lower", false}, {"/plain", false}};
    for (const Case& c : cases) {
        Owned d;
        ASSERT_TRUE(d->Init("", 5, 64, 4));
        ASSERT_TRUE(Start(d, server.Url(c.path)));
        ASSERT_EQ(d->WaitHeaders({}), HttpDownloader::Wake::Ready) << c.path;
        EXPECT_EQ(d->IsChunked(), c.chunked) << c.path;
        EXPECT_EQ(Drain(*d, 4096), PatternBytes(5000)) << c.path;
    }
    Owned d;
    ASSERT_TRUE(d->Init("", 5, 64, 4));
    ASSERT_TRUE(Start(d, server.Url("/chunked")));
    ASSERT_EQ(d->WaitHeaders({}), HttpDownloader::Wake::Ready);
    ASSERT_NE(d->FindHeader(u"content-type"), nullptr);
    EXPECT_EQ(std::u16string(d->FindHeader(u"content-type")), u"video/x-matroska");
    EXPECT_EQ(std::u16string(d->FindHeader(u"CONNECTION")), u"close");
    EXPECT_EQ(d->FindHeader(u"Content-Length"), nullptr);
    EXPECT_EQ(d->FindHeader(u"X-Absent"), nullptr);
}

TEST_F(DownloaderTest, TransferHoldsWhileTheRingIsFull) {
    // A 2 MiB body through a 4 x 1 KiB ring, read slowly in small pieces: the
    // transfer must stop at the gate again and again and lose nothing.
    const std::string body = PatternBytes(2 * 1024 * 1024, 3);
    server.Set("/big", {.body = body});
    Owned d;
    ASSERT_TRUE(d->Init("", 10, 1, 4));
    ASSERT_TRUE(Start(d, server.Url("/big")));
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
    ASSERT_TRUE(Start(d, server.Url("/p")));
    ASSERT_EQ(d->WaitHeaders({}), HttpDownloader::Wake::Ready);
    // At most one network read can arrive while the transfer is held; Resume lets it go on.
    EXPECT_LE(d->AvailableBytes(), d->PieceBytes());
    d->ResumeTransfer();
    EXPECT_TRUE(Drain(*d, 5000) == body);
}

TEST_F(DownloaderTest, CancelEndsAStalledTransferPromptly) {
    // Long timeouts: the connection can only end because of the cancel.
    for (bool stallHeaders : {false, true}) {
        std::string path = stallHeaders ? "/stall-head" : "/stall-body";
        server.Set(
            path,
            {.body = PatternBytes(100000), .stallAt = 5000, .stallBeforeHeaders = stallHeaders});
        {
            Owned d;
            ASSERT_TRUE(d->Init("", 100, 64, 4));
            ASSERT_TRUE(Start(d, server.Url(path)));
            if (stallHeaders)
                ASSERT_TRUE(server.AwaitRequests(path, 1));
            else
                ASSERT_EQ(d->WaitData(1, 30000, {}), HttpDownloader::Wake::Ready);
        }  // Abort
        EXPECT_TRUE(server.AwaitFinished(path, 1)) << path;
    }
}
