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
// a network stream adds to the process while it reads (the most seen; the
// server runs in a child process).
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// The fault server runs in a child process, so that the threads counted
// here are the library's alone.
struct Setup {
    TempDir dir;
    std::string playlist;
    pid_t server = -1;
    int keepAlive = -1;           ///< the child serves until this pipe closes
    int mostThreads[2] = {0, 0};  ///< the C API's streams, the byte stream's
    int baseThreads = 0;

    bool Start() {
        std::vector<std::string> bodies;
        for (int i = 0; i < kParts; ++i) {
            bodies.push_back(ReadFileBytes(MediaPath("seek-part" + std::to_string(i) + ".mp4")));
            if (bodies.back().empty()) return false;
        }
        int portPipe[2], alivePipe[2];
        if (pipe(portPipe) != 0 || pipe(alivePipe) != 0) return false;
        server = fork();
        if (server < 0) return false;
        if (server == 0) {
            close(portPipe[0]);
            close(alivePipe[1]);
            FaultServer faults;
            uint16_t port = 0;
            if (faults.Start()) {
                for (int i = 0; i < kParts; ++i) {
                    FaultRoute route;
                    route.body = bodies[static_cast<size_t>(i)];
                    // Stalls for good; each run's client ends its own stall.
                    if (i == kStalledPart) {
                        route.stallAt = static_cast<int64_t>(route.body.size() / 2);
                        route.stallForever = true;
                    }
                    faults.Set("/p" + std::to_string(i), route);
                }
                port = faults.Port();
            }
            if (write(portPipe[1], &port, sizeof port) != sizeof port) _exit(1);
            char byte;
            while (read(alivePipe[0], &byte, 1) > 0) {
            }
            faults.Stop();
            _exit(0);
        }
        close(portPipe[1]);
        close(alivePipe[0]);
        keepAlive = alivePipe[1];
        uint16_t port = 0;
        if (read(portPipe[0], &port, sizeof port) != sizeof port || port == 0) return false;
        close(portPipe[0]);
        std::vector<PlaylistPartLine> lines;
        for (int i = 0; i < kParts; ++i) {
            lines.push_back(
                {bodies[static_cast<size_t>(i)].size(), 10.0,
                 "http://127.0.0.1:" + std::to_string(port) + "/p" + std::to_string(i)});
        }
        playlist = dir.Write("stall.plist", NetworkPlaylistText(lines, "", 0));
        baseThreads = Threads();
        return true;
    }
    ~Setup() {
        if (keepAlive >= 0) close(keepAlive);
        if (server > 0) waitpid(server, nullptr, 0);
    }
    // Lets the reader run into the stall of part 2 (a bench, not a test:
    // time is the measure here) and counts the threads the stream added.
    void AwaitStall(int surface) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // Less the reader thread, which is the bench's own.
        mostThreads[surface] = std::max(mostThreads[surface], Threads() - baseThreads - 1);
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
    s.AwaitStall(0);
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
    s.AwaitStall(1);
    const Clock::time_point start = Clock::now();
    Clock::time_point end = start;
    if (seek) {
        std::vector<BYTE> buffer(kRead);
        ULONG n = 0;
        if (SUCCEEDED(timeSeek->TimeSeek(10000000)) &&
            SUCCEEDED(stream->Read(buffer.data(), kRead, &n)) && n > 0)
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
    }
    std::printf("stop and seek while part %d stalls, %d runs\n", kStalledPart, runs);
    Report("c-cancel", cancel);
    Report("c-seek", cSeek);
    Report("com-close", close);
    Report("com-seek", comSeek);
    // Beside the host's reading thread: the stream's transfer thread (and
    // curl's resolver for a moment); the byte stream's count includes the
    // shared pool that delivers completions (the open's).
    std::printf("threads the library adds while a network stream reads: C API %d, byte stream %d\n",
                setup.mostThreads[0], setup.mostThreads[1]);
    return 0;
}
