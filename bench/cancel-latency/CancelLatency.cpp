// cancel-latency RUNS: how fast a stream answers stop and seek while a part
// stalls. Four parts of about 10 s on a loopback fault server; part 2 stops
// sending half way and sends nothing more (the stall never ends by itself).
// A reader reads until it is blocked in part 2; then, per run on a fresh
// stream:
//   c-cancel     zelvora_cancel from another thread -> the blocked read returns
//   c-seek       zelvora_cancel, then zelvora_seek_time(1 s) -> its first byte
//   com-close    the byte stream's Close from another thread -> it returns
//   com-seek     TimeSeek(1 s) from another thread -> the first byte read after it
// Prints the median and the worst of each in milliseconds, and the threads
// a network stream adds to the process while it reads (the most seen).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FaultServer.h"
#include "tests/support/Playlists.h"
#include "tests/support/TempDir.h"
#include "tools/common/HostText.h"
#include "tools/common/ZelvoraLibrary.h"
#include "zelvora/stream.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kParts = 4;
constexpr int kStalledPart = 2;
constexpr size_t kRead = 64 * 1024;

double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

int Threads() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

struct Setup {
    FaultServer server;
    TempDir dir;
    std::string playlist;
    std::atomic<int> mostThreads{0};
    int baseThreads = 0;

    bool Start() {
        if (!server.Start()) return false;
        std::vector<PlaylistPartLine> lines;
        for (int i = 0; i < kParts; ++i) {
            const std::string name = "seek-part" + std::to_string(i) + ".mp4";
            FaultRoute route;
            route.body = ReadFileBytes(MediaPath(name));
            if (route.body.empty()) return false;
            if (i == kStalledPart) route.stallAt = static_cast<int64_t>(route.body.size() / 2);
            const std::string path = "/p" + std::to_string(i);
            lines.push_back({route.body.size(), 10.0, server.Url(path)});
            server.Set(path, route);
        }
        playlist = dir.Write("stall.plist", NetworkPlaylistText(lines, "", 0));
        baseThreads = Threads();
        return true;
    }
    // Waits until the stalled part was asked for and the reader has had time
    // to use up what arrived of it (a bench, not a test: time is the measure).
    void AwaitStall() {
        server.AwaitRequests("/p" + std::to_string(kStalledPart), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        mostThreads = std::max(mostThreads.load(), Threads() - baseThreads);
    }
};

double CCancel(Setup& setup, bool thenSeek) {
    Setup& s = setup;
    zelvora_stream* stream = zelvora_new();
    if (!stream || zelvora_open(stream, ("plist://" + s.playlist).c_str(), nullptr) != 0) return -1;
    std::promise<Clock::time_point> returned;
    std::thread reader([&] {
        std::vector<char> buffer(kRead);
        while (zelvora_read(stream, buffer.data(), buffer.size()) > 0) {
        }
        returned.set_value(Clock::now());
    });
    s.AwaitStall();
    const Clock::time_point start = Clock::now();
    zelvora_cancel(stream);
    Clock::time_point end = returned.get_future().get();
    reader.join();
    if (thenSeek) {
        std::vector<char> buffer(kRead);
        if (zelvora_seek_time(stream, 1.0) != 0 || zelvora_read(stream, buffer.data(), kRead) <= 0)
            end = start - std::chrono::hours(1);
        else
            end = Clock::now();
    }
    zelvora_close(stream);
    return Ms(start, end);
}

double ComCall(Setup& s, ZelvoraLibrary& library, bool seek) {
    ComPtr<IMFSchemeHandler> handler;
    if (FAILED(library.ActivateHandler(&handler))) return -1;
    OpenOutcome open = OpenUrl(handler.Get(), u"plist://" + Utf8ToWide(s.playlist));
    ComPtr<IMFByteStream> stream = std::move(open.stream);
    ComPtr<IMFByteStreamTimeSeek> timeSeek;
    if (!stream || FAILED(stream.As(IID_IMFByteStreamTimeSeek, &timeSeek))) return -1;
    std::thread reader([&] {
        std::vector<BYTE> buffer(kRead);
        ULONG n = 0;
        while (SUCCEEDED(stream->Read(buffer.data(), kRead, &n)) && n > 0) {
        }
    });
    s.AwaitStall();
    const Clock::time_point start = Clock::now();
    Clock::time_point end = start;
    if (seek) {
        std::vector<BYTE> buffer(kRead);
        ULONG n = 0;
        if (SUCCEEDED(timeSeek->TimeSeek(10000000)) && SUCCEEDED(stream->Read(buffer.data(), kRead, &n)) &&
            n > 0)
            end = Clock::now();
        else
            end = start - std::chrono::hours(1);
    } else {
        stream->Close();
        end = Clock::now();
    }
    reader.join();
    stream->Close();
    return Ms(start, end);
}

void Report(const char* name, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty() || ms.front() < 0) {
        std::printf("%-10s failed\n", name);
        return;
    }
    std::printf("%-10s median %8.1f ms   worst %8.1f ms\n", name, ms[ms.size() / 2], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Setup setup;
    if (!setup.Start()) {
        std::fprintf(stderr, "cancel-latency: no server or no media (build test_media)\n");
        return 1;
    }
    ZelvoraLibrary library(TEST_LIB_DIR "/libzelvora.so");
    if (!library.Loaded()) {
        std::fprintf(stderr, "cancel-latency: %s\n", library.Error().c_str());
        return 1;
    }
    std::vector<double> cancel, cSeek, close, comSeek;
    for (int run = 0; run < runs; ++run) {
        cancel.push_back(CCancel(setup, false));
        cSeek.push_back(CCancel(setup, true));
        close.push_back(ComCall(setup, library, false));
        comSeek.push_back(ComCall(setup, library, true));
        setup.server.Release();
    }
    std::printf("stop and seek while part %d stalls, %d runs\n", kStalledPart, runs);
    Report("c-cancel", cancel);
    Report("c-seek", cSeek);
    Report("com-close", close);
    Report("com-seek", comSeek);
    std::printf("threads a reading network stream adds: %d\n", setup.mostThreads.load());
    return 0;
}
