// Host call orders that once broke the byte stream or the scheme handler: a
// time seek after buffering was stopped, a statistics poll while a read
// holds the stream, and a host that lets go of its object right after
// starting a worker on it; stopping the transfers of parts that hold no
// source, or one whose open failed.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "Zelvora/mf/MultipartStream.h"
#include "Zelvora/mf/UrlHandler.h"
#include "platform/text/Utf.h"
#include "tests/mf/StreamFixtures.h"
#include "tests/support/FaultServer.h"
#include "tests/support/LoopbackEnv.h"
#include "tools/common/CompletionCallback.h"

namespace {

constexpr uint32_t kAwaitMs = 30000;  // safety net only; never asserted on as a time

std::string ReadRest(IMFByteStream* stream) {
    std::string all, buffer(65536, '\0');
    for (;;) {
        ULONG n = 0;
        if (FAILED(stream->Read(reinterpret_cast<BYTE*>(buffer.data()), 65536, &n)) || n == 0)
            return all;
        all.append(buffer.data(), n);
    }
}

// Part 0 is an FLV without metadata, cut short: FFmpeg cannot tell its
// duration, so a time seek past the known total probes it. After
// StopBuffering the part is Paused; the probe must leave its source (which
// the engine still reads) in place.
TEST(HostCallOrder, ATimeSeekAfterStopBufferingKeepsThePartBeingRead) {
    TempDir dir;
    std::string playlist = LocalPlaylist(dir, "cut.plist", {MediaPath("join-nometa-cut.flv")});
    auto reference = ComPtr<MultipartStream>::Attach(MultipartStream::Create(ToUtf16(playlist).c_str()));
    ASSERT_TRUE(reference && reference->Open(nullptr, false));
    const std::string whole = ReadRest(reference.Get());
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(reference->Close(), S_OK);

    for (bool enableFalse : {false, true}) {
        SCOPED_TRACE(enableFalse ? "EnableBuffering(FALSE)" : "StopBuffering");
        auto stream = ComPtr<MultipartStream>::Attach(MultipartStream::Create(ToUtf16(playlist).c_str()));
        ASSERT_TRUE(stream && stream->Open(nullptr, false));
        std::string head(stream->HeadSize(), '\0');
        ULONG n = 0;
        ASSERT_EQ(stream->Read(reinterpret_cast<BYTE*>(head.data()), stream->HeadSize(), &n), S_OK);
        ASSERT_EQ(n, head.size());
        ASSERT_EQ(enableFalse ? stream->EnableBuffering(0) : stream->StopBuffering(), S_OK);
        // 100 s lies beyond the part: no part holds it, the stream stays put.
        EXPECT_EQ(stream->TimeSeek(1000000000ull), E_FAIL);
        // Reading goes on from where it was, through the part's own source.
        std::string rest = ReadRest(stream.Get());
        EXPECT_TRUE(head + rest == whole) << (head + rest).size() << " of " << whole.size();
        EXPECT_EQ(stream->Close(), S_OK);
    }
}

// The statistics' length is answered while another thread holds the stream
// lock, as a read does that waits for the network.
// Stopping every transfer reaches parts that hold no source: those not yet
// read and, once the join has moved on, those it left. Reading on, and a
// restart from the start, must open them again rather than find them
// "paused" with nothing to resume.
TEST(HostCallOrder, StoppedTransfersOfPartsWithoutASourceStillOpen) {
    TempDir dir;
    std::string playlist = LocalPlaylist(dir, "three.plist",
                                         {MediaPath("join-part0.mp4"), MediaPath("join-part1.mp4"),
                                          MediaPath("join-part2.mp4")});
    auto reference = ComPtr<MultipartStream>::Attach(MultipartStream::Create(ToUtf16(playlist).c_str()));
    ASSERT_TRUE(reference && reference->Open(nullptr, false));
    const std::string whole = ReadRest(reference.Get());
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(reference->Close(), S_OK);

    auto stream = ComPtr<MultipartStream>::Attach(MultipartStream::Create(ToUtf16(playlist).c_str()));
    ASSERT_TRUE(stream && stream->Open(nullptr, false));
    ASSERT_EQ(stream->StopBackgroundTransfer(), S_OK);
    std::string first = ReadRest(stream.Get());
    EXPECT_TRUE(first == whole) << first.size() << " of " << whole.size();
    // Parts 0 and 1 were left behind (no source); stop again, then start over.
    ASSERT_EQ(stream->StopBackgroundTransfer(), S_OK);
    ASSERT_EQ(stream->SetCurrentPosition(0), S_OK);
    std::string again = ReadRest(stream.Get());
    EXPECT_TRUE(again == whole) << again.size() << " of " << whole.size();
    EXPECT_EQ(stream->Close(), S_OK);
}

// A part whose open failed keeps its source in its slot for the next try
// (a look-ahead open the server refused, or one a cancel stopped); stopping
// the transfers then marks it Paused. Reaching it, the join must open it
// afresh: resuming the failed source found no transfer, and the part read
// as "not a media file".
TEST(HostCallOrder, APartWhoseOpenFailedIsOpenedAfreshAfterAStop) {
    KeepLoopbackOffProxies();
    FaultServer server;
    ASSERT_TRUE(server.Start());
    std::vector<std::string> bytes, urls;
    std::string text = "6000\n\n\n5\n\n\nNULL\n\n\n\n\n\n";
    for (int i = 0; i < 3; ++i) {
        bytes.push_back(ReadFileBytes(MediaPath("join-part" + std::to_string(i) + ".mp4")));
        const std::string path = "/p" + std::to_string(i);
        server.Set(path, {.body = bytes.back()});
        urls.push_back(server.Url(path));
        text += std::to_string(bytes.back().size()) + "|2000\n" + urls.back() + "\n";
    }
    TempDir dir;
    const std::string playlist = dir.Write("net.plist", text);
    auto reference =
        ComPtr<MultipartStream>::Attach(MultipartStream::Create(ToUtf16(playlist).c_str()));
    ASSERT_TRUE(reference && reference->Open(nullptr, false));
    const std::string whole = ReadRest(reference.Get());
    EXPECT_EQ(reference->Close(), S_OK);

    auto stream =
        ComPtr<MultipartStream>::Attach(MultipartStream::Create(ToUtf16(playlist).c_str()));
    ASSERT_TRUE(stream && stream->Open(nullptr, false));
    // The head, then one read that reaches the join and opens part 1 ahead,
    // which the server refuses.
    server.Set("/p1", {.body = bytes[1], .status = 503});
    const int asked = server.RequestCount("/p1");
    std::string read;
    std::string buffer(65536, '\0');
    while (server.RequestCount("/p1") == asked) {
        ULONG n = 0;
        ASSERT_EQ(stream->Read(reinterpret_cast<BYTE*>(buffer.data()), 65536, &n), S_OK);
        ASSERT_GT(n, 0u);
        read.append(buffer.data(), n);
    }
    server.Set("/p1", {.body = bytes[1]});
    ASSERT_EQ(stream->StopBackgroundTransfer(), S_OK);
    read += ReadRest(stream.Get());
    UINT32 lossStatus = 0;
    EXPECT_EQ(stream->GetUINT32(ZELVORA_LOSS_STATUS, &lossStatus), MF_E_ATTRIBUTENOTFOUND)
        << std::hex << lossStatus;
    EXPECT_TRUE(read == whole) << read.size() << " of " << whole.size();
    EXPECT_EQ(stream->Close(), S_OK);
}

TEST(HostCallOrder, StatisticsAreAnsweredWhileAReadHoldsTheStream) {
    TempDir dir;
    std::string playlist = LocalPlaylist(dir, "three.plist", ThreeParts());
    auto stream = ComPtr<MultipartStream>::Attach(MultipartStream::Create(ToUtf16(playlist).c_str()));
    ASSERT_TRUE(stream && stream->Open(nullptr, false));
    ComPtr<IPropertyStore> statistics;
    ASSERT_EQ(stream.As(IID_IPropertyStore, &statistics), S_OK);

    std::promise<void> locked;
    std::promise<void> release;
    std::thread reader([&] {
        std::lock_guard<std::recursive_mutex> lock(stream->StreamLock());
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    auto answer = std::async(std::launch::async, [&] {
        PROPVARIANT value;
        PropVariantInit(&value);
        HRESULT hr = statistics->GetValue({MFNETSOURCE_STATISTICS, MFNETSOURCE_BYTESRECEIVED_ID},
                                          &value);
        return std::make_pair(hr, value.uhVal.QuadPart);
    });
    // While the lock is held the answer must come; the wait only keeps a
    // failing run from hanging.
    const bool answered =
        answer.wait_for(std::chrono::milliseconds(kAwaitMs)) == std::future_status::ready;
    release.set_value();
    reader.join();
    ASSERT_TRUE(answered) << "the statistics query waited for the stream lock";
    auto [hr, received] = answer.get();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(received, stream->Length());
    QWORD length = 0;
    EXPECT_EQ(stream->GetLength(&length), S_OK);
    EXPECT_EQ(length, stream->Length());
    EXPECT_EQ(stream->Close(), S_OK);
}

// Runs f with this thread (and the threads it starts) on one CPU: a worker
// that starts there runs only when this thread lets it, so a reference it
// would take only once it runs is visibly missing when the call returns.
template <class F>
void OnOneCpu(F f) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    f();
    sched_setaffinity(0, sizeof before, &before);
}

// The read worker's and the open worker's references are held by the time
// BeginRead / BeginCreateObject return: the host may let go at once.
TEST(HostCallOrder, WorkersHoldTheirObjectBeforeTheCallReturns) {
    TempDir dir;
    std::string playlist = LocalPlaylist(dir, "three.plist", ThreeParts());
    std::string buffer(4096, '\0');
    for (int round = 0; round < 20; ++round) {
        auto stream =
            ComPtr<MultipartStream>::Attach(MultipartStream::Create(ToUtf16(playlist).c_str()));
        ASSERT_TRUE(stream && stream->Open(nullptr, false));
        auto callback = CompletionCallback::Make();
        // The worker lets go of its reference only after delivering its
        // completion: held there, it cannot have let go yet when counted.
        std::promise<void> counted;
        callback->onInvoke = [gate = counted.get_future().share()](IMFAsyncResult*) {
            gate.wait();
        };
        ULONG held = 0;
        OnOneCpu([&] {
            ASSERT_EQ(stream->BeginRead(reinterpret_cast<BYTE*>(buffer.data()), 4096,
                                        callback.Get(), nullptr),
                      S_OK);
            held = stream->AddRef() - 1;
        });
        counted.set_value();
        stream->Release();
        EXPECT_EQ(held, 2u) << "ours and the worker's, round " << round;
        ASSERT_TRUE(callback->Await(kAwaitMs));
        ULONG n = 0;
        EXPECT_EQ(stream->EndRead(callback->result.Get(), &n), S_OK);
        callback->result.Reset();
        EXPECT_EQ(stream->Close(), S_OK);
    }

    // The open worker lets go of the handler once it has posted its
    // completion, which a fast open does at once: it is held in the open
    // instead, by a part whose server answers only once counted.
    KeepLoopbackOffProxies();
    FaultServer server;
    ASSERT_TRUE(server.Start());
    const std::string part = ReadFileBytes(MediaPath("join-part0.flv"));
    const std::string networkPlaylist =
        dir.Write("held.plist", "2000\n\n\n1\n\n\nNULL\n\n\n\nheld-tag\n\n" +
                                    std::to_string(part.size()) + "|2000\n" +
                                    server.Url("/part0") + "\n");
    for (int round = 0; round < 20; ++round) {
        server.Set("/part0", {.body = part, .stallBeforeHeaders = true});
        UrlHandler* handler = UrlHandler::Create();
        ASSERT_TRUE(handler);
        auto callback = CompletionCallback::Make();
        std::u16string url = u"plist://" + ToUtf16(networkPlaylist);
        ULONG held = 0;
        OnOneCpu([&] {
            ASSERT_EQ(handler->BeginCreateObject(url.c_str(), 0, nullptr, nullptr, callback.Get(),
                                                 nullptr),
                      S_OK);
            held = handler->AddRef() - 1;
            handler->Release();
        });
        server.Set("/part0", {.body = part});
        EXPECT_EQ(held, 2u) << "ours and the worker's, round " << round;
        // The host lets go before the open has ended: the worker keeps the
        // handler until its completion is delivered.
        handler->Release();
        // The held answer is let go until the open is over: a release that
        // comes before the server begins to hold would otherwise be missed.
        bool completed = false;
        for (uint32_t waited = 0; !completed && waited < kAwaitMs; waited += 20) {
            server.Release();
            completed = callback->Await(20);
        }
        ASSERT_TRUE(completed);
        EXPECT_EQ(callback->status, S_OK);
        callback->result.Reset();
    }
}

}  // namespace
