// Whole network playlists through the join engine: parts served over
// loopback join to the same bytes as the same parts joined from local files,
// also when connections drop in the middle of parts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Zelvora/Core/MatroskaJoinStream.h"
#include "Zelvora/source/HttpDataSource.h"
#include "Zelvora/source/HttpDownloader.h"
#include "Zelvora/source/HttpPartSourceTable.h"
#include "Zelvora/source/HttpTransferEngine.h"
#include "Zelvora/source/SlotBufferPool.h"
#include "tests/support/FaultServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

const std::vector<std::string> kParts = {"join-part0.flv", "join-part1.flv", "join-part2.flv"};

struct PartFile {
    std::string name;  ///< as served
    std::string bytes;
};

// A network playlist: twelve header lines, then size|duration and URL per
// part. With probe, every part is measured at open ("FULL").
std::string NetworkPlaylist(const std::vector<PartFile>& parts, const std::vector<std::string>& urls, bool reconnect,
                            const std::string& blocks = "64|80", bool probe = true) {
    std::string text = probe ? "0\nFULL\nNextUseDuration\n0\n" : "0\n-\nNextUseDuration\n0\n";
    text += reconnect ? "Reconnect\n" : "No\n";
    text += blocks + "\nNULL\n\n\n\n\n\n";
    for (size_t i = 0; i < parts.size(); ++i) {
        text += std::to_string(parts[i].bytes.size()) + "|2000\n";
        text += urls[i] + "\n";
    }
    return text;
}

// Header and every byte the engine delivers.
std::string Join(MatroskaJoinStream& join, const std::string& playlistPath, bool* opened) {
    *opened = join.Init(Wide(playlistPath).c_str());
    if (!*opened) return "";
    const std::vector<uint8_t>& header = join.HeaderBytes();
    std::string all(header.begin(), header.end());
    std::string buffer(65536, '\0');
    for (int guard = 0; guard < 100000; ++guard) {
        uint32_t got = join.ReadOutput(buffer.data(), static_cast<uint32_t>(buffer.size()));
        if (got == 0) break;
        all.append(buffer.data(), got);
    }
    return all;
}

std::string Join(const std::string& playlistPath, bool* opened) {
    MatroskaJoinStream join;
    return Join(join, playlistPath, opened);
}

std::string LocalJoin(const std::vector<std::string>& files) {
    TempDir dir;
    std::string text = "LOCAL\n";
    for (const std::string& f : files) text += f + "\n";
    bool opened = false;
    std::string bytes = Join(dir.Write("local.txt", text), &opened);
    EXPECT_TRUE(opened);
    return bytes;
}

// The video packets of a file: payload and presentation time, in file order.
struct TimedPacket {
    std::string payload;
    double seconds = 0.0;
};
std::vector<TimedPacket> VideoPackets(const std::string& path) {
    std::vector<TimedPacket> out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return out;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        AVPacket* packet = av_packet_alloc();
        while (packet && video >= 0 && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == video && packet->pts != AV_NOPTS_VALUE)
                out.push_back({std::string(reinterpret_cast<const char*>(packet->data), packet->size),
                               packet->pts * av_q2d(format->streams[video]->time_base)});
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&format);
    return out;
}

// After a part that was cut short, part 2 comes out whole and keeps its own
// timing. It starts where part 1's stated length ends, not where its data
// ended: about where the undisturbed join puts it after the whole part 1.
void ExpectLastPartAsUndisturbed(TempDir& dir, const std::string& bytes, const std::string& undisturbed) {
    const size_t last = VideoPackets(MediaPath(kParts[2])).size();
    std::vector<TimedPacket> got = VideoPackets(dir.Write("cut.mkv", bytes));
    std::vector<TimedPacket> want = VideoPackets(dir.Write("undisturbed.mkv", undisturbed));
    ASSERT_GT(last, 10u);
    ASSERT_GE(got.size(), last);
    ASSERT_GE(want.size(), last);
    const size_t g0 = got.size() - last, w0 = want.size() - last;
    for (size_t i = 0; i < last; ++i) {
        ASSERT_TRUE(got[g0 + i].payload == want[w0 + i].payload) << "packet " << i << " of part 2";
        EXPECT_NEAR(got[g0 + i].seconds - got[g0].seconds, want[w0 + i].seconds - want[w0].seconds, 0.0015)
            << "packet " << i << " of part 2";
    }
    EXPECT_NEAR(got[g0].seconds, want[w0].seconds, 0.1) << "where part 2 starts";
}

std::vector<PartFile> LoadParts() {
    std::vector<PartFile> parts;
    for (const std::string& name : kParts) parts.push_back({name, ReadFileBytes(MediaPath(name))});
    return parts;
}

}  // namespace

TEST(NetworkJoin, NginxPlaylistJoinsLikeTheLocalOne) {
    std::vector<PartFile> parts = LoadParts();
    for (const PartFile& p : parts) ASSERT_FALSE(p.bytes.empty()) << p.name;
    std::vector<std::string> localFiles;
    for (const std::string& name : kParts) localFiles.push_back(MediaPath(name));
    const std::string expected = LocalJoin(localFiles);
    ASSERT_GT(expected.size(), 100000u);

    TempDir root;
    for (const PartFile& p : parts) root.Write(p.name, p.bytes);
    NginxServer nginx(root.Path());
    ASSERT_TRUE(nginx.Start()) << nginx.Error();
    std::vector<std::string> urls;
    for (const PartFile& p : parts) urls.push_back(nginx.Url(p.name));
    // Default geometry and a ring much smaller than a part.
    for (const char* blocks : {"64|80", "1|2"}) {
        TempDir dir;
        bool opened = false;
        uint64_t threadsBefore = HttpTransferEngine::ThreadsStarted();
        std::string bytes = Join(dir.Write("net.txt", NetworkPlaylist(parts, urls, false, blocks)), &opened);
        ASSERT_TRUE(opened) << blocks;
        // Every part (measured at open, read, opened ahead) on one transfer thread.
        EXPECT_EQ(HttpTransferEngine::ThreadsStarted() - threadsBefore, 1u) << blocks;
        EXPECT_EQ(bytes.size(), expected.size()) << blocks;
        EXPECT_TRUE(bytes == expected) << blocks;
    }
}

TEST(NetworkJoin, DroppedConnectionsResumeOrEndThePart) {
    std::vector<PartFile> parts = LoadParts();
    std::vector<std::string> localFiles;
    for (const std::string& name : kParts) localFiles.push_back(MediaPath(name));
    const std::string undisturbed = LocalJoin(localFiles);

    // An undisturbed run over the fault server first: the same bytes, and how
    // many requests each part takes (probing at open, then reading).
    std::vector<int> requestsPerPart;
    {
        FaultServer server;
        ASSERT_TRUE(server.Start());
        std::vector<std::string> urls;
        for (const PartFile& p : parts) {
            server.Set("/" + p.name, {.body = p.bytes, .contentType = "video/x-flv"});
            urls.push_back(server.Url("/" + p.name));
        }
        TempDir dir;
        bool opened = false;
        std::string bytes = Join(dir.Write("plain.txt", NetworkPlaylist(parts, urls, true)), &opened);
        ASSERT_TRUE(opened);
        EXPECT_TRUE(bytes == undisturbed);
        for (const PartFile& p : parts) requestsPerPart.push_back(server.RequestCount("/" + p.name));
    }

    // Drops in the middle of parts 0 and 1 (two in part 1) and near the end
    // of part 2, the last one before its very last byte, all on the request
    // that reads the part for the output.
    const size_t size0 = parts[0].bytes.size(), size1 = parts[1].bytes.size(), size2 = parts[2].bytes.size();
    std::vector<std::vector<int64_t>> drops = {
        {static_cast<int64_t>(size0 / 2)},
        {static_cast<int64_t>(size1 / 3), static_cast<int64_t>(size1 * 2 / 3)},
        {static_cast<int64_t>(size2 - 5000), static_cast<int64_t>(size2 - 1)},
    };
    auto route = [&](size_t i, bool withDrops) {
        FaultRoute r{.body = parts[i].bytes, .contentType = "video/x-flv"};
        if (withDrops) {
            r.dropAt = drops[i];
            r.dropAfterRequests = requestsPerPart[i] - 1;
        }
        return r;
    };

    {   // Reconnect on: each drop resumes with a ranged request at the byte reached.
        FaultServer server;
        ASSERT_TRUE(server.Start());
        std::vector<std::string> urls;
        for (size_t i = 0; i < parts.size(); ++i) {
            server.Set("/on/" + parts[i].name, route(i, true));
            urls.push_back(server.Url("/on/" + parts[i].name));
        }
        TempDir dir;
        bool opened = false;
        std::string bytes = Join(dir.Write("on.txt", NetworkPlaylist(parts, urls, true)), &opened);
        ASSERT_TRUE(opened);
        EXPECT_EQ(bytes.size(), undisturbed.size());
        EXPECT_TRUE(bytes == undisturbed);
        for (size_t i = 0; i < parts.size(); ++i) {
            auto requests = server.Requests("/on/" + parts[i].name);
            EXPECT_EQ(requests.size(), requestsPerPart[i] + drops[i].size()) << parts[i].name;
            for (size_t k = 0; k < drops[i].size(); ++k) {
                size_t at = requests.size() - drops[i].size() + k;
                ASSERT_LT(at, requests.size());
                EXPECT_NE(requests[at].find("\r\nRange: bytes=" + std::to_string(drops[i][k]) + "-"), std::string::npos)
                    << parts[i].name << " resumed at " << drops[i][k];
            }
        }
    }
    {   // Reconnect off: part 1 ends at its first drop, part 2 follows, nothing hangs.
        FaultServer server;
        ASSERT_TRUE(server.Start());
        std::vector<std::string> urls;
        for (size_t i = 0; i < parts.size(); ++i) {
            server.Set("/off/" + parts[i].name, route(i, i == 1));
            urls.push_back(server.Url("/off/" + parts[i].name));
        }
        TempDir dir;
        bool opened = false;
        std::string bytes = Join(dir.Write("off.txt", NetworkPlaylist(parts, urls, false)), &opened);
        ASSERT_TRUE(opened);
        EXPECT_LT(bytes.size(), undisturbed.size());
        EXPECT_EQ(server.RequestCount("/off/" + parts[1].name), requestsPerPart[1]) << "no reconnect";
        EXPECT_EQ(server.RequestCount("/off/" + parts[2].name), requestsPerPart[2]);
        ExpectLastPartAsUndisturbed(dir, bytes, undisturbed);
    }
}

TEST(NetworkJoin, MissingPartFailsToOpenCleanly) {
    std::vector<PartFile> parts = LoadParts();
    FaultServer server;
    ASSERT_TRUE(server.Start());
    server.Set("/p0", {.body = parts[0].bytes, .status = 404});
    TempDir dir;
    bool opened = true;
    std::string bytes = Join(dir.Write("missing.txt", NetworkPlaylist({parts[0]}, {server.Url("/p0")}, true)), &opened);
    EXPECT_FALSE(opened);
    // A header value that would add request lines: the part does not open, nothing is sent.
    std::string text = NetworkPlaylist({parts[0]}, {server.Url("/p1")}, false);
    // Line 8 is the cookie.
    size_t at = 0;
    for (int line = 1; line < 8; ++line) at = text.find('\n', at) + 1;
    text.insert(at, "a=1\rX-Evil: 1");
    server.Set("/p1", {.body = parts[0].bytes});
    bytes = Join(dir.Write("evil.txt", text), &opened);
    EXPECT_FALSE(opened);
    EXPECT_EQ(server.RequestCount("/p1"), 0);
}

TEST(NetworkJoin, FinishedPartsKeepNoBuffers) {
    // The parts left behind are closed, the last one keeps no ring memory
    // once read, and the buffers the parts pass on to each other stay
    // within one ring.
    std::vector<PartFile> parts = LoadParts();
    TempDir root;
    for (const PartFile& p : parts) root.Write(p.name, p.bytes);
    NginxServer nginx(root.Path());
    ASSERT_TRUE(nginx.Start()) << nginx.Error();
    std::vector<std::string> urls;
    for (const PartFile& p : parts) urls.push_back(nginx.Url(p.name));
    TempDir dir;
    MatroskaJoinStream join;
    bool opened = false;
    std::string bytes = Join(join, dir.Write("net.txt", NetworkPlaylist(parts, urls, false, "4|8", false)), &opened);
    ASSERT_TRUE(opened);
    auto* table = dynamic_cast<HttpPartSourceTable*>(join.Parts());
    ASSERT_NE(table, nullptr);
    for (size_t i = 0; i < parts.size(); ++i) {
        // A part the join has left is closed: nothing of it is kept at all.
        HttpDataSource* source = table->HttpSourceAt(static_cast<int32_t>(i));
        if (i + 1 < parts.size()) {
            EXPECT_EQ(source, nullptr) << i;
            continue;
        }
        ASSERT_NE(source, nullptr) << i;
        std::shared_ptr<HttpDownloader> d = source->CurrentDownloader();
        ASSERT_NE(d, nullptr) << i;
        EXPECT_EQ(d->RingMemoryBytes(), 0u) << i;
    }
    ASSERT_NE(table->SlotPool(), nullptr);
    EXPECT_LE(table->SlotPool()->KeptBytes(), 4u * 1024 * 8);
}

TEST(NetworkJoin, SlowPartEndsWithinAFewTimeouts) {
    // Part 1 slows to 200 bytes a second in its middle, below the floor of
    // 1 KiB a second over the parts' timeout (2 s here, as a host may set
    // it). Without reconnect the part ends at its first stall; with it, the
    // part is resumed until it has stalled a few times. Either way part 2
    // follows and the stream ends; the stream reports the stall as its loss
    // (the part itself is closed once the join moves on).
    std::vector<PartFile> parts = LoadParts();
    std::vector<std::string> localFiles;
    for (const std::string& name : kParts) localFiles.push_back(MediaPath(name));
    const std::string undisturbed = LocalJoin(localFiles);
    for (bool reconnect : {false, true}) {
        SCOPED_TRACE(reconnect ? "reconnect" : "no reconnect");
        FaultServer server;
        ASSERT_TRUE(server.Start());
        std::vector<std::string> urls;
        for (size_t i = 0; i < parts.size(); ++i) {
            FaultRoute route{.body = parts[i].bytes, .contentType = "video/x-flv"};
            if (i == 1) {
                route.trickleBytes = 10;
                route.trickleDelayMs = 50;
                route.trickleFrom = static_cast<int64_t>(parts[i].bytes.size() / 2);
            }
            server.Set("/" + parts[i].name, route);
            urls.push_back(server.Url("/" + parts[i].name));
        }
        TempDir dir;
        // Another network timeout for every part, as a host sets it.
        MatroskaJoinStream join;
        join.SetHostDefaults(2, "");
        bool opened = false;
        std::string bytes =
            Join(join, dir.Write("slow.txt", NetworkPlaylist(parts, urls, reconnect, "64|80", false)), &opened);
        ASSERT_TRUE(opened);
        EXPECT_LT(bytes.size(), undisturbed.size());
        EXPECT_EQ(server.RequestCount("/" + parts[1].name), reconnect ? HttpDataSource::kMaxStalls : 1);
        // The host is told: the stalled part is the stream's loss.
        const StreamFailure& loss = join.Loss();
        EXPECT_EQ(loss.kind, FailureKind::NetworkTimeout) << loss.reason;
        // With reconnect the last resume was refused after too many stalls.
        EXPECT_EQ(loss.reason, reconnect ? "resume refused: transfer stalled" : "transfer stalled");
        EXPECT_EQ(loss.partIndex, 1);
        EXPECT_EQ(loss.location, urls[1]);
        EXPECT_GT(loss.bytesReached, 0u);
        EXPECT_LT(loss.bytesReached, parts[1].bytes.size());
        ExpectLastPartAsUndisturbed(dir, bytes, undisturbed);
    }
}
