// Host call orders from several threads at once on one byte stream, through
// the library as a host loads and uses it. Each seed fixes what every thread
// does: random sequences of Read, BeginRead/EndRead, byte seeks (some
// cancelling pending I/O), time seeks, StopBuffering and EnableBuffering,
// queries, Close and the thread's last Release, over a local playlist and
// over the same parts served by nginx. The threads' interleaving is the
// scheduler's; the sequences are the seed's.
//
// What must hold for every seed: no sanitizer report (the sanitizer builds
// run this too); no call hangs (a watchdog aborts the program, naming the
// seed, the thread and the call, when one has not returned after a bound
// far above anything a working stream needs: never a measure of speed);
// every accepted BeginRead completes; a read fails only as cancelled
// (E_ABORT: another thread's seek, Close or stop took the stream from it,
// and reads answer so until a seek), with nothing; after the storm, a stream still open
// reads, from a restart at 0, exactly the bytes a single reader of a fresh
// stream gets; and once every reference is gone no object of the library
// stays alive.
#include <gtest/gtest.h>
#include "tools/common/LossText.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/ComPtr.h"
#include "tests/support/LoopbackEnv.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "tools/common/CompletionCallback.h"
#include "tools/common/HostText.h"
#include "tools/common/ZelvoraLibrary.h"
#include "zelvora/Zelvora.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kLibrary = TEST_LIB_DIR "/libzelvora.so";
// A call that has not returned after this long has hung. A part that stalls
// holds the stream for twice its 35 s network timeout, and a call may queue
// behind such a stall on each of the other threads: this is above all of it.
constexpr auto kHangBound = std::chrono::seconds(240);
constexpr uint32_t kHangBoundMs = 240000;
constexpr int kThreads = 3;
constexpr int kCallsPerThread = 24;
constexpr ULONG kMaxRead = 192 * 1024;
constexpr ULONG kReferenceChunk = 64 * 1024;
constexpr double kTicksPerSecond = 10000000.0;

// The parts: 2 s each, cut from one source, so they join.
const std::vector<std::string> kParts = {"join-part0.mp4", "join-part1.mp4", "join-part2.mp4"};
constexpr double kTotalSeconds = 6.0;

// Aborts the program when a watched call does not return within the bound.
class Watchdog {
public:
    explicit Watchdog(std::string label) : label_(std::move(label)), thread_([this] { Watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Begin(int slot, const char* call) {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[slot] = {call, Clock::now()};
    }
    void End(int slot) {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[slot].call = nullptr;
    }

private:
    struct Slot {
        const char* call = nullptr;
        Clock::time_point since;
    };
    void Watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, std::chrono::milliseconds(250));
            for (int i = 0; i <= kThreads; ++i) {
                if (slots_[i].call && Clock::now() - slots_[i].since > kHangBound) {
                    std::fprintf(stderr, "%s: thread %d hung in %s\n", label_.c_str(), i,
                                 slots_[i].call);
                    std::fflush(stderr);
                    std::abort();
                }
            }
        }
    }

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    Slot slots_[kThreads + 1];  ///< one per worker, the last for the main thread
    bool stop_ = false;
    std::thread thread_;
};

// Marks one call as running on the watchdog for its scope. A call that took
// long is named in the output (never asserted on: the watchdog's bound is
// the only limit).
class Watched {
public:
    Watched(Watchdog& dog, int slot, const char* call)
        : dog_(dog), slot_(slot), call_(call), start_(Clock::now()) {
        dog_.Begin(slot_, call);
    }
    ~Watched() {
        dog_.End(slot_);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
        if (took > std::chrono::seconds(5)) {
            std::printf("slow call: thread %d, %s, %lld ms\n", slot_, call_,
                        static_cast<long long>(took.count()));
        }
    }

private:
    Watchdog& dog_;
    int slot_;
    const char* call_;
    Clock::time_point start_;
};

enum class Call {
    Read,
    AsyncRead,
    SetPosition,
    SeekCancelling,
    SeekRelative,
    TimeSeek,
    StopBuffering,
    EnableBuffering,
    DisableBuffering,
    StopBackgroundTransfer,
    Query,
    Close,
    Release,
};

const char* CallName(Call call) {
    switch (call) {
        case Call::Read: return "Read";
        case Call::AsyncRead: return "BeginRead/EndRead";
        case Call::SetPosition: return "SetCurrentPosition";
        case Call::SeekCancelling: return "Seek (cancel pending I/O)";
        case Call::SeekRelative: return "Seek (relative)";
        case Call::TimeSeek: return "TimeSeek";
        case Call::StopBuffering: return "StopBuffering";
        case Call::EnableBuffering: return "EnableBuffering(TRUE)";
        case Call::DisableBuffering: return "EnableBuffering(FALSE)";
        case Call::StopBackgroundTransfer: return "StopBackgroundTransfer";
        case Call::Query: return "queries";
        case Call::Close: return "Close";
        case Call::Release: return "Release";
    }
    return "?";
}

// One thread's calls with their arguments, fixed by the seed.
struct Step {
    Call call = Call::Read;
    uint64_t value = 0;  ///< bytes to read, position, offset or time (100 ns)
};

std::vector<Step> Plan(uint32_t seed, int thread, bool mayClose) {
    std::mt19937 random(seed * 7919u + static_cast<uint32_t>(thread));
    // Reads dominate, as in a player; everything else is frequent enough to
    // land between them.
    static const Call kWeighted[] = {
        Call::Read,          Call::Read,          Call::Read,           Call::AsyncRead,
        Call::AsyncRead,     Call::AsyncRead,     Call::SetPosition,    Call::SetPosition,
        Call::SeekCancelling, Call::SeekRelative, Call::TimeSeek,       Call::TimeSeek,
        Call::StopBuffering, Call::EnableBuffering, Call::DisableBuffering,
        Call::StopBackgroundTransfer, Call::Query,
    };
    std::vector<Step> steps;
    for (int i = 0; i < kCallsPerThread; ++i) {
        Step step;
        step.call = kWeighted[random() % std::size(kWeighted)];
        switch (step.call) {
            case Call::Read:
            case Call::AsyncRead: step.value = 1 + random() % kMaxRead; break;
            case Call::SetPosition:
            case Call::SeekCancelling: {
                // The start, inside the head, anywhere, or past the end.
                const uint64_t choices[] = {0, random() % 4096, random() % (1u << 20),
                                            uint64_t{1} << 40};
                step.value = choices[random() % 4];
                break;
            }
            case Call::SeekRelative: step.value = random() % 65536; break;
            case Call::TimeSeek: {
                // The start, part boundaries, anywhere, past the end.
                const double seconds[] = {0.0, 2.0, 4.0, (random() % 6000) / 1000.0,
                                          kTotalSeconds + 2.0};
                step.value = static_cast<uint64_t>(seconds[random() % 5] * kTicksPerSecond);
                break;
            }
            default: break;
        }
        steps.push_back(step);
    }
    if (mayClose && random() % 3 == 0) steps[random() % steps.size()].call = Call::Close;
    if (random() % 4 == 0) steps[kCallsPerThread / 2 + random() % (kCallsPerThread / 2)].call = Call::Release;
    return steps;
}

// The host's side of one stream: its references, buffers, and the one
// asynchronous read a host has outstanding at a time.
struct Session {
    std::mutex asyncSlot;
    std::atomic<bool> closed{false};
    std::vector<std::string> buffers;  ///< one per thread; outlive the stream
};

// Runs one thread's steps on its own reference; the reference goes with
// the thread's last step (a Release step ends it early).
void RunSteps(ComPtr<IMFByteStream> stream, const std::vector<Step>& steps, int slot,
              Session& session, Watchdog& dog, const std::string& label) {
    std::string& buffer = session.buffers[static_cast<size_t>(slot)];
    auto* bytes = reinterpret_cast<BYTE*>(buffer.data());
    ComPtr<IMFByteStreamTimeSeek> timeSeek;
    ComPtr<IMFByteStreamBuffering> buffering;
    ComPtr<IMFByteStreamCacheControl> cache;
    ComPtr<IPropertyStore> statistics;
    EXPECT_EQ(stream.As(IID_IMFByteStreamTimeSeek, &timeSeek), S_OK);
    EXPECT_EQ(stream.As(IID_IMFByteStreamBuffering, &buffering), S_OK);
    EXPECT_EQ(stream.As(IID_IMFByteStreamCacheControl, &cache), S_OK);
    EXPECT_EQ(stream.As(IID_IPropertyStore, &statistics), S_OK);
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(label + ", thread " + std::to_string(slot) + ", step " + std::to_string(i) +
                     " " + CallName(step.call));
        Watched watched(dog, slot, CallName(step.call));
        switch (step.call) {
            case Call::Read: {
                ULONG n = 0;
                HRESULT hr = stream->Read(bytes, static_cast<ULONG>(step.value), &n);
                EXPECT_TRUE(hr == S_OK || (hr == E_ABORT && n == 0)) << hr;
                EXPECT_LE(n, step.value);
                break;
            }
            case Call::AsyncRead: {
                std::lock_guard<std::mutex> one(session.asyncSlot);
                auto callback = CompletionCallback::Make();
                HRESULT hr = stream->BeginRead(bytes, static_cast<ULONG>(step.value), callback.Get(), nullptr);
                if (hr == MF_E_SHUTDOWN) {
                    EXPECT_TRUE(session.closed.load());
                    break;
                }
                ASSERT_EQ(hr, S_OK);
                ASSERT_TRUE(callback->Await(kHangBoundMs)) << "an accepted read never completed";
                ULONG n = 0;
                EXPECT_TRUE(callback->status == S_OK || callback->status == E_ABORT)
                    << callback->status << " " << LossTextOf(stream.Get());
                EXPECT_EQ(stream->EndRead(callback->result.Get(), &n), callback->status);
                if (callback->status == E_ABORT) {
                    EXPECT_EQ(n, 0u);
                }
                EXPECT_LE(n, step.value);
                callback->result.Reset();
                break;
            }
            case Call::SetPosition: stream->SetCurrentPosition(step.value); break;
            case Call::SeekCancelling: {
                QWORD position = 0;
                stream->Seek(msoBegin, static_cast<LONGLONG>(step.value),
                             MFBYTESTREAM_SEEK_FLAG_CANCEL_PENDING_IO, &position);
                break;
            }
            case Call::SeekRelative: {
                QWORD position = 0;
                stream->Seek(msoCurrent, static_cast<LONGLONG>(step.value), 0, &position);
                break;
            }
            case Call::TimeSeek: {
                HRESULT hr = timeSeek->TimeSeek(step.value);
                EXPECT_TRUE(hr == S_OK || hr == E_FAIL || hr == E_ABORT || hr == MF_E_SHUTDOWN)
                    << hr;
                break;
            }
            case Call::StopBuffering: EXPECT_EQ(buffering->StopBuffering(), S_OK); break;
            case Call::EnableBuffering: EXPECT_EQ(buffering->EnableBuffering(1), S_OK); break;
            case Call::DisableBuffering: EXPECT_EQ(buffering->EnableBuffering(0), S_OK); break;
            case Call::StopBackgroundTransfer: EXPECT_EQ(cache->StopBackgroundTransfer(), S_OK); break;
            case Call::Query: {
                QWORD value = 0;
                BOOL end = 0;
                DWORD capabilities = 0;
                stream->GetLength(&value);
                EXPECT_EQ(stream->GetCurrentPosition(&value), S_OK);
                EXPECT_EQ(stream->IsEndOfStream(&end), S_OK);
                EXPECT_EQ(stream->GetCapabilities(&capabilities), S_OK);
                PROPVARIANT received;
                PropVariantInit(&received);
                EXPECT_EQ(statistics->GetValue({MFNETSOURCE_STATISTICS, MFNETSOURCE_BYTESRECEIVED_ID},
                                               &received),
                          S_OK);
                PropVariantClear(&received);
                break;
            }
            case Call::Close:
                session.closed.store(true);
                EXPECT_EQ(stream->Close(), S_OK);
                break;
            case Call::Release:
                timeSeek.Reset();
                buffering.Reset();
                cache.Reset();
                statistics.Reset();
                stream.Reset();
                return;
        }
    }
    Watched watched(dog, slot, "Release");
    timeSeek.Reset();
    buffering.Reset();
    cache.Reset();
    statistics.Reset();
    stream.Reset();
}

std::string ReadToEnd(IMFByteStream* stream) {
    std::string all;
    std::string buffer(kReferenceChunk, '\0');
    for (;;) {
        ULONG n = 0;
        if (FAILED(stream->Read(reinterpret_cast<BYTE*>(buffer.data()), kReferenceChunk, &n)) || n == 0)
            break;
        all.append(buffer.data(), n);
    }
    return all;
}

ComPtr<IMFByteStream> Open(ZelvoraLibrary& library, const std::string& playlist) {
    ComPtr<IMFSchemeHandler> handler;
    if (FAILED(library.ActivateHandler(&handler))) return nullptr;
    OpenOutcome outcome = OpenUrl(handler.Get(), u"plist://" + Utf8ToWide(playlist), kHangBoundMs);
    return outcome.stream;
}

// A network playlist naming the parts at urls, with their sizes and
// durations; "Reconnect" on or off.
std::string NetworkPlaylist(const std::vector<std::string>& urls, bool reconnect) {
    std::string text = "6000\nNO\nNextUseDuration\n0\n" + std::string(reconnect ? "Reconnect" : "No") +
                       "\n64|80\nNULL\n\n\n\n\n\n";
    for (size_t i = 0; i < urls.size(); ++i) {
        text += std::to_string(ReadFileBytes(MediaPath(kParts[i])).size()) + "|2000\n" + urls[i] + "\n";
    }
    return text;
}

void RunSeed(ZelvoraLibrary& library, const std::string& playlist, const std::string& reference,
             uint32_t seed, const std::string& kind) {
    const std::string label = kind + " seed " + std::to_string(seed);
    SCOPED_TRACE(label);
    std::printf("%s\n", label.c_str());
    Watchdog dog(label);
    Session session;
    session.buffers.assign(kThreads, std::string(kMaxRead, '\0'));
    ComPtr<IMFByteStream> stream;
    {
        Watched watched(dog, kThreads, "open");
        stream = Open(library, playlist);
    }
    ASSERT_TRUE(stream);
    // Some seeds let the workers hold the only references, so the last
    // Release comes from one of them.
    const bool hostKeeps = seed % 4 != 3;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(RunSteps, stream, Plan(seed, t, true), t, std::ref(session), std::ref(dog),
                             label);
    }
    if (!hostKeeps) stream.Reset();
    for (std::thread& t : threads) t.join();

    if (stream) {
        Watched watched(dog, kThreads, "restart and read to the end");
        if (!session.closed.load()) {
            ASSERT_EQ(stream->SetCurrentPosition(0), S_OK);
            std::string again = ReadToEnd(stream.Get());
            EXPECT_EQ(again.size(), reference.size());
            EXPECT_TRUE(again == reference) << "the restarted stream differs from a fresh one";
        } else {
            ULONG n = 1;
            EXPECT_EQ(stream->Read(reinterpret_cast<BYTE*>(session.buffers[0].data()), 4096, &n), S_OK);
            EXPECT_EQ(n, 0u) << "a closed stream delivered bytes";
        }
        if (seed % 2) {
            Watched closing(dog, kThreads, "Close");
            EXPECT_EQ(stream->Close(), S_OK);
        }
        stream.Reset();
    }
    // The last reference may have gone on a library thread that is still
    // ending: wait (watched) until no object of the library is alive.
    Watched watched(dog, kThreads, "waiting for every object of the library to go");
    while (library.CanUnloadNow() != S_OK) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

struct StressCase {
    const char* kind;  ///< "local" or "nginx"
    uint32_t firstSeed;
    uint32_t seeds;
};

void PrintTo(const StressCase& c, std::ostream* out) {
    *out << c.kind << " seeds " << c.firstSeed << ".." << c.firstSeed + c.seeds - 1;
}

class HostCallOrderStress : public testing::TestWithParam<StressCase> {};

TEST_P(HostCallOrderStress, NoCrashNoHangAndARestartReadsTheReferenceJoin) {
    const StressCase& c = GetParam();
    KeepLoopbackOffProxies();
    ZelvoraLibrary library(kLibrary);
    ASSERT_TRUE(library.Loaded()) << library.Error();
    TempDir dir;
    std::unique_ptr<NginxServer> nginx;
    std::string playlist;
    if (std::string(c.kind) == "local") {
        std::string text = "LOCAL\n";
        for (const std::string& part : kParts) text += MediaPath(part) + "\n";
        playlist = dir.Write("local.plist", text);
    } else {
        for (const std::string& part : kParts) dir.Write(part, ReadFileBytes(MediaPath(part)));
        nginx = std::make_unique<NginxServer>(dir.Path());
        ASSERT_TRUE(nginx->Start()) << nginx->Error();
        std::vector<std::string> urls;
        for (const std::string& part : kParts) urls.push_back(nginx->Url(part));
        // Seeds from 7 on resume broken transfers ("Reconnect").
        playlist = dir.Write("net.plist", NetworkPlaylist(urls, c.firstSeed >= 7));
    }
    std::string reference;
    {
        ComPtr<IMFByteStream> fresh = Open(library, playlist);
        ASSERT_TRUE(fresh);
        reference = ReadToEnd(fresh.Get());
        ASSERT_GT(reference.size(), 100000u);
    }
    for (uint32_t seed = c.firstSeed; seed < c.firstSeed + c.seeds; ++seed) {
        RunSeed(library, playlist, reference, seed, c.kind);
        if (HasFatalFailure()) return;
    }
}

// Seeds in groups, so that each group is a test of its own (and ctest runs
// them side by side).
INSTANTIATE_TEST_SUITE_P(Seeds, HostCallOrderStress,
                         testing::Values(StressCase{"local", 1, 3}, StressCase{"local", 4, 3},
                                         StressCase{"local", 7, 3}, StressCase{"local", 10, 3},
                                         StressCase{"nginx", 1, 3}, StressCase{"nginx", 4, 3},
                                         StressCase{"nginx", 7, 3}, StressCase{"nginx", 10, 3}),
                         [](const testing::TestParamInfo<StressCase>& info) {
                             return std::string(info.param.kind) + "_seeds_" +
                                    std::to_string(info.param.firstSeed) + "_to_" +
                                    std::to_string(info.param.firstSeed + info.param.seeds - 1);
                         });

}  // namespace
