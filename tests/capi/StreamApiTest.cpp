// The C API as a C program uses it: linked against libzelvora.so, nothing
// but zelvora/stream.h. The same media and faults as the COM surface's
// tests: a complete playlist, refused opens with their record, a loss after
// every good byte, seeks by time, part-location questions with the host's
// pointer, file-semantics byte seeks, the statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/capi/CapiFixtures.h"
#include "tests/support/FaultServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/Playlists.h"
#include "tests/support/SeekPackets.h"
#include "tests/support/TempDir.h"
#include "zelvora/stream.h"

namespace {

// Where the parts of a playlist come from.
enum class From { LocalFiles, Nginx, FaultServer };

const char* FromName(From from) {
    switch (from) {
        case From::LocalFiles:
            return "local";
        case From::Nginx:
            return "nginx";
        case From::FaultServer:
            return "fault server";
    }
    return "?";
}

// A playlist over the join parts, from where the case says.
struct Served {
    Media media = LoadMedia(kJoinParts);
    TempDir dir;
    TempDir root;
    FaultServer server;
    std::unique_ptr<NginxServer> nginx;
    std::vector<std::string> urls;
    std::string playlist;

    bool Start(From from, const std::string& tag = "") {
        if (from == From::LocalFiles) {
            playlist = WriteLocal(dir, media.paths);
            return true;
        }
        if (from == From::Nginx) {
            for (size_t i = 0; i < media.names.size(); ++i)
                root.Write(media.names[i], media.bytes[i]);
            nginx = std::make_unique<NginxServer>(root.Path());
            if (!nginx->Start()) return false;
            for (const std::string& name : media.names) urls.push_back(nginx->Url(name));
        } else {
            if (!server.Start()) return false;
            for (size_t i = 0; i < media.bytes.size(); ++i) {
                FaultRoute route;
                route.body = media.bytes[i];
                server.Set("/p" + std::to_string(i), route);
                urls.push_back(server.Url("/p" + std::to_string(i)));
            }
        }
        playlist = dir.Write("net.plist", NetworkPlaylist(media, urls, tag));
        return true;
    }
};

TEST(StreamApi, ACompletePlaylistReadsAsTheJoinOfItsParts) {
    for (From from : {From::LocalFiles, From::Nginx}) {
        SCOPED_TRACE(FromName(from));
        Served served;
        ASSERT_TRUE(served.Start(from));
        Handle h;
        ASSERT_EQ(zelvora_open(h.s, Url(served.playlist).c_str(), nullptr), 0);
        EXPECT_EQ(zelvora_length(h.s), -1) << "the stream is made as it is read";
        EXPECT_NEAR(zelvora_duration(h.s), served.media.Total(), 0.1);
        Outcome out = ReadToEnd(h.s, 100000);
        EXPECT_EQ(out.end, 0);
        EXPECT_EQ(CheckLanding(ReadPacketBytes(out.bytes), served.media.packets, {0, 0.0, 0.0}),
                  "");
        // The end stays the end, and now the length is known.
        char byte = 0;
        EXPECT_EQ(zelvora_read(h.s, &byte, 1), 0);
        EXPECT_EQ(zelvora_length(h.s), static_cast<int64_t>(out.bytes.size()));
        zelvora_loss_info loss{};
        loss.struct_size = sizeof loss;
        EXPECT_EQ(zelvora_loss(h.s, &loss), 0);
        zelvora_stats_info stats{};
        stats.struct_size = sizeof stats;
        ASSERT_EQ(zelvora_stats(h.s, &stats), 0);
        EXPECT_EQ(stats.part_count, 3u);
        EXPECT_EQ(stats.part_index, 2u);
        EXPECT_EQ(stats.bytes_read, out.bytes.size());
        EXPECT_EQ(stats.buffering_percent, 100u);
        EXPECT_EQ(stats.network, from == From::Nginx ? 1u : 0u);
        std::string report(4096, '\0');
        size_t length = zelvora_seam_report(h.s, report.data(), report.size());
        ASSERT_GT(length, 0u);
        ASSERT_LT(length, report.size());
        EXPECT_EQ(report.rfind("{\"parts\":3,", 0), 0u) << report;
        // Too small a buffer: cut, terminated, the whole length told.
        char small[8];
        EXPECT_EQ(zelvora_seam_report(h.s, small, sizeof small), length);
        EXPECT_EQ(std::string(small), report.substr(0, 7));
    }
}

TEST(StreamApi, ARefusedOpenSaysWhy) {
    TempDir dir;
    FaultServer server;
    ASSERT_TRUE(server.Start());
    FaultRoute missing;
    missing.status = 404;
    server.Set("/gone", missing);
    Media media = LoadMedia(kJoinParts);
    const std::string text = MediaPath("join-text.txt");
    struct Case {
        const char* name;
        std::string url;
        int status;
        const char* reason;  ///< the reason starts so
        int32_t part;
        uint32_t line;
        int httpStatus;
        std::string location;
    } cases[] = {
        {"no plist URL", "ftp://127.0.0.1/list.plist", ZELVORA_ERR_INVALID, "not a plist:// URL",
         -1, 0, 0, ""},
        {"no such playlist", Url(dir.File("missing.plist")), ZELVORA_ERR_NOT_FOUND,
         "the playlist file does not exist", -1, 0, 0, dir.File("missing.plist")},
        {"a directory", Url(dir.Path()), ZELVORA_ERR_NOT_A_FILE, "", -1, 0, 0, dir.Path()},
        {"a blank location line",
         Url(dir.Write("blank.plist", "LOCAL\n" + media.paths[0] + "\n\n")), ZELVORA_ERR_PLAYLIST,
         "playlist line 3: ", -1, 3, 0, dir.File("blank.plist")},
        {"text for a first part", Url(WriteLocal(dir, {text}, "text.plist")), ZELVORA_ERR_NOT_MEDIA,
         "not a media file FFmpeg can read", 0, 0, 0, text},
        {"a first part the server refuses",
         Url(dir.Write("gone.plist", NetworkPlaylist(media, {server.Url("/gone")}, ""))),
         ZELVORA_ERR_HTTP, "HTTP status 404", 0, 0, 404, server.Url("/gone")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h;
        EXPECT_EQ(zelvora_open(h.s, c.url.c_str(), nullptr), c.status);
        zelvora_loss_info loss{};
        loss.struct_size = sizeof loss;
        ASSERT_EQ(zelvora_loss(h.s, &loss), 1);
        EXPECT_EQ(loss.status, c.status);
        EXPECT_EQ(std::string(loss.reason).rfind(c.reason, 0), 0u) << loss.reason;
        EXPECT_EQ(loss.part_index, c.part);
        EXPECT_EQ(loss.playlist_line, c.line);
        EXPECT_EQ(loss.http_status, c.httpStatus);
        EXPECT_EQ(std::string(loss.location), c.location);
        // A refused stream serves nothing and opens no second time.
        char byte = 0;
        EXPECT_EQ(zelvora_read(h.s, &byte, 1), ZELVORA_ERR_INVALID);
        EXPECT_EQ(zelvora_open(h.s, c.url.c_str(), nullptr), ZELVORA_ERR_INVALID);
    }
    // A record is filled only as far as the caller's struct reaches.
    Handle h;
    ASSERT_EQ(zelvora_open(h.s, cases[1].url.c_str(), nullptr), ZELVORA_ERR_NOT_FOUND);
    zelvora_loss_info loss;
    std::memset(&loss, 0x5A, sizeof loss);
    loss.struct_size = offsetof(zelvora_loss_info, reason);
    ASSERT_EQ(zelvora_loss(h.s, &loss), 1);
    EXPECT_EQ(loss.status, ZELVORA_ERR_NOT_FOUND);
    EXPECT_EQ(static_cast<unsigned char>(loss.reason[0]), 0x5Au);
    loss.struct_size = offsetof(zelvora_loss_info, status);
    EXPECT_EQ(zelvora_loss(h.s, &loss), ZELVORA_ERR_INVALID);
}

TEST(StreamApi, ALossComesAfterEveryGoodByteAndStays) {
    struct Case {
        const char* name;
        From from;
        int status;
        const char* reason;
    } cases[] = {
        {"the server refuses part 1", From::FaultServer, ZELVORA_ERR_HTTP, "HTTP status 404"},
        {"part 1 is text", From::FaultServer, ZELVORA_ERR_NOT_MEDIA, "not a media file"},
        {"part 1's file is gone", From::LocalFiles, ZELVORA_ERR_NOT_FOUND,
         "the part file does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Served served;
        std::vector<MediaPackets> first(served.media.packets.begin(),
                                        served.media.packets.begin() + 1);
        std::string partOne;
        if (c.from == From::LocalFiles) {
            // Local parts are all measured at the open: the file goes after it.
            std::vector<std::string> copies;
            for (size_t i = 0; i < 3; ++i)
                copies.push_back(
                    served.dir.Write("p" + std::to_string(i) + ".mp4", served.media.bytes[i]));
            served.playlist = WriteLocal(served.dir, copies);
            partOne = copies[1];
        } else {
            ASSERT_TRUE(served.Start(From::FaultServer));
            FaultRoute bad;
            if (c.status == ZELVORA_ERR_HTTP) {
                bad.status = 404;
            } else {
                bad.body = ReadFileBytes(MediaPath("join-text.txt"));
            }
            served.server.Set("/p1", bad);
            partOne = served.urls[1];
        }
        Handle h;
        ASSERT_EQ(zelvora_open(h.s, Url(served.playlist).c_str(), nullptr), 0);
        if (c.from == From::LocalFiles) std::remove(partOne.c_str());
        Outcome out = ReadToEnd(h.s, 65536);
        EXPECT_EQ(out.end, c.status) << zelvora_strerror(static_cast<int>(out.end));
        // Every packet of part 0, nothing after.
        EXPECT_EQ(CheckLanding(ReadPacketBytes(out.bytes), first, {0, 0.0, 0.0}), "");
        zelvora_loss_info loss{};
        loss.struct_size = sizeof loss;
        ASSERT_EQ(zelvora_loss(h.s, &loss), 1);
        EXPECT_EQ(loss.status, c.status);
        EXPECT_EQ(std::string(loss.reason).rfind(c.reason, 0), 0u) << loss.reason;
        EXPECT_EQ(loss.part_index, 1);
        EXPECT_EQ(loss.part_count, 3u);
        EXPECT_EQ(std::string(loss.location), partOne);
        // Every later read says the same; a loss ends no length.
        char byte = 0;
        EXPECT_EQ(zelvora_read(h.s, &byte, 1), c.status);
        EXPECT_EQ(zelvora_length(h.s), -1);
        // Back to the start: judged anew, the same bytes up to the same loss.
        ASSERT_EQ(zelvora_seek(h.s, 0, ZELVORA_SEEK_SET), 0);
        EXPECT_EQ(zelvora_loss(h.s, &loss), 0);
        Outcome again = ReadToEnd(h.s, 4096);
        EXPECT_EQ(again.end, c.status);
        EXPECT_TRUE(again.bytes == out.bytes);
    }
}

TEST(StreamApi, SeekByTimeLandsOnTheKeyframeBeforeTheTarget) {
    for (From from : {From::LocalFiles, From::FaultServer}) {
        Served served;
        ASSERT_TRUE(served.Start(from));
        const Media& media = served.media;
        struct Case {
            const char* name;
            double seconds;
            size_t part;  ///< the landing part; 3: no part holds the time
        } cases[] = {
            {"inside part 1", media.packets[0].duration + 1.0, 1},
            {"the start", 0.05, 0},
            {"beyond the end", media.Total() + 5.0, 3},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(FromName(from)) + ", " + c.name);
            Handle h;
            ASSERT_EQ(zelvora_open(h.s, Url(served.playlist).c_str(), nullptr), 0);
            // The first read gives the head: header and first cluster.
            std::string head(1 << 20, '\0');
            int64_t n = zelvora_read(h.s, head.data(), head.size());
            ASSERT_GT(n, 0);
            head.resize(static_cast<size_t>(n));
            if (c.part == 3) {
                // Nothing moved: reading goes on where it was.
                EXPECT_EQ(zelvora_seek_time(h.s, c.seconds), ZELVORA_ERR_INVALID);
                Outcome rest = ReadToEnd(h.s, 65536);
                EXPECT_EQ(rest.end, 0);
                EXPECT_EQ(
                    CheckLanding(ReadPacketBytes(head + rest.bytes), media.packets, {0, 0.0, 0.0}),
                    "");
                continue;
            }
            ASSERT_EQ(zelvora_seek_time(h.s, c.seconds), 0);
            Outcome rest = ReadToEnd(h.s, 65536);
            EXPECT_EQ(rest.end, 0);
            double base = 0.0;
            for (size_t i = 0; i < c.part; ++i) base += media.packets[i].duration;
            SeekLanding landing{c.part, base, c.seconds < 0.1 ? 0.0 : c.seconds - base};
            EXPECT_EQ(CheckLanding(PacketsAfter(head, rest.bytes), media.packets, landing), "");
            // A stream read after a time seek tells no length.
            EXPECT_EQ(zelvora_length(h.s), -1);
        }
        Handle h;
        ASSERT_EQ(zelvora_open(h.s, Url(served.playlist).c_str(), nullptr), 0);
        EXPECT_EQ(zelvora_seek_time(h.s, -1.0), ZELVORA_ERR_INVALID);
        EXPECT_EQ(zelvora_seek_time(h.s, NAN), ZELVORA_ERR_INVALID);
    }
}

// The host's questions, as the callback receives them.
struct Host {
    std::vector<std::string> asked;  ///< "REASON index count tag location"
    std::string moveNextTo;          ///< answered to "NEXT" for part 1; empty: keep
    int structSizeSeen = 0;
    static int Answer(void* user, const zelvora_part_question* q, char* location, size_t size) {
        auto* host = static_cast<Host*>(user);
        host->structSizeSeen = static_cast<int>(q->struct_size);
        host->asked.push_back(std::string(q->reason) + " " + std::to_string(q->part_index) + " " +
                              std::to_string(q->part_count) + " " + q->tag + " " + q->location);
        if (host->moveNextTo.empty() || std::strcmp(q->reason, "NEXT") != 0 || q->part_index != 1)
            return 0;
        if (size < 2048 || host->moveNextTo.size() >= size) return 0;
        std::memcpy(location, host->moveNextTo.c_str(), host->moveNextTo.size() + 1);
        return 1;
    }
};

TEST(StreamApi, PartLocationQuestionsCarryTheHostsPointer) {
    Served served;
    ASSERT_TRUE(served.Start(From::FaultServer, "show-7"));
    FaultRoute moved;
    moved.body = served.media.bytes[1];
    served.server.Set("/moved1", moved);
    zelvora_options options{};
    options.struct_size = sizeof options;
    options.part_location = Host::Answer;
    // A read that runs past a part's end into the next (a large read, or a
    // low bit rate) still asks before that part opens.
    for (size_t readSize : {size_t{65536}, size_t{4} << 20}) {
        SCOPED_TRACE("reads of " + std::to_string(readSize));
        const int p1Before = served.server.RequestCount("/p1");
        const int movedBefore = served.server.RequestCount("/moved1");
        Host host;
        host.moveNextTo = served.server.Url("/moved1");
        options.user = &host;
        Handle h;
        ASSERT_EQ(zelvora_open(h.s, Url(served.playlist).c_str(), &options), 0);
        Outcome out = ReadToEnd(h.s, readSize);
        EXPECT_EQ(out.end, 0);
        EXPECT_EQ(CheckLanding(ReadPacketBytes(out.bytes), served.media.packets, {0, 0.0, 0.0}),
                  "");
        EXPECT_EQ(host.structSizeSeen, static_cast<int>(sizeof(zelvora_part_question)));
        ASSERT_FALSE(host.asked.empty());
        EXPECT_EQ(host.asked[0], "OPEN 0 3 show-7 " + served.urls[0]);
        EXPECT_NE(
            std::find(host.asked.begin(), host.asked.end(), "NEXT 1 3 show-7 " + served.urls[1]),
            host.asked.end());
        EXPECT_NE(
            std::find(host.asked.begin(), host.asked.end(), "NEXT 2 3 show-7 " + served.urls[2]),
            host.asked.end());
        // Part 1 came from where the host moved it.
        EXPECT_EQ(served.server.RequestCount("/p1"), p1Before);
        EXPECT_GT(served.server.RequestCount("/moved1"), movedBefore);
        zelvora_stats_info stats{};
        stats.struct_size = sizeof stats;
        ASSERT_EQ(zelvora_stats(h.s, &stats), 0);
        EXPECT_EQ(stats.location_refreshes, 1u);
    }
    // Without a tag nothing is asked.
    Served untagged;
    ASSERT_TRUE(untagged.Start(From::FaultServer));
    Host silent;
    options.user = &silent;
    Handle quiet;
    ASSERT_EQ(zelvora_open(quiet.s, Url(untagged.playlist).c_str(), &options), 0);
    EXPECT_EQ(ReadToEnd(quiet.s, 65536).end, 0);
    EXPECT_TRUE(silent.asked.empty());
}

TEST(StreamApi, ByteSeeksHaveFileSemantics) {
    Served served;
    ASSERT_TRUE(served.Start(From::FaultServer));
    std::string whole;
    {
        Handle reference;
        ASSERT_EQ(zelvora_open(reference.s, Url(served.playlist).c_str(), nullptr), 0);
        whole = ReadToEnd(reference.s, 65536).bytes;
    }
    ASSERT_GT(whole.size(), 250000u);
    const auto size = static_cast<int64_t>(whole.size());
    Handle h;
    ASSERT_EQ(zelvora_open(h.s, Url(served.playlist).c_str(), nullptr), 0);
    // Before the end was ever read the length is unknown.
    EXPECT_EQ(zelvora_seek(h.s, -10, ZELVORA_SEEK_END), ZELVORA_ERR_UNSUPPORTED);
    // After each seek the next 777 bytes are read, so a relative seek goes
    // from there.
    constexpr int64_t kRead = 777;
    struct Case {
        const char* name;
        int64_t offset;
        int whence;
        int64_t expect;  ///< the new position (from the position before for SEEK_CUR), or a status
        bool restarts;   ///< part 0 is asked for again
    } cases[] = {
        {"where it is", 0, ZELVORA_SEEK_CUR, 0, false},
        {"inside the head", 100, ZELVORA_SEEK_SET, 100, false},
        {"on inside the head", 50, ZELVORA_SEEK_CUR, 50, false},
        {"the start", 0, ZELVORA_SEEK_SET, 0, false},
        {"beyond the head", 200000, ZELVORA_SEEK_SET, 200000, true},
        {"the same position", 200000 + kRead, ZELVORA_SEEK_SET, 200000 + kRead, false},
        {"back a little", -5000, ZELVORA_SEEK_CUR, -5000, true},
        {"before the start", -1, ZELVORA_SEEK_SET, ZELVORA_ERR_INVALID, false},
        {"no such origin", 0, 7, ZELVORA_ERR_INVALID, false},
        {"into the last part", size - 1000, ZELVORA_SEEK_SET, size - 1000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t before = zelvora_seek(h.s, 0, ZELVORA_SEEK_CUR);
        const int requests = served.server.RequestCount("/p0");
        const bool fails = c.whence != ZELVORA_SEEK_CUR && c.expect < 0;
        const int64_t at = fails                          ? before
                           : c.whence == ZELVORA_SEEK_CUR ? before + c.expect
                                                          : c.expect;
        ASSERT_EQ(zelvora_seek(h.s, c.offset, c.whence), fails ? c.expect : at);
        EXPECT_EQ(served.server.RequestCount("/p0") > requests, c.restarts);
        EXPECT_EQ(zelvora_seek(h.s, 0, ZELVORA_SEEK_CUR), at);
        // What follows is the stream's own from there.
        std::string next(kRead, '\0');
        int64_t n = zelvora_read(h.s, next.data(), next.size());
        ASSERT_EQ(n, kRead);
        EXPECT_TRUE(next == whole.substr(static_cast<size_t>(at), next.size()));
    }
    // Read to the end: the length is known, and the end is a place to seek from.
    EXPECT_EQ(ReadToEnd(h.s, 65536).end, 0);
    ASSERT_EQ(zelvora_length(h.s), size);
    EXPECT_EQ(zelvora_seek(h.s, -1000, ZELVORA_SEEK_END), size - 1000);
    std::string tail = ReadToEnd(h.s, 65536).bytes;
    EXPECT_TRUE(tail == whole.substr(whole.size() - 1000));
    EXPECT_EQ(zelvora_seek(h.s, 1, ZELVORA_SEEK_END), ZELVORA_ERR_INVALID);
    EXPECT_EQ(zelvora_seek(h.s, 0, ZELVORA_SEEK_END), size);
    EXPECT_EQ(zelvora_seek(h.s, 1000, ZELVORA_SEEK_SET), 1000);
    EXPECT_TRUE(ReadToEnd(h.s, 65536).bytes == whole.substr(1000));
}

TEST(StreamApi, StatusesAndVersion) {
    EXPECT_STREQ(zelvora_version(), "1.2.0");
    EXPECT_EQ(ZELVORA_VERSION_NUM, 0x010200);
    std::vector<std::string> texts;
    for (int status = ZELVORA_ERR_NOMEM; status <= ZELVORA_ERR_PLAYLIST; ++status) {
        const char* text = zelvora_strerror(status);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::find(texts.begin(), texts.end(), text), texts.end()) << text << " twice";
        texts.push_back(text);
    }
    EXPECT_EQ(texts.size(), 18u);
    EXPECT_STREQ(zelvora_strerror(-1000), "unknown status");
    EXPECT_STREQ(zelvora_strerror(0), "no error");
    // A null handle is answered, never crashed on.
    zelvora_close(nullptr);
    EXPECT_EQ(zelvora_read(nullptr, nullptr, 0), ZELVORA_ERR_INVALID);
    EXPECT_EQ(zelvora_seek(nullptr, 0, ZELVORA_SEEK_CUR), ZELVORA_ERR_INVALID);
    EXPECT_EQ(zelvora_length(nullptr), -1);
    EXPECT_LT(zelvora_duration(nullptr), 0.0);
    zelvora_cancel(nullptr);
}

}  // namespace

namespace {

// A host whose callback blocks on its first "NEXT" question until released,
// noting the order of what happens; it may cancel its own stream instead.
struct BlockingHost {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool release = false;
    bool cancelItself = false;
    zelvora_stream* stream = nullptr;
    std::vector<std::string> order;

    static int Answer(void* user, const zelvora_part_question* q, char*, size_t) {
        auto* host = static_cast<BlockingHost*>(user);
        if (std::strcmp(q->reason, "NEXT") != 0) return 0;
        std::unique_lock<std::mutex> lock(host->mutex);
        if (host->entered) return 0;
        host->entered = true;
        host->changed.notify_all();
        if (host->cancelItself) {
            zelvora_cancel(host->stream);
        } else {
            host->changed.wait(lock, [&] { return host->release; });
        }
        host->order.push_back("callback returned");
        return 0;
    }
    void AwaitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        changed.notify_all();
    }
    void Note(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(what);
    }
};

// What a cancelled stream still answers, and that nothing was lost.
void ExpectCancelledStream(zelvora_stream* s) {
    char byte = 0;
    EXPECT_EQ(zelvora_read(s, &byte, 1), ZELVORA_ERR_CANCELED) << "cancelled until a seek";
    EXPECT_EQ(zelvora_read(s, &byte, 1), ZELVORA_ERR_CANCELED);
    zelvora_loss_info loss{};
    loss.struct_size = sizeof loss;
    EXPECT_EQ(zelvora_loss(s, &loss), 0) << loss.reason;
    EXPECT_GT(zelvora_duration(s), 0.0);
    zelvora_stats_info stats{};
    stats.struct_size = sizeof stats;
    EXPECT_EQ(zelvora_stats(s, &stats), 0);
}

TEST(StreamApi, ACancelStopsTheStreamUntilASeekRearmsIt) {
    Served served;
    ASSERT_TRUE(served.Start(From::FaultServer, "t"));
    std::string whole;
    std::string head;  ///< what the first read gives: the header and the first cluster
    {
        Handle reference;
        ASSERT_EQ(zelvora_open(reference.s, Url(served.playlist).c_str(), nullptr), 0);
        head.resize(1 << 20);
        head.resize(static_cast<size_t>(zelvora_read(reference.s, head.data(), head.size())));
        whole = head + ReadToEnd(reference.s, 65536).bytes;
    }
    enum class Where { BetweenReads, InTheCallback, TheCallbackItself };
    enum class Rearm { ByteSeek, TimeSeek };
    struct Case {
        const char* name;
        Where where;
        Rearm rearm;
    } cases[] = {
        {"between reads, then a byte seek", Where::BetweenReads, Rearm::ByteSeek},
        {"between reads, then a time seek", Where::BetweenReads, Rearm::TimeSeek},
        {"while the callback runs, from another thread", Where::InTheCallback, Rearm::ByteSeek},
        {"by the callback itself", Where::TheCallbackItself, Rearm::TimeSeek},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlockingHost host;
        host.cancelItself = c.where == Where::TheCallbackItself;
        host.release = c.where == Where::BetweenReads;  // this host answers at once
        zelvora_options options{};
        options.struct_size = sizeof options;
        options.part_location = BlockingHost::Answer;
        options.user = &host;
        Handle h;
        host.stream = h.s;
        ASSERT_EQ(zelvora_open(h.s, Url(served.playlist).c_str(), &options), 0);
        std::string buffer(65536, '\0');
        if (c.where == Where::BetweenReads) {
            ASSERT_GT(zelvora_read(h.s, buffer.data(), buffer.size()), 0);
            std::thread([&] { zelvora_cancel(h.s); }).join();
        } else {
            // The read that meets the look-ahead's question returns once the
            // callback has; the cancel came while it ran.
            std::thread reader([&] {
                int64_t n = 0;
                while ((n = zelvora_read(h.s, buffer.data(), buffer.size())) > 0) {
                }
                EXPECT_EQ(n, ZELVORA_ERR_CANCELED);
                host.Note("read returned");
            });
            host.AwaitEntered();
            if (c.where == Where::InTheCallback) {
                zelvora_cancel(h.s);
                host.Release();
            }
            reader.join();
            std::vector<std::string> expected = {"callback returned", "read returned"};
            EXPECT_EQ(host.order, expected);
        }
        ExpectCancelledStream(h.s);
        if (c.rearm == Rearm::ByteSeek) {
            ASSERT_EQ(zelvora_seek(h.s, 1000, ZELVORA_SEEK_SET), 1000);
            Outcome rest = ReadToEnd(h.s, 65536);
            EXPECT_EQ(rest.end, 0);
            EXPECT_TRUE(rest.bytes == whole.substr(1000));
        } else {
            const double seconds = served.media.packets[0].duration + 0.5;
            ASSERT_EQ(zelvora_seek_time(h.s, seconds), 0);
            Outcome rest = ReadToEnd(h.s, 65536);
            EXPECT_EQ(rest.end, 0);
            SeekLanding landing{1, served.media.packets[0].duration, 0.5};
            EXPECT_EQ(CheckLanding(PacketsAfter(head, rest.bytes), served.media.packets, landing),
                      "");
        }
    }
    // A cancel before the open: the open says so and leaves no record.
    Handle h;
    zelvora_cancel(h.s);
    EXPECT_EQ(zelvora_open(h.s, Url(served.playlist).c_str(), nullptr), ZELVORA_ERR_CANCELED);
    zelvora_loss_info loss{};
    loss.struct_size = sizeof loss;
    EXPECT_EQ(zelvora_loss(h.s, &loss), 0);
}

}  // namespace

namespace {

// Where a read waits on the network when it is cancelled: part 1's answer
// stalls forever, at its headers or in its body. Only the client's going
// ends such a stall.
struct Stall {
    const char* where;
    int lookAheadSeconds;  ///< 5: part 1 is opened ahead while part 0 is read
    bool beforeHeaders;
    int64_t at;  ///< body offset of a body stall; -1: half the part
};

const Stall kStalls[] = {
    {"in a part open", 0, true, 0},
    {"in a look-ahead open", 5, true, 0},
    {"in a ring wait", 0, false, -1},
    {"inside FFmpeg's read of the part's first bytes", 0, false, 3000},
};

// Part 1 of the join parts stalls as the row says; the other parts and
// every later request of part 1 are served whole.
struct StallingParts {
    Media media = LoadMedia(kJoinParts);
    FaultServer server;
    TempDir dir;
    std::string playlist;

    bool Start(const Stall& stall) {
        if (!server.Start()) return false;
        std::vector<PlaylistPartLine> lines;
        for (size_t i = 0; i < media.bytes.size(); ++i) {
            FaultRoute route;
            route.body = media.bytes[i];
            const std::string path = "/p" + std::to_string(i);
            server.Set(path, route);
            lines.push_back({media.bytes[i].size(), media.packets[i].duration, server.Url(path)});
        }
        Stalled(stall);
        playlist = dir.Write("stall.plist", NetworkPlaylistText(lines, "", stall.lookAheadSeconds));
        return true;
    }
    void Stalled(const Stall& stall) {
        FaultRoute route;
        route.body = media.bytes[1];
        route.stallForever = true;
        route.stallBeforeHeaders = stall.beforeHeaders;
        if (!stall.beforeHeaders)
            route.stallAt = stall.at >= 0 ? stall.at : static_cast<int64_t>(route.body.size() / 2);
        server.Set("/p1", route);
    }
    void Served() {
        FaultRoute route;
        route.body = media.bytes[1];
        server.Set("/p1", route);
    }
};

TEST(StreamApi, ACancelFromAnotherThreadEndsEveryNetworkWait) {
    for (const Stall& stall : kStalls) {
        SCOPED_TRACE(stall.where);
        StallingParts parts;
        ASSERT_TRUE(parts.Start(stall));
        std::string whole;
        {
            parts.Served();
            Handle reference;
            ASSERT_EQ(zelvora_open(reference.s, Url(parts.playlist).c_str(), nullptr), 0);
            whole = ReadToEnd(reference.s, 65536).bytes;
            parts.Stalled(stall);
        }
        Handle h;
        ASSERT_EQ(zelvora_open(h.s, Url(parts.playlist).c_str(), nullptr), 0);
        const int stallsBefore = 0;
        int64_t last = 0;
        std::thread reader([&] {
            std::string buffer(65536, '\0');
            while ((last = zelvora_read(h.s, buffer.data(), buffer.size())) > 0) {
            }
        });
        // The server holds part 1 now; the stall never ends on its own.
        ASSERT_TRUE(parts.server.AwaitStalls("/p1", stallsBefore + 1));
        zelvora_cancel(h.s);
        reader.join();
        EXPECT_EQ(last, ZELVORA_ERR_CANCELED) << zelvora_strerror(static_cast<int>(last));
        ExpectCancelledStream(h.s);
        // Resumed by a seek to a point before the stalled part, with the
        // server answering again: the join from there, byte for byte.
        parts.Served();
        ASSERT_EQ(zelvora_seek(h.s, 1000, ZELVORA_SEEK_SET), 1000);
        Outcome rest = ReadToEnd(h.s, 65536);
        EXPECT_EQ(rest.end, 0);
        EXPECT_TRUE(rest.bytes == whole.substr(1000));
    }
}

}  // namespace
