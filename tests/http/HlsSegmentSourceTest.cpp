// HLS segments read as parts, over real loopback servers and from local
// files: playlists made by ffmpeg's own HLS muxer (tests/support/media/hls.sh),
// served by nginx, each segment read through the part source table of the
// HLS kind and compared with the segment's file (its plaintext, decrypted by
// the openssl command, where encrypted). The fault server breaks transfers;
// the token server makes addresses expire.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Zelvora/Core/HlsPlaylistLoader.h"
#include "Zelvora/base/CancelSignal.h"
#include "Zelvora/source/HlsPartSourceTable.h"
#include "Zelvora/source/HlsResourceCache.h"
#include "Zelvora/source/HlsSegmentSource.h"
#include "Zelvora/source/PartSourceTableFactory.h"
#include "tests/support/FaultServer.h"
#include "tests/support/HlsTokenServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

namespace {

std::string HlsDir() {
    return std::string(TEST_MEDIA_DIR) + "/hls";
}
std::string HlsFile(const std::string& name) {
    return ReadFileBytes(HlsDir() + "/" + name);
}

HttpSourceSettings RequestSettings() {
    HttpSourceSettings s;
    s.timeoutSeconds = 10;
    s.bufferKilobytes = 64;
    s.bufferCount = 80;
    return s;
}

// Reads until a read delivers nothing, as the demuxer's adaptor does.
std::string ReadRest(PartDataSource& source, uint32_t readSize) {
    std::string out;
    std::string buffer(readSize, '\0');
    for (;;) {
        uint32_t n = 0;
        EXPECT_EQ(source.Read(buffer.data(), readSize, &n), PartStatus::Success);
        if (n == 0) return out;
        out.append(buffer.data(), n);
    }
}

// The part source table a stream of this playlist gets from the one factory.
std::unique_ptr<PartSourceTable> TableFor(const HlsLoaded& loaded, HlsRefreshHook refresh = {},
                                          const CancelSignal* cancel = nullptr) {
    PartSourceTableSettings settings;
    settings.kind = PartSourceKind::Hls;
    settings.hlsSegments = std::make_shared<HlsSegmentList>(loaded.media.segments);
    settings.hlsRefresh = std::move(refresh);
    settings.hlsLocalAllowed = loaded.local;
    settings.cancel = cancel;
    std::unique_ptr<PartSourceTable> table = CreatePartSourceTable(settings);
    if (!table) return nullptr;
    for (const HlsSegment& segment : loaded.media.segments) {
        auto record = std::make_unique<PartSourceRecord>();
        *record = {};
        EXPECT_TRUE(SetRecordField(record->location, segment.uri));
        record->timeoutSeconds = 10;
        EXPECT_EQ(table->AddPart(record.get(), nullptr), PartTableResult::Success);
    }
    return table;
}

// A playlist form and what its parts must read as: per segment the files
// whose bytes follow each other in it (its section, then its plaintext).
struct Form {
    const char* name;
    const char* playlist;  ///< below hls/
    std::vector<std::vector<std::string>> parts;
};

const std::vector<Form>& Forms() {
    static const std::vector<Form> forms = {
        {"ts", "ts/index.m3u8", {{"ts/seg0.ts"}, {"ts/seg1.ts"}, {"ts/seg2.ts"}}},
        {"fmp4",
         "fmp4/index.m3u8",
         {{"fmp4/init.mp4", "fmp4/seg0.m4s"},
          {"fmp4/init.mp4", "fmp4/seg1.m4s"},
          {"fmp4/init.mp4", "fmp4/seg2.m4s"}}},
        {"aes",
         "aes/index.m3u8",
         {{"aes/seg0.ts.plain"}, {"aes/seg1.ts.plain"}, {"aes/seg2.ts.plain"}}},
        {"aes-seq",
         "aes-seq/index.m3u8",
         {{"aes-seq/seg7.ts.plain"}, {"aes-seq/seg8.ts.plain"}, {"aes-seq/seg9.ts.plain"}}},
        {"aes-fmp4",
         "aes-fmp4/index.m3u8",
         {{"aes-fmp4/init.enc.plain", "aes-fmp4/seg0.enc.plain"},
          {"aes-fmp4/init.enc.plain", "aes-fmp4/seg1.enc.plain"},
          {"aes-fmp4/init.enc.plain", "aes-fmp4/seg2.enc.plain"}}},
    };
    return forms;
}

std::string Expected(const std::vector<std::string>& files) {
    std::string bytes;
    for (const std::string& file : files) bytes += HlsFile(file);
    return bytes;
}

class HlsNginxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        nginx = new NginxServer(HlsDir());
        started = nginx->Start();
    }
    static void TearDownTestSuite() { delete nginx; }
    void SetUp() override { ASSERT_TRUE(started) << nginx->Error(); }

    // The playlist over nginx, or its local path.
    static std::string Location(const std::string& playlist, bool local) {
        return local ? HlsDir() + "/" + playlist : nginx->Url(playlist);
    }
    static HlsLoaded Load(const std::string& playlist, bool local) {
        HlsLoadSettings settings;
        settings.http = RequestSettings();
        return LoadHlsPlaylist(Location(playlist, local), settings);
    }

    static NginxServer* nginx;
    static bool started;
};
NginxServer* HlsNginxTest::nginx = nullptr;
bool HlsNginxTest::started = false;

}  // namespace

TEST_F(HlsNginxTest, EachFormReadsEverySegmentAsItsPlaintext) {
    for (const Form& form : Forms()) {
        for (bool local : {false, true}) {
            SCOPED_TRACE(std::string(form.name) + (local ? " local" : " nginx"));
            HlsLoaded loaded = Load(form.playlist, local);
            ASSERT_TRUE(loaded.Ok())
                << HlsErrorText(loaded.error) << " " << int(loaded.fetchFailure.kind);
            EXPECT_EQ(loaded.local, local);
            ASSERT_EQ(loaded.media.segments.size(), form.parts.size());
            std::unique_ptr<PartSourceTable> table = TableFor(loaded);
            ASSERT_TRUE(table);
            uint32_t readSize = 7;
            for (size_t i = 0; i < form.parts.size(); ++i) {
                ASSERT_EQ(table->OpenPart(static_cast<int32_t>(i)), PartTableResult::Success) << i;
                PartDataSource* source = table->GetPartSource(static_cast<int32_t>(i));
                ASSERT_TRUE(source);
                EXPECT_EQ(source->GetKind(), local ? PartKind::LocalFile : PartKind::Network);
                int64_t size = 0;
                EXPECT_EQ(source->GetSize(&size), PartStatus::Success);
                EXPECT_EQ(size, INT64_MAX) << "known before its end";
                const std::string expected = Expected(form.parts[i]);
                // Awkward read sizes: inside a block, across the section's end.
                std::string got = ReadRest(*source, readSize);
                readSize = readSize == 7 ? 4099 : 65536;
                EXPECT_EQ(got.size(), expected.size()) << i;
                EXPECT_TRUE(got == expected) << "segment " << i << " differs";
                EXPECT_EQ(source->GetSize(&size), PartStatus::Success);
                EXPECT_EQ(size, static_cast<int64_t>(expected.size()));
                EXPECT_EQ(source->LastFailure().kind, PartFailure::None);
                table->ClosePart(static_cast<int32_t>(i));
            }
            // The stream's key and section: fetched once for all segments.
            auto* hls = dynamic_cast<HlsPartSourceTable*>(table.get());
            ASSERT_TRUE(hls);
            const std::string name = form.name;
            EXPECT_EQ(hls->Cache()->KeyFetches(), name.find("aes") == 0 ? 1u : 0u);
            EXPECT_EQ(hls->Cache()->InitFetches(),
                      name.find("fmp4") != std::string::npos ? 1u : 0u);
        }
    }
}

// One file cut by byte ranges: the segments, read one after the other, are
// that file, whether the ranges state their offsets or follow each other.
TEST_F(HlsNginxTest, ByteRangesOfOneFileReadAsThatFile) {
    const std::string whole = HlsFile("single/all.ts");
    for (const char* playlist : {"single/index.m3u8", "single/implicit.m3u8"}) {
        for (bool local : {false, true}) {
            SCOPED_TRACE(std::string(playlist) + (local ? " local" : " nginx"));
            HlsLoaded loaded = Load(playlist, local);
            ASSERT_TRUE(loaded.Ok()) << HlsErrorText(loaded.error);
            ASSERT_EQ(loaded.media.segments.size(), 3u);
            std::unique_ptr<PartSourceTable> table = TableFor(loaded);
            std::string joined;
            for (int32_t i = 0; i < 3; ++i) {
                ASSERT_EQ(table->OpenPart(i), PartTableResult::Success);
                std::string got = ReadRest(*table->GetPartSource(i), 65536);
                EXPECT_FALSE(got.empty());
                joined += got;
            }
            EXPECT_EQ(joined.size(), whole.size());
            EXPECT_TRUE(joined == whole);
        }
    }
    // Each range was asked for as such: nginx sent no byte beyond it.
    EXPECT_NE(nginx->AccessLog().find("\"GET /single/all.ts HTTP/1.1\" 206 114680"),
              std::string::npos)
        << nginx->AccessLog();
}

// A seek anywhere lands on that byte of the part: at and around the cipher's
// block boundaries, inside and at the end of the section, back after the end.
TEST_F(HlsNginxTest, SeeksLandOnTheirByteThroughSectionAndCipherBlocks) {
    for (const Form& form : Forms()) {
        SCOPED_TRACE(form.name);
        HlsLoaded loaded = Load(form.playlist, false);
        ASSERT_TRUE(loaded.Ok());
        std::unique_ptr<PartSourceTable> table = TableFor(loaded);
        ASSERT_EQ(table->OpenPart(1), PartTableResult::Success);
        PartDataSource* source = table->GetPartSource(1);
        const std::string expected = Expected(form.parts[1]);
        const int64_t size = static_cast<int64_t>(expected.size());
        const int64_t init =
            form.parts[1].size() > 1 ? static_cast<int64_t>(HlsFile(form.parts[1][0]).size()) : 0;
        std::vector<int64_t> targets = {1,  15,    16,        17,        31,       32,
                                        33, 70000, size - 17, size - 16, size - 1, 0};
        if (init > 0) {
            for (int64_t t : {init - 1, init, init + 15, init + 16, init + 17})
                targets.push_back(t);
        }
        for (int64_t target : targets) {
            ASSERT_EQ(source->Seek(target), PartStatus::Success) << target;
            std::string got = ReadRest(*source, 40000);
            EXPECT_TRUE(got == expected.substr(static_cast<size_t>(target)))
                << "after a seek to " << target << ": " << got.size() << " bytes";
        }
        int64_t known = 0;
        EXPECT_EQ(source->GetSize(&known), PartStatus::Success);
        EXPECT_EQ(known, size);
        EXPECT_EQ(source->Seek(size + 1), PartStatus::InvalidArgument);
    }
}

// A master playlist: its variants, the one read by default and under caps.
TEST_F(HlsNginxTest, AMasterPlaylistReadsTheChosenVariant) {
    struct Case {
        uint32_t maxHeight;
        const char* variant;  ///< its first segment
        const char* description;
    };
    const Case cases[] = {
        {0, "master/v0_0.ts", "variant 1 of 2: 320x240, "},
        {1080, "master/v0_0.ts", "variant 1 of 2: 320x240, "},
        {239, "master/v1_0.ts", "variant 2 of 2: 160x120, "},
        {100, "master/v1_0.ts", "none has at most 100 lines: the fewest lines"},
    };
    for (const Case& c : cases) {
        for (bool local : {false, true}) {
            SCOPED_TRACE(std::to_string(c.maxHeight) + (local ? " local" : " nginx"));
            HlsLoadSettings settings;
            settings.http = RequestSettings();
            settings.maxHeight = c.maxHeight;
            HlsLoaded loaded = LoadHlsPlaylist(Location("master/master.m3u8", local), settings);
            ASSERT_TRUE(loaded.Ok()) << HlsErrorText(loaded.error);
            EXPECT_NE(loaded.variantChoice.find(c.description), std::string::npos)
                << loaded.variantChoice;
            ASSERT_EQ(loaded.media.segments.size(), 3u);
            std::unique_ptr<PartSourceTable> table = TableFor(loaded);
            ASSERT_EQ(table->OpenPart(0), PartTableResult::Success);
            EXPECT_TRUE(ReadRest(*table->GetPartSource(0), 65536) == HlsFile(c.variant));
        }
    }
}

namespace {

// A playlist of one encrypted segment served by the fault server.
struct FaultPlaylist {
    FaultServer server;
    std::string plain;
    HlsLoaded loaded;

    bool Start(FaultRoute segment) {
        if (!server.Start()) return false;
        plain = HlsFile("aes/seg1.ts.plain");
        segment.body = HlsFile("aes/seg1.ts");
        server.Set("/seg1.ts", std::move(segment));
        server.Set("/k.key", FaultRoute{.body = HlsFile("aes/k.key")});
        server.Set("/list.m3u8",
                   FaultRoute{.body = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:1\n"
                                      "#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\",IV="
                                      "0x000102030405060708090a0b0c0d0e0f\n"
                                      "#EXTINF:2.0,\nseg1.ts\n#EXT-X-ENDLIST\n"});
        HlsLoadSettings settings;
        settings.http = RequestSettings();
        loaded = LoadHlsPlaylist(server.Url("/list.m3u8"), settings);
        return loaded.Ok();
    }
};

// Start of the Range each request for path asked for.
std::vector<int64_t> RangeStarts(const FaultServer& server, const std::string& path) {
    std::vector<int64_t> starts;
    for (const std::string& head : server.Requests(path)) {
        size_t at = head.find("Range: bytes=");
        starts.push_back(at == std::string::npos ? 0 : std::atoll(head.c_str() + at + 13));
    }
    return starts;
}

}  // namespace

// A transfer that breaks off resumes at the ciphertext byte reached, in the
// middle of a block too, and the plaintext comes out whole.
TEST(HlsSegmentFaultTest, ABrokenEncryptedTransferResumesAtTheByteReached) {
    FaultPlaylist playlist;
    // Drops more than a ring block apart: each resume makes progress.
    ASSERT_TRUE(playlist.Start(FaultRoute{.dropAt = {1001, 70007}}));
    std::unique_ptr<PartSourceTable> table = TableFor(playlist.loaded);
    ASSERT_EQ(table->OpenPart(0), PartTableResult::Success);
    std::string got = ReadRest(*table->GetPartSource(0), 65536);
    EXPECT_TRUE(got == playlist.plain) << got.size() << " of " << playlist.plain.size();
    EXPECT_EQ(RangeStarts(playlist.server, "/seg1.ts"), (std::vector<int64_t>{0, 1001, 70007}));
}

// Byte ranges from a server that ignores Range (200, the whole file): each
// segment is still exactly its range, nothing before or after it.
TEST(HlsSegmentFaultTest, RangesFromAServerThatIgnoresThemAreCutToTheirWindow) {
    FaultServer server;
    ASSERT_TRUE(server.Start());
    const std::string whole = HlsFile("single/all.ts");
    server.Set("/all.ts", FaultRoute{.body = whole, .honourRange = false});
    server.Set("/list.m3u8", FaultRoute{.body = HlsFile("single/implicit.m3u8")});
    HlsLoadSettings settings;
    settings.http = RequestSettings();
    HlsLoaded loaded = LoadHlsPlaylist(server.Url("/list.m3u8"), settings);
    ASSERT_TRUE(loaded.Ok());
    std::unique_ptr<PartSourceTable> table = TableFor(loaded);
    std::string joined;
    for (int32_t i = 2; i >= 0; --i) {
        ASSERT_EQ(table->OpenPart(i), PartTableResult::Success);
        const HlsByteRange& range = loaded.media.segments[static_cast<size_t>(i)].range;
        std::string got = ReadRest(*table->GetPartSource(i), 65536);
        EXPECT_TRUE(got == whole.substr(static_cast<size_t>(range.offset),
                                        static_cast<size_t>(range.length)))
            << i;
        joined.insert(0, got);
    }
    EXPECT_TRUE(joined == whole);
}

// Close from another thread ends a read waiting on a stalled segment: the
// read returns while the server still holds the rest.
TEST(HlsSegmentFaultTest, CloseFromAnotherThreadEndsAWaitingRead) {
    FaultPlaylist playlist;
    ASSERT_TRUE(playlist.Start(FaultRoute{.stallAt = 30000, .stallForever = true}));
    std::unique_ptr<PartSourceTable> table = TableFor(playlist.loaded);
    ASSERT_EQ(table->OpenPart(0), PartTableResult::Success);
    PartDataSource* source = table->GetPartSource(0);
    std::thread closer([&] { source->Close(); });
    std::string got = ReadRest(*source, 65536);
    closer.join();
    EXPECT_LT(got.size(), 30000u);
    EXPECT_TRUE(got == playlist.plain.substr(0, got.size()));
    EXPECT_EQ(source->LastFailure().kind, PartFailure::Aborted);
    // Opened again, it starts over from its first byte.
    playlist.server.Set("/seg1.ts", FaultRoute{.body = HlsFile("aes/seg1.ts")});
    ASSERT_EQ(source->Open(), PartStatus::Success);
    EXPECT_TRUE(ReadRest(*source, 65536) == playlist.plain);
}

// The cancel ends a refresh that waits for the playlist: the open returns
// while the server still holds the playlist, with the cancel as its reason.
TEST(HlsSegmentFaultTest, TheCancelEndsARefreshWaitingForThePlaylist) {
    FaultPlaylist playlist;
    ASSERT_TRUE(playlist.Start(FaultRoute{.status = 403}));
    playlist.server.Set("/list.m3u8", FaultRoute{.stallBeforeHeaders = true, .stallForever = true});
    CancelSignal cancel;
    HttpSourceSettings http = RequestSettings();
    http.cancel = &cancel;
    HlsRefresher refresher(playlist.loaded, http);
    std::unique_ptr<PartSourceTable> table = TableFor(playlist.loaded, refresher.Hook(), &cancel);
    std::thread canceller([&] {
        // Once the refresh has asked for the playlist again.
        playlist.server.AwaitRequests("/list.m3u8", 2);
        cancel.Cancel();
    });
    EXPECT_NE(table->OpenPart(0), PartTableResult::Success);
    canceller.join();
    EXPECT_EQ(table->LastFailureOf(0).kind, PartFailure::Cancelled);
    EXPECT_EQ(playlist.server.RequestCount("/list.m3u8"), 2);
}

namespace {

class HlsExpiryTest : public ::testing::Test {
protected:
    void SetUp() override {}
    bool Start(const std::string& playlist) {
        if (!server.Start()) return false;
        HlsLoadSettings settings;
        settings.http = RequestSettings();
        loaded = LoadHlsPlaylist(server.Url(playlist), settings);
        if (!loaded.Ok()) return false;
        refresher = std::make_unique<HlsRefresher>(loaded, RequestSettings());
        return true;
    }
    HlsTokenServer server{HlsDir()};
    HlsLoaded loaded;
    std::unique_ptr<HlsRefresher> refresher;
};

}  // namespace

// Tokens good for one request: every segment breaks off once, its resume
// finds the address spent, a fresh copy of the playlist gives another, and
// the segment goes on from there. Key and section (spent too) are fetched
// once for the whole stream.
TEST_F(HlsExpiryTest, SpentAddressesAreRefreshedAndEverySegmentReadsWhole) {
    server.tokenUses = 1;
    server.segmentLifetimeMs = 600000;
    ASSERT_TRUE(Start("/aes-fmp4/index.m3u8"));
    for (int i = 0; i < 3; ++i)
        server.DropOnce("/aes-fmp4/seg" + std::to_string(i) + ".enc", 40000 + i * 7);
    std::unique_ptr<PartSourceTable> table = TableFor(loaded, refresher->Hook());
    for (int32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(table->OpenPart(i), PartTableResult::Success) << i;
        std::string got = ReadRest(*table->GetPartSource(i), 65536);
        const std::string expected = Expected(Forms()[4].parts[static_cast<size_t>(i)]);
        EXPECT_TRUE(got == expected)
            << "segment " << i << ": " << got.size() << " of " << expected.size();
        auto* source = dynamic_cast<HlsSegmentSource*>(table->GetPartSource(i));
        EXPECT_EQ(source->Refreshes(), 1) << i;
        EXPECT_EQ(source->LastFailure().kind, PartFailure::None);
    }
    // One fresh copy: the later segments' spent addresses were older than it.
    EXPECT_EQ(refresher->Fetches(), 1u);
    EXPECT_EQ(server.RequestCount("/aes-fmp4/k.key"), 1);
    EXPECT_EQ(server.RequestCount("/aes-fmp4/init.enc"), 1);
    EXPECT_EQ(server.StatusCount(403), 3);
}

// Tokens that expire with time: segments opened after their playlist's
// tokens have expired are fetched from the addresses of a fresh copy.
TEST_F(HlsExpiryTest, ExpiredAddressesAreRefreshedBeforeTheSegmentOpens) {
    server.segmentLifetimeMs = 2000;
    ASSERT_TRUE(Start("/aes/index.m3u8"));
    std::unique_ptr<PartSourceTable> table = TableFor(loaded, refresher->Hook());
    ASSERT_EQ(table->OpenPart(0), PartTableResult::Success);
    EXPECT_TRUE(ReadRest(*table->GetPartSource(0), 65536) == HlsFile("aes/seg0.ts.plain"));
    // Longer than a token lives: what the first copy named has expired.
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    for (int32_t i = 1; i < 3; ++i) {
        ASSERT_EQ(table->OpenPart(i), PartTableResult::Success) << i;
        EXPECT_TRUE(ReadRest(*table->GetPartSource(i), 65536) ==
                    HlsFile("aes/seg" + std::to_string(i) + ".ts.plain"));
    }
    // One fresh copy served both: the second segment's stale address was
    // older than it, so its refresh needed no fetch.
    EXPECT_EQ(refresher->Fetches(), 1u);
    EXPECT_EQ(server.StatusCount(403), 2);
}

// A fresh copy of the playlist that no longer holds the segment (it ends
// before it): a loss that says so.
TEST_F(HlsExpiryTest, ARefreshedPlaylistWithoutTheSegmentIsALossThatSaysSo) {
    server.tokenUses = 1;
    server.segmentLifetimeMs = 600000;
    server.KeepOnly(1, 1);
    ASSERT_TRUE(Start("/ts/index.m3u8"));
    std::unique_ptr<PartSourceTable> table = TableFor(loaded, refresher->Hook());
    ASSERT_EQ(table->OpenPart(1), PartTableResult::Success);
    EXPECT_TRUE(ReadRest(*table->GetPartSource(1), 65536) == HlsFile("ts/seg1.ts"));
    // Opened again (a seek back): its address is spent, the fresh copy lacks it.
    table->ClosePart(1);
    EXPECT_NE(table->OpenPart(1), PartTableResult::Success);
    PartSourceFailure failure = table->LastFailureOf(1);
    EXPECT_EQ(failure.kind, PartFailure::SegmentGone);
    EXPECT_EQ(failure.httpStatus, 403);
    // The segment the copy still holds goes on.
    ASSERT_EQ(table->OpenPart(0), PartTableResult::Success);
    EXPECT_TRUE(ReadRest(*table->GetPartSource(0), 65536) == HlsFile("ts/seg0.ts"));
}

// The fresh address answers with a resource of another length: the segment
// has changed, and nothing of the other one is spliced in.
TEST_F(HlsExpiryTest, AFreshAddressWithAnotherResourceIsTheSegmentChanged) {
    server.tokenUses = 1;
    server.segmentLifetimeMs = 600000;
    ASSERT_TRUE(Start("/ts/index.m3u8"));
    server.DropOnce("/ts/seg1.ts", 50000);
    server.ServeInstead("/ts/seg1.ts", "/ts/seg2.ts", 1);
    std::unique_ptr<PartSourceTable> table = TableFor(loaded, refresher->Hook());
    ASSERT_EQ(table->OpenPart(1), PartTableResult::Success);
    PartDataSource* source = table->GetPartSource(1);
    std::string got = ReadRest(*source, 65536);
    EXPECT_EQ(got.size(), 50000u);
    EXPECT_TRUE(got == HlsFile("ts/seg1.ts").substr(0, 50000));
    EXPECT_EQ(source->LastFailure().kind, PartFailure::Changed);
    EXPECT_EQ(dynamic_cast<HlsSegmentSource*>(source)->Refreshes(), 1);
}

// Addresses refused however fresh: three refreshes, then a loss naming the
// last status; a key refused the same way.
TEST_F(HlsExpiryTest, AddressesRefusedAfterEveryRefreshEndAfterThree) {
    server.segmentLifetimeMs = 600000;
    ASSERT_TRUE(Start("/aes/index.m3u8"));
    server.Refuse("/aes/seg0.ts");
    std::unique_ptr<PartSourceTable> table = TableFor(loaded, refresher->Hook());
    EXPECT_NE(table->OpenPart(0), PartTableResult::Success);
    PartSourceFailure failure = table->LastFailureOf(0);
    EXPECT_EQ(failure.kind, PartFailure::Expired);
    EXPECT_EQ(failure.httpStatus, 403);
    EXPECT_EQ(failure.attempts, HlsSegmentSource::kMaxRefreshes);
    EXPECT_EQ(server.RequestCount("/aes/seg0.ts"), 1 + HlsSegmentSource::kMaxRefreshes);
    EXPECT_EQ(refresher->Fetches(), static_cast<uint32_t>(HlsSegmentSource::kMaxRefreshes));

    server.Refuse("/aes/k.key");
    std::unique_ptr<PartSourceTable> second = TableFor(loaded, refresher->Hook());
    EXPECT_NE(second->OpenPart(1), PartTableResult::Success);
    EXPECT_EQ(second->LastFailureOf(1).kind, PartFailure::Expired);
}
