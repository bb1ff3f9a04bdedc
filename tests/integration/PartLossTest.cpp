// Parts that lose their data, local and over the network, as a host meets
// them: through the library (every good byte, then a failing read, and the
// record as the stream's attributes) and through zelvora-cat (the same bytes
// written, one line naming the part, exit 1).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/text/Utf.h"
#include "tests/integration/ZelvoraHost.h"
#include "tests/support/FaultServer.h"
#include "tests/support/LoopbackEnv.h"
#include "tests/support/TempDir.h"
#include "tools/common/LossText.h"

namespace {

constexpr ULONG kCatReadSize = 256 * 1024;  // what zelvora-cat asks per read
const std::string kCat = TEST_BIN_DIR "/zelvora-cat";
const std::vector<std::string> kParts = {"join-part0.flv", "join-part1.flv", "join-part2.flv"};

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// Runs zelvora-cat writing to out; returns its exit status, *errors its stderr.
int RunCat(const std::string& arguments, const std::string& out, std::string* errors) {
    TempDir scratch;
    std::string err = scratch.File("err.txt");
    std::string command =
        Quote(kCat) + " " + arguments + " > " + Quote(out) + " 2> " + Quote(err);
    int status = std::system(command.c_str());
    *errors = ReadFileBytes(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a host read: every byte, then the status of the read that found none.
struct HostRead {
    std::string bytes;
    HRESULT end = E_UNEXPECTED;
    std::string loss;  // the stream's record as zelvora-cat prints it
    UINT32 part = UINT32_MAX;
    UINT64 reached = 0;
    UINT64 size = 0;
};

// The part-location answer a test installs: the new timeout of a part.
struct TimeoutAnswer {
    std::mutex mutex;
    int32_t part = -1;
    uint32_t seconds = 0;
};
TimeoutAnswer& Answer() {
    static TimeoutAnswer answer;
    return answer;
}
int32_t AnswerTimeout(const char*, const char*, int32_t index, uint32_t, const char* location,
                      PartUrlReply* reply) {
    std::lock_guard<std::mutex> lock(Answer().mutex);
    if (index != Answer().part || !location) return 0;
    size_t n = std::strlen(location) + 1;
    reply->location = static_cast<char*>(ZelvoraTaskMemAlloc(n));
    std::memcpy(reply->location, location, n);
    reply->timeoutSeconds = Answer().seconds;
    return 1;
}

// Reads are of zelvora-cat's size, so that both get the same bytes; a host
// that answers part-location questions reads in small steps, so that the
// next part is asked about before it is reached.
HostRead ReadThroughLibrary(const std::string& playlist, bool withTimeoutAnswer) {
    const ULONG chunk = withTimeoutAnswer ? 4096 : kCatReadSize;
    HostRead out;
    ZelvoraLibrary library(kTestLibrary);
    ComPtr<IMFSchemeHandler> handler;
    ComPtr<IInspectable> instance;
    EXPECT_EQ(library.ActivateHandler(&handler, &instance), S_OK);
    if (!handler) return out;
    if (withTimeoutAnswer) {
        ComPtr<IMFAttributes> attributes;
        EXPECT_EQ(instance.As(IID_IMFAttributes, &attributes), S_OK);
        PartUrlCallbackEx callback = AnswerTimeout;
        attributes->SetUINT64(PartUrlCallbackExKey, reinterpret_cast<uintptr_t>(callback));
    }
    OpenOutcome open = OpenUrl(handler.Get(), PlistUrl(playlist), kAwaitMs);
    EXPECT_EQ(open.end, S_OK);
    if (!open.stream) return out;
    std::string buffer(chunk, '\0');
    for (;;) {
        ULONG n = 0;
        HRESULT hr = open.stream->Read(reinterpret_cast<BYTE*>(buffer.data()), chunk, &n);
        if (FAILED(hr) || n == 0) {
            out.end = hr;
            EXPECT_EQ(n, 0u);
            break;
        }
        out.bytes.append(buffer.data(), n);
    }
    ComPtr<IMFAttributes> attributes;
    EXPECT_EQ(open.stream.As(IID_IMFAttributes, &attributes), S_OK);
    out.loss = LossText(attributes.Get());
    attributes->GetUINT32(ZELVORA_LOSS_PART_INDEX, &out.part);
    attributes->GetUINT64(ZELVORA_LOSS_BYTES_REACHED, &out.reached);
    attributes->GetUINT64(ZELVORA_LOSS_PART_SIZE, &out.size);
    EXPECT_EQ(LossStatus(attributes.Get()), out.end);
    EXPECT_EQ(open.stream->Close(), S_OK);
    return out;
}

class PartLoss : public ::testing::Test {
protected:
    static void SetUpTestSuite() { KeepLoopbackOffProxies(); }

    // A network playlist over the given routes of server (one per part):
    // duration 6000 ms, look-ahead 1 s, a tag, "Reconnect" when asked.
    std::string NetworkPlaylist(FaultServer& server, const std::vector<FaultRoute>& routes,
                                bool reconnect) {
        std::string text = "6000\n\n\n1\n";
        text += reconnect ? "Reconnect\n" : "\n";
        text += "\nNULL\n\n\n\nloss-tag\n\n";
        for (size_t i = 0; i < routes.size(); ++i) {
            std::string path = "/part" + std::to_string(i);
            server.Set(path, routes[i]);
            size_t size = ReadFileBytes(MediaPath(kParts[i])).size();
            text += std::to_string(size) + "|2000\n" + server.Url(path) + "\n";
        }
        return dir.Write("net.plist", text);
    }
    FaultRoute Serve(size_t part) {
        FaultRoute route;
        route.body = ReadFileBytes(MediaPath(kParts[part]));
        return route;
    }

    TempDir dir;
};

struct Case {
    const char* name;
    std::function<std::string()> playlist;
    HRESULT status;
    const char* reason;      // the record's reason starts so
    std::string location;    // of the lost part
    int keptVideo;           // video packets that must all reach the reader; -1: not counted
    bool answerTimeout;      // the host gives part 1 a 2 s network timeout
};

void Check(const Case& c, const std::string& outDir) {
    SCOPED_TRACE(c.name);
    std::string playlist = c.playlist();
    HostRead read = ReadThroughLibrary(playlist, c.answerTimeout);
    EXPECT_EQ(read.end, c.status) << std::hex << read.end << " " << read.loss;
    EXPECT_EQ(read.part, 1u);
    std::string expectedLine = "part 2 of 3 (" + c.location + "): " + c.reason;
    EXPECT_EQ(read.loss.rfind(expectedLine, 0), 0u) << read.loss;
    EXPECT_LE(read.reached, read.size);
    std::string libraryOut = outDir + "/library.mkv";
    {
        FILE* f = std::fopen(libraryOut.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(read.bytes.data(), 1, read.bytes.size(), f);
        std::fclose(f);
    }
    if (c.keptVideo >= 0) {
        EXPECT_EQ(VideoPackets(libraryOut), c.keptVideo);
    } else {
        EXPECT_GT(VideoPackets(libraryOut), 0);
    }
    if (c.answerTimeout) return;  // zelvora-cat sets no timeouts: see the stall test below

    // zelvora-cat: the same bytes, one line, exit 1 (its parts served anew).
    c.playlist();
    std::string errors;
    std::string catOut = outDir + "/cat.mkv";
    EXPECT_EQ(RunCat(Quote("plist://" + playlist), catOut, &errors), 1);
    EXPECT_TRUE(ReadFileBytes(catOut) == read.bytes) << "every good byte is written";
    // Its one line comes last (FFmpeg may have reported the damaged packet
    // at error level before it).
    const std::string line = "zelvora-cat: " + read.loss + "\n";
    EXPECT_GE(errors.size(), line.size());
    EXPECT_EQ(errors.substr(errors.size() - std::min(errors.size(), line.size())), line) << errors;
    EXPECT_EQ(errors.find("zelvora-cat:"), errors.rfind("zelvora-cat:")) << errors;
}

TEST_F(PartLoss, LocalPartsThatCannotBeJoinedWhole) {
    auto local = [this](const char* second) {
        return [this, second] {
            return WriteLocalPlaylist(dir.Path(), "local.plist",
                                      {MediaPath(kParts[0]), MediaPath(second), MediaPath(kParts[2])});
        };
    };
    const int part0 = VideoPackets(MediaPath(kParts[0]));
    const int part2 = VideoPackets(MediaPath(kParts[2]));
    const Case cases[] = {
        {"another video codec", local("join-hevc.mp4"), MF_E_INVALIDMEDIATYPE,
         "unsupported video codec hevc", MediaPath("join-hevc.mp4"), part0, false},
        {"no audio", local("join-videoonly.flv"), MF_E_INVALIDMEDIATYPE, "no AAC audio stream",
         MediaPath("join-videoonly.flv"), part0, false},
        // The end of the data cuts an audio packet, which is not written.
        {"cut short", local("join-truncated.flv"), ZELVORA_E_ENDED_EARLY,
         "the part's data is cut short inside a packet", MediaPath("join-truncated.flv"),
         part0 + VideoPackets(MediaPath("join-truncated.flv")) + part2, false},
    };
    for (const Case& c : cases) Check(c, dir.Path());
}

TEST_F(PartLoss, NetworkPartsThatFailMidPlaylist) {
    FaultServer server;
    ASSERT_TRUE(server.Start());
    const int part0 = VideoPackets(MediaPath(kParts[0]));
    const int part2 = VideoPackets(MediaPath(kParts[2]));
    const size_t half = ReadFileBytes(MediaPath(kParts[1])).size() / 2;
    const Case cases[] = {
        {"404 mid-playlist",
         [&] {
             FaultRoute missing;
             missing.status = 404;
             return NetworkPlaylist(server, {Serve(0), missing, Serve(2)}, false);
         },
         ZelvoraHttpStatusResult(404), "HTTP status 404", server.Url("/part1"), part0, false},
        {"an error page instead of the part",
         [&] {
             FaultRoute page;
             page.body = ReadFileBytes(MediaPath("join-text.txt"));
             page.contentType = "text/html";
             return NetworkPlaylist(server, {Serve(0), page, Serve(2)}, false);
         },
         MF_E_INVALID_FILE_FORMAT, "not a media file FFmpeg can read", server.Url("/part1"), part0,
         false},
        {"broken transfer without Reconnect",
         [&] {
             FaultRoute broken = Serve(1);
             broken.dropAt = {static_cast<int64_t>(half)};
             return NetworkPlaylist(server, {Serve(0), broken, Serve(2)}, false);
         },
         ZELVORA_E_NET_CONNECTION, "the transfer broke off", server.Url("/part1"), -1, false},
        {"refused resume",
         [&] {
             FaultRoute broken = Serve(1);
             broken.dropAt = {static_cast<int64_t>(half)};
             broken.rangeSkew = 1000;
             return NetworkPlaylist(server, {Serve(0), broken, Serve(2)}, true);
         },
         // Every resume is answered so: after three the source refuses to go on.
         ZELVORA_E_NET_BAD_RESPONSE, "resume refused: the resume was answered from a later byte",
         server.Url("/part1"), -1, false},
        {"stalled transfer",
         [&] {
             FaultRoute stalled = Serve(1);
             stalled.stallAt = static_cast<int64_t>(half);
             std::lock_guard<std::mutex> lock(Answer().mutex);
             Answer().part = 1;
             Answer().seconds = 2;
             return NetworkPlaylist(server, {Serve(0), stalled, Serve(2)}, false);
         },
         ZELVORA_E_NET_TIMEOUT, "transfer stalled", server.Url("/part1"), -1, true},
    };
    for (const Case& c : cases) Check(c, dir.Path());
    (void)part2;
    server.Stop();
}

// zelvora-cat over a part that stalls for good: the part's network timeout
// (35 s, twice over) runs out, the stream goes on, and the end says why.
TEST_F(PartLoss, ZelvoraCatReportsAStalledPart) {
    FaultServer server;
    ASSERT_TRUE(server.Start());
    FaultRoute stalled = Serve(1);
    const int64_t half = static_cast<int64_t>(stalled.body.size() / 2);
    stalled.stallAt = half;
    std::string playlist = NetworkPlaylist(server, {Serve(0), stalled, Serve(2)}, false);
    std::string errors;
    EXPECT_EQ(RunCat(Quote("plist://" + playlist), dir.File("out.mkv"), &errors), 1);
    std::string expected = "zelvora-cat: part 2 of 3 (" + server.Url("/part1") + "): transfer stalled";
    size_t ours = errors.find("zelvora-cat:");
    EXPECT_EQ(errors.find(expected), ours) << errors;
    EXPECT_EQ(errors.rfind("zelvora-cat:"), ours) << "one line: " << errors;
    EXPECT_EQ(errors.find('\n', ours), errors.size() - 1) << "the last line: " << errors;
    // Part 2 came after the stall.
    EXPECT_GT(VideoPackets(dir.File("out.mkv")), VideoPackets(MediaPath(kParts[0])));
    server.Release();
    server.Stop();
}

// A complete playlist ends cleanly: S_OK at the end, no record, exit 0.
TEST_F(PartLoss, ACompletePlaylistEndsCleanly) {
    FaultServer server;
    ASSERT_TRUE(server.Start());
    const std::string playlists[] = {
        WriteLocalPlaylist(dir.Path(), "local.plist",
                           {MediaPath(kParts[0]), MediaPath(kParts[1]), MediaPath(kParts[2])}),
        NetworkPlaylist(server, {Serve(0), Serve(1), Serve(2)}, false),
    };
    for (const std::string& playlist : playlists) {
        SCOPED_TRACE(playlist);
        HostRead read = ReadThroughLibrary(playlist, false);
        EXPECT_EQ(read.end, S_OK);
        EXPECT_EQ(read.loss, "");
        std::string errors;
        EXPECT_EQ(RunCat(Quote("plist://" + playlist), dir.File("out.mkv"), &errors), 0);
        EXPECT_EQ(errors, "");
        EXPECT_TRUE(ReadFileBytes(dir.File("out.mkv")) == read.bytes);
    }
    server.Stop();
}

}  // namespace
