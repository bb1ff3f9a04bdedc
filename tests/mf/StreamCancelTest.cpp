// The byte stream's calls that must have the stream at once (Close, a byte
// seek, a time seek, stopping the transfer) cancel a read in progress on
// another thread: the read returns E_ABORT with nothing, no loss is
// recorded, reads answer E_ABORT until a seek, and the seek serves the
// stream from its target. The read is held inside the host's part-location
// callback (a network playlist with a tag), which a cancel does not
// interrupt: the read returns once the callback has, checked by order.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Zelvora/mf/MultipartStream.h"
#include "platform/mf/AsyncResult.h"
#include "platform/text/Utf.h"
#include "tests/support/FaultServer.h"
#include "tests/support/Playlists.h"
#include "tests/support/SeekPackets.h"
#include "tests/support/TempDir.h"
#include "tools/common/CompletionCallback.h"

namespace {

// The host's callback: the first "NEXT" question blocks until released.
struct HeldQuestion {
    // Guards the fields below. The reading thread, the cancelling thread and the test's own thread
    // all touch them, and both waits test a flag under this lock, so a notify that comes before
    // the wait is not lost.
    std::mutex mutex;
    std::condition_variable changed;
    // Set by the first "NEXT" question and never cleared, so a later one, such as the question
    // about part 2 or one asked again after a seek, passes straight through.
    bool entered = false;
    bool release = false;
    std::vector<std::string> order;

    // Returns at once if the question has already come. There is no timeout: a stream that never
    // asks "NEXT" leaves the caller waiting here.
    void AwaitEntered() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
    // The flag stays set, so a release given before the question is asked means that the callback
    // does not block at all.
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

// The callback is a plain function pointer and gets no pointer to the test's state, so it finds it
// here. Must point to a live object before a stream that can ask is read.
HeldQuestion* held = nullptr;

// Answers 0 on every path and leaves the reply untouched, so holding the question changes when the
// read goes on but not where the part is loaded from.
int32_t HoldNext(const char*, const char* reason, int32_t, uint32_t, const char*, PartUrlReply*) {
    if (std::strcmp(reason, kReasonNext) != 0) return 0;
    std::unique_lock<std::mutex> lock(held->mutex);
    if (held->entered) return 0;
    held->entered = true;
    held->changed.notify_all();
    // The wait gives up the mutex while it blocks, which is what lets AwaitEntered and Release
    // take it from the other threads.
    held->changed.wait(lock, [] { return held->release; });
    // Pushed directly because the wait returns with the mutex held again; Note would lock the same
    // mutex a second time on this thread.
    held->order.push_back("callback returned");
    return 0;
}

// Both vectors are indexed by part number: the file's raw bytes for the server, and its packets
// for durations and landing checks.
struct Parts {
    std::vector<std::string> bytes;
    std::vector<MediaPackets> packets;
};

Parts LoadParts() {
    Parts parts;
    for (const char* name : {"join-part0.mp4", "join-part1.mp4", "join-part2.mp4"}) {
        parts.bytes.push_back(ReadFileBytes(MediaPath(name)));
        parts.packets.push_back(ReadPackets(MediaPath(name)));
    }
    return parts;
}

// Hands the callback over as the host does, as a function address in a UINT64 attribute. Any
// failing step gives null, which callers must check.
ComPtr<MultipartStream> OpenWithCallback(const std::string& playlist) {
    auto stream =
        ComPtr<MultipartStream>::Attach(MultipartStream::Create(ToUtf16(playlist).c_str()));
    ComPtr<IMFAttributes> attributes;
    if (!stream || FAILED(MFCreateAttributes(attributes.GetAddressOf(), 0))) return nullptr;
    attributes->SetUINT64(PartUrlCallbackExKey, reinterpret_cast<uintptr_t>(&HoldNext));
    if (!stream->Open(attributes.Get(), false)) return nullptr;
    return stream;
}

// Collects bytes until a read fails or delivers nothing. The two endings differ in *end: a success
// code means the stream ran out, a failure code means it broke off, and the bytes gathered before
// it are still returned.
std::string ReadRest(IMFByteStream* stream, HRESULT* end) {
    std::string all, buffer(65536, '\0');
    for (;;) {
        ULONG n = 0;
        *end = stream->Read(reinterpret_cast<BYTE*>(buffer.data()), 65536, &n);
        if (FAILED(*end) || n == 0) return all;
        all.append(buffer.data(), n);
    }
}

TEST(StreamCancel, ACallThatMustHaveTheStreamCancelsTheReadInProgress) {
    Parts parts = LoadParts();
    FaultServer server;
    ASSERT_TRUE(server.Start());
    std::vector<PlaylistPartLine> lines;
    for (size_t i = 0; i < parts.bytes.size(); ++i) {
        FaultRoute route;
        route.body = parts.bytes[i];
        server.Set("/p" + std::to_string(i), route);
        lines.push_back({parts.bytes[i].size(), parts.packets[i].duration,
                         server.Url("/p" + std::to_string(i))});
    }
    TempDir dir;
    // The tag "t" is needed for the test to work: a playlist with an empty tag asks the host
    // nothing, so the read would never be held.
    const std::string playlist = dir.Write("net.plist", NetworkPlaylistText(lines, "t", 5));
    std::string whole;
    {
        // The reference read runs on this same thread, so nobody could release a held question.
        // Releasing it beforehand lets the callback return at once.
        HeldQuestion answersAtOnce;
        answersAtOnce.release = true;
        held = &answersAtOnce;
        ComPtr<MultipartStream> fresh = OpenWithCallback(playlist);
        ASSERT_TRUE(fresh);
        HRESULT end = S_OK;
        whole = ReadRest(fresh.Get(), &end);
        ASSERT_EQ(end, S_OK);
        fresh->Close();
    }
    // Part 0's duration is also the time at which part 1 starts in the joined stream.
    const double partOne = parts.packets[0].duration;
    struct Case {
        const char* name;
        std::function<HRESULT(MultipartStream*)> cancel;
        bool closes;
        bool seeks;  ///< the call re-arms the stream; else a seek to 0 does it afterwards
        bool async;  ///< the read is the read worker's
    } cases[] = {
        {"Close", [](MultipartStream* s) { return s->Close(); }, true, false, false},
        {"a byte seek", [](MultipartStream* s) { return s->SetCurrentPosition(0); }, false, true,
         false},
        {"a byte seek of a read worker's read",
         [](MultipartStream* s) { return s->SetCurrentPosition(0); }, false, true, true},
        {"a time seek",
         [partOne](MultipartStream* s) {
             // TimeSeek counts in units of 100 ns. If part 0 lasted 2 seconds, the target would be
             // (2 + 0.5) * 10000000 = 25000000, half a second into part 1.
             return s->TimeSeek(static_cast<QWORD>((partOne + 0.5) * 10000000.0));
         },
         false, true, false},
        {"StopBackgroundTransfer", [](MultipartStream* s) { return s->StopBackgroundTransfer(); },
         false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the stream, so it is destroyed after it and the callback cannot outlive
        // the object that held points to.
        HeldQuestion question;
        held = &question;
        ComPtr<MultipartStream> stream = OpenWithCallback(playlist);
        ASSERT_TRUE(stream);
        HRESULT readStatus = S_OK;
        // Starts at a value other than 0, so the later check for 0 proves that the cancelled read
        // wrote its count.
        ULONG readBytes = 1;
        std::string buffer(65536, '\0');
        std::string readSoFar;
        std::thread reader([&] {
            // Reads until the read that meets the question returns.
            for (;;) {
                if (c.async) {
                    auto callback = CompletionCallback::Make();
                    ASSERT_EQ(stream->BeginRead(reinterpret_cast<BYTE*>(buffer.data()), 65536,
                                                callback.Get(), nullptr),
                              S_OK);
                    ASSERT_TRUE(callback->Await(60000));
                    readStatus = stream->EndRead(callback->result.Get(), &readBytes);
                    EXPECT_EQ(callback->status, readStatus);
                    callback->result.Reset();  // it holds the callback
                } else {
                    readStatus =
                        stream->Read(reinterpret_cast<BYTE*>(buffer.data()), 65536, &readBytes);
                }
                // The aborted read leaves the loop before the append, so readSoFar holds just what
                // successful reads delivered.
                if (FAILED(readStatus) || readBytes == 0) break;
                readSoFar.append(buffer.data(), readBytes);
            }
            question.Note("read returned");
        });
        // From here on the reader is known to be inside the callback, so the call below meets a
        // read in progress and not an idle stream.
        question.AwaitEntered();
        HRESULT cancelled = E_UNEXPECTED;
        // Needs its own thread: the call returns after the read has ended, and the read ends after
        // the release below. Made on this thread, it would never get to that release.
        std::thread canceller([&] {
            cancelled = c.cancel(stream.Get());
            question.Note("call returned");
        });
        // The call cancels the read and waits for it, which waits for the
        // host's callback: released once the cancel stands.
        while (!stream->Engine().Cancelled()) std::this_thread::yield();
        // Released any earlier, the read could go on and return data before the cancel arrived,
        // and the E_ABORT check would depend on timing.
        question.Release();
        reader.join();
        canceller.join();
        EXPECT_EQ(cancelled, S_OK);
        EXPECT_EQ(readStatus, E_ABORT);
        EXPECT_EQ(readBytes, 0u);
        ASSERT_GE(question.order.size(), 2u);
        // Just the first entry is checked. "read returned" and "call returned" are noted by two
        // threads after the stream has let both go, so either may come second.
        EXPECT_EQ(question.order[0], "callback returned");
        UINT32 lossStatus = 0;
        EXPECT_EQ(stream->GetUINT32(ZELVORA_LOSS_STATUS, &lossStatus), MF_E_ATTRIBUTENOTFOUND);
        BOOL ended = 1;
        EXPECT_EQ(stream->IsEndOfStream(&ended), S_OK);
        EXPECT_FALSE(ended) << "a cancelled read is no end";
        if (c.closes) {
            // A closed stream answers differently from a cancelled one: success with 0 bytes, not
            // E_ABORT.
            ULONG n = 1;
            EXPECT_EQ(stream->Read(reinterpret_cast<BYTE*>(buffer.data()), 100, &n), S_OK);
            EXPECT_EQ(n, 0u);
            continue;
        }
        // Stopping the transfer leaves the stream cancelled, so a new read is refused too until
        // the byte seek re-arms it.
        if (!c.seeks) {
            ULONG n = 1;
            EXPECT_EQ(stream->Read(reinterpret_cast<BYTE*>(buffer.data()), 100, &n), E_ABORT);
            EXPECT_EQ(n, 0u);
            ASSERT_EQ(stream->SetCurrentPosition(0), S_OK);
        }
        HRESULT end = S_OK;
        std::string rest = ReadRest(stream.Get(), &end);
        EXPECT_EQ(end, S_OK);
        // The time seek is the one case that goes on from somewhere other than byte 0. The others
        // were sent back to the start, so their rest must equal the whole stream.
        if (c.seeks && !c.async && std::string(c.name) == "a time seek") {
            // What was read before, then the stream from the target on.
            SeekLanding landing{1, partOne, 0.5};
            // The bytes after a time seek do not repeat the stream's head, so they are parsed
            // behind what was read before. The landing expected is part 1, which starts at
            // partOne, 0.5 seconds in.
            EXPECT_EQ(CheckLanding(PacketsAfter(readSoFar, rest), parts.packets, landing), "");
        } else {
            EXPECT_EQ(rest.size(), whole.size());
            EXPECT_TRUE(rest == whole);
        }
        EXPECT_EQ(stream->Close(), S_OK);
    }
    // The last case's question is gone by now, so the pointer must not be left aimed at it.
    held = nullptr;
}

}  // namespace

namespace {

// Part 1's answer stalls forever (only the client's going ends it), at its
// headers or in its body, while a read waits for it.
struct NetworkStall {
    const char* where;
    int lookAheadSeconds;
    bool beforeHeaders;
    int64_t at;  ///< body offset of a body stall; -1: half the part
};

// Here no callback holds the read; it waits on a server that will never go on. The call itself has
// to end that wait, so it can run on the test's own thread with nothing to release.
TEST(StreamCancel, ACallThatMustHaveTheStreamEndsANetworkWait) {
    Parts parts = LoadParts();
    const NetworkStall stalls[] = {
        {"in a part open", 0, true, 0},
        {"in a look-ahead open", 5, true, 0},
        {"in a ring wait", 0, false, -1},
        {"inside FFmpeg's read of the part's first bytes", 0, false, 3000},
    };
    struct Call {
        const char* name;
        std::function<HRESULT(MultipartStream*)> call;
    } calls[] = {
        {"Close", [](MultipartStream* s) { return s->Close(); }},
        {"a byte seek to the start", [](MultipartStream* s) { return s->SetCurrentPosition(0); }},
        {"a time seek into part 0",
         [](MultipartStream* s) { return s->TimeSeek(static_cast<QWORD>(0.5 * 10000000.0)); }},
    };
    for (const NetworkStall& stall : stalls) {
        for (const Call& c : calls) {
            SCOPED_TRACE(std::string(stall.where) + ", " + c.name);
            // A new server for each pairing of stall and call, so neither the stalled route nor
            // the count of stalls carries over into the next.
            FaultServer server;
            ASSERT_TRUE(server.Start());
            std::vector<PlaylistPartLine> lines;
            for (size_t i = 0; i < parts.bytes.size(); ++i) {
                FaultRoute route;
                route.body = parts.bytes[i];
                const std::string path = "/p" + std::to_string(i);
                server.Set(path, route);
                lines.push_back(
                    {parts.bytes[i].size(), parts.packets[i].duration, server.Url(path)});
            }
            TempDir dir;
            const std::string playlist =
                dir.Write("net.plist", NetworkPlaylistText(lines, "", stall.lookAheadSeconds));
            std::string whole;
            std::string head;  ///< the first read: the header and the first cluster
            {
                auto fresh = ComPtr<MultipartStream>::Attach(
                    MultipartStream::Create(ToUtf16(playlist).c_str()));
                ASSERT_TRUE(fresh && fresh->Open(nullptr, false));
                // One read of up to 1048576 bytes; it may deliver fewer, so the string is cut to n
                // before the rest is appended to form the whole.
                head.resize(1 << 20);
                ULONG n = 0;
                ASSERT_EQ(fresh->Read(reinterpret_cast<BYTE*>(head.data()), 1 << 20, &n), S_OK);
                head.resize(n);
                HRESULT end = S_OK;
                whole = head + ReadRest(fresh.Get(), &end);
                ASSERT_EQ(end, S_OK);
                fresh->Close();
            }
            // Put in place after the reference read, which needed part 1 complete, and before the
            // tested stream is opened.
            FaultRoute stalled;
            stalled.body = parts.bytes[1];
            stalled.stallForever = true;
            stalled.stallBeforeHeaders = stall.beforeHeaders;
            // A body stall needs an offset: 3000 is used as it stands, while -1 becomes half the
            // body, so 100000 bytes would stall at 50000. A stall before the headers has no use
            // for one.
            if (!stall.beforeHeaders)
                stalled.stallAt =
                    stall.at >= 0 ? stall.at : static_cast<int64_t>(stalled.body.size() / 2);
            server.Set("/p1", stalled);
            auto stream =
                ComPtr<MultipartStream>::Attach(MultipartStream::Create(ToUtf16(playlist).c_str()));
            ASSERT_TRUE(stream && stream->Open(nullptr, false));
            HRESULT readStatus = S_OK;
            std::thread reader([&] {
                std::string buffer(65536, '\0');
                ULONG n = 0;
                // The status is assigned inside the condition, so after the loop it holds the
                // result of the read that ended it. It is looked at after the join.
                while (SUCCEEDED(readStatus = stream->Read(reinterpret_cast<BYTE*>(buffer.data()),
                                                           65536, &n)) &&
                       n > 0) {
                }
            });
            // The server holds part 1 now, for good.
            ASSERT_TRUE(server.AwaitStalls("/p1", 1));
            EXPECT_EQ(c.call(stream.Get()), S_OK);
            reader.join();
            EXPECT_EQ(readStatus, E_ABORT);
            UINT32 lossStatus = 0;
            EXPECT_EQ(stream->GetUINT32(ZELVORA_LOSS_STATUS, &lossStatus), MF_E_ATTRIBUTENOTFOUND);
            if (std::string(c.name) == "Close") continue;
            // The server answers again; the stream reads on from the target.
            FaultRoute served;
            // Replaces the stalled route before reading on, since the stream has to fetch part 1
            // again to reach its end.
            served.body = parts.bytes[1];
            server.Set("/p1", served);
            HRESULT end = S_OK;
            std::string rest = ReadRest(stream.Get(), &end);
            EXPECT_EQ(end, S_OK);
            // A seek to byte 0 delivers the head again, so the bytes can be compared directly.
            // After the time seek the head saved from the reference read is put in front, and the
            // landing expected is 0.5 seconds into part 0.
            if (std::string(c.name) == "a byte seek to the start") {
                EXPECT_TRUE(rest == whole);
            } else {
                // Clusters from the target on, after the stream's head.
                EXPECT_EQ(CheckLanding(PacketsAfter(head, rest), parts.packets, {0, 0.0, 0.5}), "");
            }
            EXPECT_EQ(stream->Close(), S_OK);
        }
    }
}

}  // namespace
