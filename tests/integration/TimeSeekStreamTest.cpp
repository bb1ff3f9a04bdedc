// Seeking by time through the library as a host does: open a "plist://" URL,
// read the head, TimeSeek, read on. Local playlists seek on the caller's
// thread, network playlists (over a real nginx or the fault server) on the
// seek worker; either way the packets after the seek are the parts' own from
// the keyframe at or before the target, on the joined timeline.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/integration/ZelvoraHost.h"
#include "tests/support/FaultServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/SeekPackets.h"
#include "tests/support/TempDir.h"

namespace {

constexpr ULONG kChunk = 1 << 20;  // more than the head: the first read returns all of it
constexpr double kTicksPerSecond = 10000000.0;

struct Parts {
    std::vector<std::string> names;  ///< as served over HTTP
    std::vector<std::string> paths;
    std::vector<std::string> bytes;
    std::vector<MediaPackets> packets;
    double Total() const {
        double sum = 0.0;
        for (const MediaPackets& p : packets) sum += p.duration;
        return sum;
    }
};

Parts LoadParts(const std::vector<std::string>& names) {
    Parts parts;
    for (const std::string& name : names) {
        parts.names.push_back(name);
        parts.paths.push_back(MediaPath(name));
        parts.bytes.push_back(ReadFileBytes(parts.paths.back()));
        parts.packets.push_back(ReadPackets(parts.paths.back()));
    }
    return parts;
}

Parts SeekParts(size_t count) {
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) names.push_back("seek-part" + std::to_string(i) + ".mp4");
    return LoadParts(names);
}

// A network playlist stating each part's size and container duration; parts
// are not probed at the open and nothing is opened ahead while a part has
// time left.
std::string NetworkPlaylist(const Parts& parts, const std::vector<std::string>& urls) {
    auto ms = [](double seconds) { return static_cast<uint32_t>(std::llround(seconds * 1000.0)); };
    std::string text = std::to_string(ms(parts.Total())) + "\nNO\nNextUseDuration\n0\nNo\n64|80\nNULL\n\n\n\n\n\n";
    for (size_t i = 0; i < parts.bytes.size(); ++i) {
        text += std::to_string(parts.bytes[i].size()) + "|" + std::to_string(ms(parts.packets[i].duration)) + "\n";
        text += urls[i] + "\n";
    }
    return text;
}

// Where the engine lands for seconds, from the same durations it walks.
SeekLanding LandingFor(const Parts& parts, double seconds) {
    if (seconds < 0.1) return {0, 0.0, 0.0};
    double sum = 0.0;
    for (size_t i = 0; i < parts.packets.size(); ++i) {
        if (sum + parts.packets[i].duration > seconds) return {i, sum, seconds - sum};
        sum += parts.packets[i].duration;
    }
    return {parts.packets.size(), sum, 0.0};
}

// One opened stream with its head already read.
struct Session {
    ZelvoraLibrary library{kTestLibrary};
    ComPtr<IMFByteStream> stream;
    ComPtr<IMFByteStreamTimeSeek> seek;
    std::string head;

    bool Open(const std::string& playlist) {
        ComPtr<IMFSchemeHandler> handler;
        if (!library.Loaded() || FAILED(library.ActivateHandler(&handler))) return false;
        OpenOutcome outcome = OpenUrl(handler.Get(), PlistUrl(playlist), kAwaitMs);
        stream = outcome.stream;
        if (!stream || FAILED(stream.As(IID_IMFByteStreamTimeSeek, &seek))) return false;
        head = Read();
        return !head.empty();
    }
    std::string Read(ULONG size = kChunk) {
        std::string buffer(size, '\0');
        ULONG n = 0;
        if (FAILED(stream->Read(reinterpret_cast<BYTE*>(buffer.data()), size, &n))) return "";
        buffer.resize(n);
        return buffer;
    }
    HRESULT SeekTo(double seconds) {
        return seek->TimeSeek(static_cast<QWORD>(std::llround(seconds * kTicksPerSecond)));
    }
    // The packets served after the head: head plus rest read back, less the
    // packets the head alone holds.
    MediaPackets After(const std::string& rest) const {
        MediaPackets inHead = ReadPacketBytes(head);
        MediaPackets all = ReadPacketBytes(head + rest);
        if (!inHead.opened || inHead.video.size() > all.video.size() || inHead.audio.size() > all.audio.size()) {
            return MediaPackets{};
        }
        all.video.erase(all.video.begin(), all.video.begin() + static_cast<ptrdiff_t>(inHead.video.size()));
        all.audio.erase(all.audio.begin(), all.audio.begin() + static_cast<ptrdiff_t>(inHead.audio.size()));
        return all;
    }
};

// The times that matter for parts of about 10 s (their exact durations come
// from the fixture, so boundaries are exact).
struct SeekCase {
    const char* name;
    double (*seconds)(const Parts&);
    int part;  ///< expected landing part; -1: no part holds the time
};

const SeekCase kCases[] = {
    {"inside part 1", [](const Parts&) { return 15.0; }, 1},
    {"exactly the end of part 0", [](const Parts& p) { return p.packets[0].duration; }, 1},
    {"below 0.1 s: the start", [](const Parts&) { return 0.05; }, 0},
    {"the last second", [](const Parts& p) { return p.Total() - 0.3; }, 2},
    {"within the current part", [](const Parts&) { return 4.0; }, 0},
    {"beyond the end", [](const Parts& p) { return p.Total() + 5.0; }, -1},
};

// Runs every case on a fresh stream of the playlist.
void RunCases(const Parts& parts, const std::string& playlist, bool network) {
    for (const SeekCase& c : kCases) {
        SCOPED_TRACE(c.name);
        double seconds = std::llround(c.seconds(parts) * kTicksPerSecond) / kTicksPerSecond;
        SeekLanding landing = LandingFor(parts, seconds);
        Session s;
        ASSERT_TRUE(s.Open(playlist));
        HRESULT hr = s.SeekTo(seconds);
        if (c.part < 0) {
            ASSERT_EQ(landing.part, parts.packets.size());
            if (network) {
                // The worker's outcome shows in the next read: nothing.
                EXPECT_EQ(hr, S_OK);
                EXPECT_EQ(s.Read().size(), 0u);
                BOOL end = 1;
                EXPECT_EQ(s.stream->IsEndOfStream(&end), S_OK);
                EXPECT_FALSE(end);
            } else {
                EXPECT_EQ(hr, E_FAIL);
            }
            // A seek to the start gives the stream from its first packets.
            ASSERT_EQ(s.SeekTo(0.0), S_OK);
            EXPECT_EQ(CheckLanding(s.After(ReadToEnd(s.stream.Get(), kChunk)), parts.packets, {0, 0.0, 0.0}), "");
        } else {
            ASSERT_EQ(landing.part, static_cast<size_t>(c.part));
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(CheckLanding(s.After(ReadToEnd(s.stream.Get(), kChunk)), parts.packets, landing), "");
        }
        EXPECT_EQ(s.stream->Close(), S_OK);
    }
}

}  // namespace

TEST(TimeSeekStream, LocalPlaylistLandsOnTheKeyframeBeforeEachTarget) {
    Parts parts = SeekParts(3);
    for (const MediaPackets& p : parts.packets) ASSERT_TRUE(p.opened && p.duration > 9.0);
    TempDir dir;
    // Local parts are not probed at the open: the seek probes what it needs.
    RunCases(parts, WriteLocalPlaylist(dir.Path(), "local.plist", parts.paths), false);
}

TEST(TimeSeekStream, NginxPlaylistLandsOnTheKeyframeBeforeEachTarget) {
    Parts parts = SeekParts(3);
    TempDir root;
    for (size_t i = 0; i < parts.names.size(); ++i) root.Write(parts.names[i], parts.bytes[i]);
    NginxServer nginx(root.Path());
    ASSERT_TRUE(nginx.Start()) << nginx.Error();
    std::vector<std::string> urls;
    for (const std::string& name : parts.names) urls.push_back(nginx.Url(name));
    TempDir dir;
    RunCases(parts, dir.Write("net.plist", NetworkPlaylist(parts, urls)), true);
}

namespace {

struct ServedParts {
    Parts parts;
    FaultServer server;
    std::vector<std::string> paths;  ///< per part, as requested
    TempDir dir;
    std::string playlist;

    explicit ServedParts(size_t count) : parts(SeekParts(count)) {}
    bool Start() {
        if (!server.Start()) return false;
        std::vector<std::string> urls;
        for (size_t i = 0; i < parts.bytes.size(); ++i) {
            paths.push_back("/p" + std::to_string(i));
            FaultRoute route;
            route.body = parts.bytes[i];
            server.Set(paths.back(), route);
            urls.push_back(server.Url(paths.back()));
        }
        playlist = dir.Write("net.plist", NetworkPlaylist(parts, urls));
        return true;
    }
};

}  // namespace

TEST(TimeSeekStream, SeekReadsOnlyTheTargetPart) {
    struct Case {
        const char* name;
        double seconds;  ///< 0: inside part 2, computed
        size_t target;
    };
    const Case cases[] = {{"into part 2", 0.0, 2}, {"within the current part 0", 4.0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServedParts served(4);
        ASSERT_TRUE(served.Start());
        double seconds = c.seconds;
        if (seconds == 0.0) seconds = served.parts.packets[0].duration + served.parts.packets[1].duration + 5.0;
        Session s;
        ASSERT_TRUE(s.Open(served.playlist));
        ASSERT_EQ(s.SeekTo(seconds), S_OK);
        // A read much smaller than a part: the engine fills no further than
        // it needs, so nothing is opened ahead either.
        std::string first = s.Read(64 * 1024);
        ASSERT_FALSE(first.empty());
        for (size_t i = 1; i < served.paths.size(); ++i) {
            if (i == c.target) {
                EXPECT_GE(served.server.RequestCount(served.paths[i]), 1) << served.paths[i];
            } else {
                EXPECT_EQ(served.server.RequestCount(served.paths[i]), 0) << served.paths[i];
            }
        }
        // And what was read is the target part's.
        SeekLanding landing = LandingFor(served.parts, seconds);
        MediaPackets after = s.After(first);
        ASSERT_FALSE(after.video.empty());
        const MediaPackets& part = served.parts.packets[c.target];
        bool found = false;
        for (const MediaPacket& p : part.video) found = found || (p.data == after.video[0].data && p.key);
        EXPECT_TRUE(found);
        EXPECT_EQ(landing.part, c.target);
        EXPECT_EQ(s.stream->Close(), S_OK);
    }
}

TEST(TimeSeekStream, NetworkSeekReturnsBeforeTheSeekIsDone) {
    ServedParts served(3);
    ASSERT_TRUE(served.Start());
    FaultRoute stalled;
    stalled.body = served.parts.bytes[2];
    stalled.stallBeforeHeaders = true;
    served.server.Set("/p2", stalled);
    double seconds = served.parts.packets[0].duration + served.parts.packets[1].duration + 3.5;
    Session s;
    ASSERT_TRUE(s.Open(served.playlist));
    // TimeSeek answers while the server holds the target part's request.
    ASSERT_EQ(s.SeekTo(seconds), S_OK);
    ASSERT_TRUE(served.server.AwaitRequests("/p2", 1));
    FaultRoute normal;
    normal.body = served.parts.bytes[2];
    served.server.Set("/p2", normal);
    // The read waits for the worker, then serves the new time. The held
    // response is let go until the read is over: a release that comes before
    // the server begins to hold would otherwise be missed.
    std::promise<std::string> done;
    std::future<std::string> rest = done.get_future();
    std::thread reader([&] { done.set_value(ReadToEnd(s.stream.Get(), kChunk)); });
    while (rest.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) served.server.Release();
    reader.join();
    EXPECT_EQ(CheckLanding(s.After(rest.get()), served.parts.packets, LandingFor(served.parts, seconds)), "");
    EXPECT_EQ(s.stream->Close(), S_OK);
}

TEST(TimeSeekStream, SecondNetworkSeekWinsAndCloseWaitsForTheWorker) {
    ServedParts served(3);
    ASSERT_TRUE(served.Start());
    const double first = 12.0;
    const double second = served.parts.packets[0].duration + served.parts.packets[1].duration + 2.5;
    {
        Session s;
        ASSERT_TRUE(s.Open(served.playlist));
        ASSERT_EQ(s.SeekTo(first), S_OK);
        ASSERT_EQ(s.SeekTo(second), S_OK);
        EXPECT_EQ(CheckLanding(s.After(ReadToEnd(s.stream.Get(), kChunk)), served.parts.packets,
                               LandingFor(served.parts, second)),
                  "");
        EXPECT_EQ(s.stream->Close(), S_OK);
    }
    {
        // Close right after a seek: the worker is waited for, then all goes.
        Session s;
        ASSERT_TRUE(s.Open(served.playlist));
        ASSERT_EQ(s.SeekTo(second), S_OK);
        EXPECT_EQ(s.stream->Close(), S_OK);
        EXPECT_EQ(s.Read().size(), 0u);
        EXPECT_EQ(s.SeekTo(first), MF_E_SHUTDOWN);
    }
    {
        // The host lets go while the seek waits for the server: the worker's
        // reference keeps the stream alive until the seek is over, and the
        // last release then happens on the worker (the sanitizer run checks
        // that nothing is used after it or left behind).
        FaultRoute stalled;
        stalled.body = served.parts.bytes[2];
        stalled.stallBeforeHeaders = true;
        served.server.Set("/p2", stalled);
        const int before = served.server.RequestCount("/p2");
        Session s;
        ASSERT_TRUE(s.Open(served.playlist));
        ASSERT_EQ(s.SeekTo(second), S_OK);
        ASSERT_TRUE(served.server.AwaitRequests("/p2", before + 1));
        s.seek.Reset();
        s.stream.Reset();
        FaultRoute normal;
        normal.body = served.parts.bytes[2];
        served.server.Set("/p2", normal);
        // Let the held response go until its connection is over.
        std::future<bool> finished =
            std::async(std::launch::async, [&] { return served.server.AwaitFinished("/p2", before + 1); });
        while (finished.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) served.server.Release();
        EXPECT_TRUE(finished.get());
    }
}

TEST(TimeSeekStream, AfterAFailedSeekTheStartAndARestartGiveTheWholeStream) {
    struct Case {
        const char* name;
        bool network;
    };
    for (const Case c : {Case{"local: a part that cannot be joined", false},
                         Case{"network: a part the server refuses", true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FaultServer server;
        Parts parts;
        std::string playlist;
        double seconds = 0.0;
        if (c.network) {
            parts = SeekParts(2);
            ASSERT_TRUE(server.Start());
            FaultRoute good;
            good.body = parts.bytes[0];
            server.Set("/p0", good);
            FaultRoute refused;
            refused.status = 404;
            server.Set("/p1", refused);
            playlist = dir.Write("net.plist", NetworkPlaylist(parts, {server.Url("/p0"), server.Url("/p1")}));
            seconds = parts.packets[0].duration + 2.0;
        } else {
            // Another audio sample rate and channel count: probed fine, but
            // it cannot be joined (another picture size would join, its
            // parameter sets in-band).
            parts = LoadParts({"seek-part0.mp4", "join-part1.mp4"});
            playlist = WriteLocalPlaylist(dir.Path(), "local.plist", parts.paths);
            seconds = parts.packets[0].duration + 1.0;
        }
        std::string whole;
        {
            Session fresh;
            ASSERT_TRUE(fresh.Open(playlist));
            whole = fresh.head + ReadToEnd(fresh.stream.Get(), kChunk);
        }
        // Only part 0 can be served: the stream ends after it.
        Parts first = parts;
        first.packets.resize(1);

        Session s;
        ASSERT_TRUE(s.Open(playlist));
        HRESULT hr = s.SeekTo(seconds);
        EXPECT_EQ(hr, c.network ? S_OK : E_FAIL);
        // Nothing from where the failed seek left the engine.
        EXPECT_EQ(s.Read().size(), 0u);
        EXPECT_EQ(s.Read().size(), 0u);
        // A seek to the start serves the stream from its first packets again.
        ASSERT_EQ(s.SeekTo(0.0), S_OK);
        EXPECT_EQ(CheckLanding(s.After(ReadToEnd(s.stream.Get(), kChunk)), first.packets, {0, 0.0, 0.0}), "");
        // Fail again, then restart with a byte seek: the same bytes as a fresh open.
        s.SeekTo(seconds);
        s.Read();
        QWORD position = 1;
        ASSERT_EQ(s.stream->Seek(msoBegin, 0, 0, &position), S_OK);
        EXPECT_EQ(position, 0u);
        std::string again = ReadToEnd(s.stream.Get(), kChunk);
        EXPECT_EQ(again.size(), whole.size());
        EXPECT_TRUE(again == whole);
        EXPECT_EQ(s.stream->Close(), S_OK);
    }
}

namespace {

// The packets of two streams agree: the same data at the same joined times.
std::string SamePackets(const MediaPackets& got, const MediaPackets& want) {
    if (!got.opened || !want.opened) return "a stream cannot be read back";
    for (const auto& [name, a, b] : {std::tuple{"video", &got.video, &want.video},
                                     std::tuple{"audio", &got.audio, &want.audio}}) {
        if (a->size() != b->size())
            return std::string(name) + ": " + std::to_string(a->size()) +
                   " packets, a fresh stream has " + std::to_string(b->size());
        for (size_t i = 0; i < a->size(); ++i) {
            if ((*a)[i].data != (*b)[i].data ||
                std::fabs((*a)[i].seconds - (*b)[i].seconds) > 0.0005)
                return std::string(name) + ": packet " + std::to_string(i) + " differs";
        }
    }
    return "";
}

}  // namespace

// A seek to the start while the reader is still in the head, or at its end.
// The head holds the first packets, and the engine's next bytes are the
// ones after them: a reader that reads on inside the head must get the
// fresh stream byte for byte (no packet twice), one at the head's end the
// stream from its first packets again, and a byte seek back into the head
// after the seek the fresh stream again (the engine must restart, as it was
// taken back to the first packets).
TEST(TimeSeekStream, ASeekToTheStartFromTheHeadGivesTheFreshStream) {
    enum class Then { ByteSeekToZero, ReadOn };
    struct Case {
        const char* name;
        bool network;
        ULONG firstRead;  ///< 0: the whole head
        Then then;
    };
    const Case cases[] = {
        {"local, inside the head, byte seek back", false, 100, Then::ByteSeekToZero},
        {"local, at the head's end, byte seek back", false, 0, Then::ByteSeekToZero},
        {"network, inside the head, byte seek back", true, 100, Then::ByteSeekToZero},
        {"network, at the head's end, byte seek back", true, 0, Then::ByteSeekToZero},
        {"local, inside the head, read on", false, 100, Then::ReadOn},
        {"local, at the head's end, read on", false, 0, Then::ReadOn},
        {"network, inside the head, read on", true, 100, Then::ReadOn},
        {"network, at the head's end, read on", true, 0, Then::ReadOn}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServedParts served(2);
        TempDir dir;
        std::string playlist;
        if (c.network) {
            ASSERT_TRUE(served.Start());
            playlist = served.playlist;
        } else {
            playlist = WriteLocalPlaylist(dir.Path(), "local.plist", served.parts.paths);
        }
        std::string whole;
        {
            Session fresh;
            ASSERT_TRUE(fresh.Open(playlist));
            whole = fresh.head + ReadToEnd(fresh.stream.Get(), kChunk);
        }
        Session s;
        ComPtr<IMFSchemeHandler> handler;
        ASSERT_TRUE(s.library.Loaded() && SUCCEEDED(s.library.ActivateHandler(&handler)));
        s.stream = OpenUrl(handler.Get(), PlistUrl(playlist), kAwaitMs).stream;
        ASSERT_TRUE(s.stream && SUCCEEDED(s.stream.As(IID_IMFByteStreamTimeSeek, &s.seek)));
        const std::string first = s.Read(c.firstRead ? c.firstRead : kChunk);
        ASSERT_FALSE(first.empty());
        ASSERT_EQ(s.SeekTo(0.0), S_OK);
        if (c.then == Then::ByteSeekToZero) {
            // The byte seek waits for a network seek still under way.
            ASSERT_EQ(s.stream->SetCurrentPosition(0), S_OK);
            std::string again = ReadToEnd(s.stream.Get(), kChunk);
            EXPECT_EQ(again.size(), whole.size());
            EXPECT_TRUE(again == whole);
        } else if (c.firstRead != 0) {
            std::string read = first + ReadToEnd(s.stream.Get(), kChunk);
            EXPECT_EQ(read.size(), whole.size());
            EXPECT_TRUE(read == whole);
        } else {
            // The whole head was read before the seek: what follows is the
            // fresh stream's every packet, from the first.
            s.head = first;
            EXPECT_EQ(
                SamePackets(s.After(ReadToEnd(s.stream.Get(), kChunk)), ReadPacketBytes(whole)),
                "");
        }
        EXPECT_EQ(s.stream->Close(), S_OK);
    }
}
