// The HTTP table's hooks on real sources and a real loopback server.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "Zelvora/source/HttpPartSourceTable.h"
#include "Zelvora/source/HttpDataSource.h"
#include "tests/http/HttpTestUtil.h"
#include "tests/support/FaultServer.h"

namespace {

// Builds a part record for the table calls below. Each call site uses it as a temporary that dies
// at the end of its statement, so the table must have taken what it needs before AddPart or
// UpdatePart returns.
std::unique_ptr<PartSourceRecord> Record(const std::string& location, const std::string& cookie = "",
                                         const std::string& referer = "", const char* extra = nullptr) {
    auto r = std::make_unique<PartSourceRecord>();
    // Has to come before the field writes, which it would otherwise wipe out. Fields not set below
    // stay zero.
    std::memset(r.get(), 0, sizeof(PartSourceRecord));
    SetRecordField(r->location, location);
    SetRecordField(r->cookie, cookie);
    SetRecordField(r->referer, referer);
    SetRecordField(r->userAgent, "table-agent/1");
    // Only the pointer is stored, so the text must outlive the record; the callers here pass
    // string literals or nothing.
    r->extraHeaders = extra;
    r->timeoutSeconds = 7;
    return r;
}

// Fetches the slot's source through both accessors and expects the same object. A mismatch is
// recorded but does not stop the test, and null can come back, so callers check before
// dereferencing.
HttpDataSource* HttpSource(HttpPartSourceTable& table, int32_t index) {
    HttpDataSource* source = table.HttpSourceAt(index);
    EXPECT_EQ(source, table.GetPartSource(index)) << "a slot's source is the table's own kind";
    return source;
}

}  // namespace

TEST(HttpPartSourceTable, HooksOnSlotsWithAndWithoutSources) {
    HttpPartSourceTable table;
    table.httpBlockKiB = 128;
    table.httpBlockCount = 40;
    ASSERT_EQ(table.Initialize(nullptr), PartTableResult::Success);
    int32_t index = -1;
    ASSERT_EQ(table.AddPart(Record("http://127.0.0.1:9/a.mkv", "c=1", "http://ref/", "X-A: 1").get(), &index), PartTableResult::Success);
    ASSERT_EQ(index, 0);

    // Out of range, no source.
    for (int32_t bad : {-1, 128, 200}) {
        EXPECT_FALSE(table.OpenPartSource(bad));
        EXPECT_FALSE(table.ClosePartSource(bad));
        EXPECT_FALSE(table.PausePartSource(bad));
        EXPECT_FALSE(table.ResumePartSource(bad));
    }
    // Slot 0 now has a part but no source yet: pausing and resuming are refused, while closing
    // succeeds because nothing is left to close.
    EXPECT_FALSE(table.PausePartSource(0));
    EXPECT_FALSE(table.ResumePartSource(0));
    EXPECT_EQ(table.PausePart(0), PartTableResult::Refused);
    EXPECT_TRUE(table.ClosePartSource(0));
    EXPECT_FALSE(table.OpenPartSource(5)) << "a slot without a URL";
    EXPECT_EQ(table.GetPartSource(5), nullptr);

    // Opening twice creates one source, with the slot's values and the table's geometry.
    ASSERT_TRUE(table.OpenPartSource(0));
    HttpDataSource* source = HttpSource(table, 0);
    ASSERT_NE(source, nullptr);
    // The second open must succeed without replacing the source, as the raw pointer taken above is
    // used until the slot is closed.
    ASSERT_TRUE(table.OpenPartSource(0));
    EXPECT_EQ(HttpSource(table, 0), source);
    HttpSourceSettings s = source->Settings();
    EXPECT_EQ(s.url, "http://127.0.0.1:9/a.mkv");
    EXPECT_EQ(s.cookie, "c=1");
    EXPECT_EQ(s.referer, "http://ref/");
    EXPECT_EQ(s.userAgent, "table-agent/1");
    EXPECT_EQ(s.extraHeaders, "X-A: 1");
    EXPECT_EQ(s.timeoutSeconds, 7);
    // These two come from the table's fields set before Initialize, 128 and 40, not from the
    // record.
    EXPECT_EQ(s.bufferKilobytes, 128);
    EXPECT_EQ(s.bufferCount, 40);
    EXPECT_TRUE(table.PausePartSource(0));
    EXPECT_TRUE(table.ResumePartSource(0));

    // An update with only a new cookie keeps url, referer and extra lines.
    PartSourceEntry onlyCookie;
    onlyCookie.cookie = "c=2";
    EXPECT_TRUE(table.UpdatePartSource(0, onlyCookie));
    // The settings are held in a local copy, so they are read again after each update. Using the
    // same pointer shows that the update reached the existing source.
    s = source->Settings();
    EXPECT_EQ(s.cookie, "c=2");
    EXPECT_EQ(s.url, "http://127.0.0.1:9/a.mkv");
    EXPECT_EQ(s.referer, "http://ref/");
    EXPECT_EQ(s.extraHeaders, "X-A: 1");
    // Through the table operation: new location and extra lines, agent and timeout stay.
    ASSERT_EQ(table.UpdatePart(0, Record("http://127.0.0.1:9/b.mkv", "", "", "X-B: 2").get()), PartTableResult::Success);
    s = source->Settings();
    EXPECT_EQ(s.url, "http://127.0.0.1:9/b.mkv");
    // The record brings no new cookie, so c=2 from the previous update must survive.
    EXPECT_EQ(s.cookie, "c=2");
    EXPECT_EQ(s.extraHeaders, "X-B: 2");
    EXPECT_EQ(s.timeoutSeconds, 7);

    EXPECT_TRUE(table.ClosePartSource(0));
    EXPECT_EQ(table.GetPartSource(0), nullptr);
    EXPECT_EQ(table.Uninitialize(), PartTableResult::Success);
}

TEST(HttpPartSourceTable, OpensPartsAndClosesThemAtUninitialize) {
    // Declared before the table, so it is destroyed after it and still runs while the table lets
    // go of its transfers.
    FaultServer server;
    ASSERT_TRUE(server.Start());
    const std::string body = PatternBytes(400000, 2);
    // The server stalls after 100000 of 400000 bytes, so neither transfer of this path can
    // complete by itself before Uninitialize.
    server.Set("/p0", {.body = body, .stallAt = 100000});
    server.Set("/missing", {.body = "x", .status = 404});
    HttpPartSourceTable table;
    ASSERT_EQ(table.Initialize(nullptr), PartTableResult::Success);
    int32_t index = -1;
    ASSERT_EQ(table.AddPart(Record(server.Url("/p0")).get(), &index), PartTableResult::Success);
    ASSERT_EQ(table.AddPart(Record(server.Url("/missing")).get(), &index), PartTableResult::Success);
    ASSERT_EQ(table.AddPart(Record(server.Url("/p0")).get(), &index), PartTableResult::Success);
    EXPECT_EQ(table.OpenPart(0), PartTableResult::Success);
    EXPECT_EQ(table.GetPartState(0), PartState::Opened);
    EXPECT_EQ(table.OpenPart(1), PartTableResult::NoSource) << "a 404 leaves the part closed";
    EXPECT_EQ(table.GetPartState(1), PartState::Closed);
    EXPECT_EQ(table.OpenPart(2), PartTableResult::Success);
    EXPECT_EQ(table.PausePart(2), PartTableResult::Success);
    EXPECT_EQ(table.GetPartState(2), PartState::Paused);
    char buffer[1000];
    uint32_t n = 0;
    // The read may deliver fewer than 1000 bytes, so only the first n bytes of the body are
    // compared.
    ASSERT_EQ(table.GetPartSource(0)->Read(buffer, sizeof buffer, &n), PartStatus::Success);
    EXPECT_EQ(std::string(buffer, n), body.substr(0, n));
    // Both live transfers (stalled at the server) end when the table lets go.
    EXPECT_EQ(table.Uninitialize(), PartTableResult::Success);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(table.GetPartSource(i), nullptr) << i;
    // Two connections are expected, from parts 0 and 2; part 1 asked for the other path.
    EXPECT_TRUE(server.AwaitFinished("/p0", 2));
}
