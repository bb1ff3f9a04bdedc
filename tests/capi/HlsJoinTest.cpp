// HLS playlists joined through the C API: every form ffmpeg's HLS muxer
// makes (and fragmented MP4 encrypted by openssl), from nginx, from local
// files and through "plist://", carries exactly the packets of its segments
// (decrypted where encrypted) on one continuous timeline; refusals say why;
// a time seek fetches only the segment that holds its target; expiring
// addresses are refreshed through the playlist (and the playlist's own
// through the host's callback), and a segment the refreshed playlist lacks
// is a loss that names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/capi/CapiFixtures.h"
#include "tests/support/HlsTokenServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/SeekPackets.h"
#include "tests/support/TempDir.h"
#include "zelvora/stream.h"

namespace {

std::string HlsDir() {
    return std::string(TEST_MEDIA_DIR) + "/hls";
}

std::string Concatenated(const std::vector<std::string>& files) {
    std::string bytes;
    for (const std::string& file : files) bytes += ReadFileBytes(HlsDir() + "/" + file);
    return bytes;
}

// A playlist form and the one stream its segments make when their bytes
// (decrypted, behind their section) follow each other: the join must carry
// that stream's packets at that stream's times.
struct Form {
    const char* name;
    const char* playlist;  ///< below hls/
    std::vector<std::string> files;
    uint32_t maxHeight = 0;
    const char* variant = nullptr;  ///< the seam report's variant starts so; null: none
};

const std::vector<Form>& Forms() {
    static const std::vector<Form> forms = {
        {"ts", "ts/index.m3u8", {"ts/seg0.ts", "ts/seg1.ts", "ts/seg2.ts"}},
        {"fmp4",
         "fmp4/index.m3u8",
         {"fmp4/init.mp4", "fmp4/seg0.m4s", "fmp4/seg1.m4s", "fmp4/seg2.m4s"}},
        {"byte ranges", "single/index.m3u8", {"single/all.ts"}},
        {"byte ranges without offsets", "single/implicit.m3u8", {"single/all.ts"}},
        {"aes-128",
         "aes/index.m3u8",
         {"aes/seg0.ts.plain", "aes/seg1.ts.plain", "aes/seg2.ts.plain"}},
        {"aes-128, IV from the sequence number",
         "aes-seq/index.m3u8",
         {"aes-seq/seg7.ts.plain", "aes-seq/seg8.ts.plain", "aes-seq/seg9.ts.plain"}},
        {"aes-128 fmp4",
         "aes-fmp4/index.m3u8",
         {"aes-fmp4/init.enc.plain", "aes-fmp4/seg0.enc.plain", "aes-fmp4/seg1.enc.plain",
          "aes-fmp4/seg2.enc.plain"}},
        {"master, highest bandwidth",
         "master/master.m3u8",
         {"master/v0_0.ts", "master/v0_1.ts", "master/v0_2.ts"},
         0,
         "variant 1 of 2: 320x240"},
        {"master, at most 200 lines",
         "master/master.m3u8",
         {"master/v1_0.ts", "master/v1_1.ts", "master/v1_2.ts"},
         200,
         "variant 2 of 2: 160x120"},
    };
    return forms;
}

// A packet as its elementary stream has it, whatever the container framed
// it in: H.264 as its NAL units (start codes or 4-byte lengths; access unit
// delimiters, which a Matroska track leaves out, dropped), AAC without its
// ADTS header (MPEG-TS carries one, Matroska none).
std::string Elementary(const std::string& data, bool video) {
    if (!video) {
        const auto* b = reinterpret_cast<const unsigned char*>(data.data());
        if (data.size() > 9 && b[0] == 0xFF && (b[1] & 0xF6) == 0xF0)
            return data.substr((b[1] & 1) ? 7 : 9);
        return data;
    }
    // 4-byte lengths that walk exactly to the end, else start codes.
    std::vector<std::string> nals;
    size_t at = 0;
    while (at + 4 <= data.size()) {
        const auto* b = reinterpret_cast<const unsigned char*>(data.data() + at);
        const size_t length = size_t{b[0]} << 24 | size_t{b[1]} << 16 | size_t{b[2]} << 8 | b[3];
        if (length > data.size() - at - 4) break;
        nals.push_back(data.substr(at + 4, length));
        at += 4 + length;
    }
    if (at != data.size()) {
        nals.clear();
        const std::string startCode("\0\0\1", 3);
        size_t next = data.find(startCode);
        while (next != std::string::npos) {
            const size_t begin = next + 3;
            next = data.find(startCode, begin);
            nals.push_back(data.substr(begin, next == std::string::npos ? next : next - begin));
        }
    }
    std::string out;
    for (std::string& nal : nals) {
        while (!nal.empty() && nal.back() == 0) nal.pop_back();
        if (nal.empty() || (nal[0] & 0x1F) == 9) continue;
        out += std::to_string(nal.size()) + ":" + nal;
    }
    return out;
}

MediaPackets Elementary(MediaPackets packets) {
    for (MediaPacket& p : packets.video) p.data = Elementary(p.data, true);
    for (MediaPacket& p : packets.audio) p.data = Elementary(p.data, false);
    // The container's start is rounded to microseconds; a first packet a
    // hair before it must still count from it.
    for (const auto* list : {&packets.video, &packets.audio}) {
        if (!list->empty()) packets.start = std::min(packets.start, list->front().seconds);
    }
    return packets;
}

MediaPackets ElementaryPackets(const std::string& bytes) {
    return Elementary(ReadPacketBytes(bytes));
}

zelvora_options Options(uint32_t maxHeight) {
    zelvora_options options{};
    options.struct_size = sizeof options;
    options.max_height = maxHeight;
    return options;
}

std::string SeamReport(zelvora_stream* s) {
    std::string report(1 << 16, '\0');
    size_t length = zelvora_seam_report(s, report.data(), report.size());
    report.resize(std::min(length, report.size() - 1));
    return report;
}

class HlsJoinTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        nginx = new NginxServer(HlsDir());
        started = nginx->Start();
    }
    static void TearDownTestSuite() { delete nginx; }
    void SetUp() override { ASSERT_TRUE(started) << nginx->Error(); }

    static NginxServer* nginx;
    static bool started;
};
NginxServer* HlsJoinTest::nginx = nullptr;
bool HlsJoinTest::started = false;

TEST_F(HlsJoinTest, EveryFormJoinsAsTheStreamOfItsSegments) {
    for (const Form& form : Forms()) {
        const MediaPackets whole = ElementaryPackets(Concatenated(form.files));
        ASSERT_TRUE(whole.opened) << form.name;
        const std::string local = HlsDir() + "/" + form.playlist;
        for (const std::string& url : {nginx->Url(form.playlist), local, "plist://" + local}) {
            SCOPED_TRACE(std::string(form.name) + " from " + url);
            Handle h;
            const zelvora_options options = Options(form.maxHeight);
            ASSERT_EQ(zelvora_open(h.s, url.c_str(), &options), 0);
            // The EXTINF durations, before any segment but the first was read.
            EXPECT_NEAR(zelvora_duration(h.s), 6.0, 0.05);
            EXPECT_EQ(zelvora_length(h.s), -1);
            Outcome out = ReadToEnd(h.s, 65536);
            EXPECT_EQ(out.end, 0);
            // One part: the join's times must be the segments' own, without
            // holes or overlaps at their boundaries.
            // (From 0.1 s: the first video packet may follow the first audio one.)
            EXPECT_EQ(CheckLanding(ElementaryPackets(out.bytes), {whole}, {0, 0.0, 0.1}), "");
            EXPECT_EQ(zelvora_length(h.s), static_cast<int64_t>(out.bytes.size()));
            zelvora_loss_info loss{};
            loss.struct_size = sizeof loss;
            EXPECT_EQ(zelvora_loss(h.s, &loss), 0) << loss.reason;
            const std::string report = SeamReport(h.s);
            EXPECT_EQ(report.rfind("{\"parts\":3,", 0), 0u) << report;
            if (form.variant) {
                EXPECT_NE(report.find(std::string("\"variant\":\"") + form.variant),
                          std::string::npos)
                    << report;
            } else {
                EXPECT_EQ(report.find("\"variant\""), std::string::npos) << report;
            }
        }
    }
}

TEST_F(HlsJoinTest, RefusalsSayWhy) {
    TempDir dir;
    const std::string seg = HlsDir() + "/ts/seg0.ts";
    struct Case {
        const char* name;
        std::string url;
        int status;
        const char* reason;  ///< the reason holds this
        uint32_t line;
        int httpStatus;
    } cases[] = {
        {"live: no end list",
         dir.Write("live.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + seg + "\n"),
         ZELVORA_ERR_PLAYLIST, "a live playlist (no #EXT-X-ENDLIST)", 0, 0},
        {"an event playlist still growing",
         dir.Write("event.m3u8",
                   "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:EVENT\n"
                   "#EXTINF:2,\n" +
                       seg + "\n"),
         ZELVORA_ERR_PLAYLIST, "a live playlist (no #EXT-X-ENDLIST)", 0, 0},
        {"SAMPLE-AES",
         dir.Write("sample.m3u8",
                   "#EXTM3U\n#EXT-X-TARGETDURATION:2\n"
                   "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k.key\"\n#EXTINF:2,\n" +
                       seg + "\n#EXT-X-ENDLIST\n"),
         ZELVORA_ERR_PLAYLIST, "SAMPLE-AES", 3, 0},
        {"audio only in a rendition",
         dir.Write("rendition.m3u8",
                   "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"a.m3u8\"\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=1000,CODECS=\"avc1.640014\",AUDIO=\"a\"\n"
                   "v.m3u8\n"),
         ZELVORA_ERR_PLAYLIST, "only in a separate rendition", 0, 0},
        {"a playlist URL the server does not have", nginx->Url("nope/index.m3u8"), ZELVORA_ERR_HTTP,
         "the playlist cannot be fetched: HTTP status 404", 0, 404},
        {"plist:// of a file that is neither form",
         "plist://" + dir.Write("other.m3u8", "#EXTM3X\n"), ZELVORA_ERR_PLAYLIST, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle h;
        EXPECT_EQ(zelvora_open(h.s, c.url.c_str(), nullptr), c.status);
        zelvora_loss_info loss{};
        loss.struct_size = sizeof loss;
        ASSERT_EQ(zelvora_loss(h.s, &loss), 1);
        EXPECT_EQ(loss.status, c.status);
        EXPECT_NE(std::string(loss.reason).find(c.reason), std::string::npos) << loss.reason;
        EXPECT_EQ(loss.part_index, -1);
        if (c.line) {
            EXPECT_EQ(loss.playlist_line, c.line);
        }
        EXPECT_EQ(loss.http_status, c.httpStatus);
    }
}

// A server that counts requests: a seek to 4.5 s fetches the third
// segment, and never the second. Neither form states its segments'
// durations where FFmpeg could seek by them: the segment is read from its
// start to the keyframe.
TEST(HlsTokenJoinTest, ATimeSeekFetchesOnlyTheSegmentThatHoldsItsTarget) {
    struct Case {
        const char* dir;
        std::vector<std::vector<std::string>> segments;
    } cases[] = {
        {"ts", {{"ts/seg0.ts"}, {"ts/seg1.ts"}, {"ts/seg2.ts"}}},
        {"fmp4",
         {{"fmp4/init.mp4", "fmp4/seg0.m4s"},
          {"fmp4/init.mp4", "fmp4/seg1.m4s"},
          {"fmp4/init.mp4", "fmp4/seg2.m4s"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        const std::string dir = std::string("/") + c.dir + "/";
        const std::string ext = std::string(c.dir) == "ts" ? ".ts" : ".m4s";
        HlsTokenServer server(HlsDir());
        server.segmentLifetimeMs = 0;
        ASSERT_TRUE(server.Start());
        Handle h;
        ASSERT_EQ(zelvora_open(h.s, server.Url(dir + "index.m3u8").c_str(), nullptr), 0);
        // The first read gives the head: the header and the first cluster.
        std::string head(1 << 20, '\0');
        const int64_t n = zelvora_read(h.s, head.data(), head.size());
        ASSERT_GT(n, 0);
        head.resize(static_cast<size_t>(n));
        // (An MP4 reader moves about in a fragment: ranged requests of the
        // same segment.)
        EXPECT_GE(server.RequestCount(dir + "seg0" + ext), 1);
        EXPECT_EQ(server.RequestCount(dir + "seg1" + ext), 0);
        EXPECT_EQ(server.RequestCount(dir + "seg2" + ext), 0);
        ASSERT_EQ(zelvora_seek_time(h.s, 4.5), 0);
        Outcome rest = ReadToEnd(h.s, 65536);
        EXPECT_EQ(rest.end, 0);
        EXPECT_EQ(server.RequestCount(dir + "seg1" + ext), 0) << "the segment before the target";
        EXPECT_GE(server.RequestCount(dir + "seg2" + ext), 1);
        // From the keyframe at or before 4.5 s on; the segment starts where
        // the EXTINF durations put it.
        std::vector<MediaPackets> segments;
        for (const std::vector<std::string>& files : c.segments)
            segments.push_back(ElementaryPackets(Concatenated(files)));
        EXPECT_EQ(CheckLanding(Elementary(PacketsAfter(head, rest.bytes)), segments, {2, 4.0, 0.5}),
                  "");
    }
}

// Tokens good for 1 s, bodies paced to 80 kB/s (a segment takes over a
// second): addresses expire in the middle of the join.
TEST(HlsTokenJoinTest, ExpiringAddressesAreRefreshedAndTheJoinIsWhole) {
    for (const char* form : {"ts", "aes"}) {
        SCOPED_TRACE(form);
        HlsTokenServer server(HlsDir());
        server.segmentLifetimeMs = 1000;
        server.rateBytesPerSecond = 80000;
        ASSERT_TRUE(server.Start());
        const std::string playlist = std::string("/") + form + "/index.m3u8";
        Handle reference;
        ASSERT_EQ(zelvora_open(reference.s, (HlsDir() + playlist).c_str(), nullptr), 0);
        const Outcome expected = ReadToEnd(reference.s, 65536);
        Handle h;
        ASSERT_EQ(zelvora_open(h.s, server.Url(playlist).c_str(), nullptr), 0);
        Outcome out = ReadToEnd(h.s, 65536);
        EXPECT_EQ(out.end, 0);
        EXPECT_TRUE(out.bytes == expected.bytes) << "not the local join's bytes";
        EXPECT_GT(server.StatusCount(403), 0) << "no address expired: the test proves nothing";
        EXPECT_GT(server.RequestCount(playlist), 1);
        zelvora_loss_info loss{};
        loss.struct_size = sizeof loss;
        EXPECT_EQ(zelvora_loss(h.s, &loss), 0) << loss.reason;
    }
}

// The playlist's own token lasts 1 s: every refresh needs the host's fresh
// address, which the callback gives when asked with "PLAYLIST".
struct PlaylistAsker {
    HlsTokenServer* server;
    int asked = 0;
    bool wellFormed = true;
};

int AnswerPlaylist(void* user, const zelvora_part_question* q, char* location, size_t size) {
    auto* asker = static_cast<PlaylistAsker*>(user);
    ++asker->asked;
    if (std::strcmp(q->reason, "PLAYLIST") != 0 || q->part_index != UINT32_MAX ||
        q->part_count != 3 || !q->tag || q->tag[0] != 0)
        asker->wellFormed = false;
    const std::string fresh = asker->server->FreshPlaylistUrl("/ts/index.m3u8");
    if (fresh.size() >= size) return 0;
    std::memcpy(location, fresh.c_str(), fresh.size() + 1);
    return 1;
}

TEST(HlsTokenJoinTest, AnExpiredPlaylistAddressIsAskedOfTheHost) {
    HlsTokenServer server(HlsDir());
    server.segmentLifetimeMs = 1000;
    server.playlistLifetimeMs = 1000;
    server.rateBytesPerSecond = 80000;
    ASSERT_TRUE(server.Start());
    Handle reference;
    ASSERT_EQ(zelvora_open(reference.s, (HlsDir() + "/ts/index.m3u8").c_str(), nullptr), 0);
    const Outcome expected = ReadToEnd(reference.s, 65536);
    PlaylistAsker asker{&server};
    zelvora_options options = Options(0);
    options.part_location = AnswerPlaylist;
    options.user = &asker;
    Handle h;
    ASSERT_EQ(zelvora_open(h.s, server.FreshPlaylistUrl("/ts/index.m3u8").c_str(), &options), 0);
    Outcome out = ReadToEnd(h.s, 65536);
    EXPECT_EQ(out.end, 0);
    EXPECT_TRUE(out.bytes == expected.bytes);
    EXPECT_GT(asker.asked, 0);
    EXPECT_TRUE(asker.wellFormed);
}

TEST(HlsTokenJoinTest, ASegmentTheRefreshedPlaylistLacksIsALossThatNamesIt) {
    HlsTokenServer server(HlsDir());
    server.segmentLifetimeMs = 1000;
    server.rateBytesPerSecond = 80000;
    // Every copy after the first holds the first segment only.
    server.KeepOnly(1, 1);
    ASSERT_TRUE(server.Start());
    Handle h;
    ASSERT_EQ(zelvora_open(h.s, server.Url("/ts/index.m3u8").c_str(), nullptr), 0);
    Outcome out = ReadToEnd(h.s, 65536);
    EXPECT_EQ(out.end, ZELVORA_ERR_NOT_FOUND);
    zelvora_loss_info loss{};
    loss.struct_size = sizeof loss;
    ASSERT_EQ(zelvora_loss(h.s, &loss), 1);
    EXPECT_GE(loss.part_index, 1);
    EXPECT_NE(std::string(loss.reason).find("no longer holds the segment"), std::string::npos)
        << loss.reason;
    EXPECT_NE(std::string(loss.location).find("/ts/seg" + std::to_string(loss.part_index) + ".ts"),
              std::string::npos)
        << loss.location;
    // Every good byte came first: the stream reads back up to the lost segment.
    EXPECT_TRUE(ReadPacketBytes(out.bytes).opened);
}

}  // namespace
