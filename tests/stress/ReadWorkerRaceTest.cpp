// The read worker against seeks that cancel pending I/O, from two host
// threads at once: a BeginRead that meets a worker on its way out (it saw
// the stop and has not yet let go of its thread) is still served, and one
// the seek meets in progress completes as cancelled (E_ABORT). The host
// keeps one read outstanding at a time, as the byte-stream contract asks.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/com/ComPtr.h"
#include "tests/support/TempDir.h"
#include "tools/common/CompletionCallback.h"
#include "tools/common/HostText.h"
#include "tools/common/ZelvoraLibrary.h"
#include "zelvora/Zelvora.h"

namespace {

// Far above what one read from the head takes; reaching it means the
// completion was lost, never that the stream was slow.
constexpr uint32_t kLostMs = 30000;
constexpr int kRounds = 2000;

TEST(ReadWorkerRace, EveryAcceptedReadCompletesWhileCancellingSeeksEndTheWorker) {
    TempDir dir;
    std::string text = "LOCAL\n";
    for (const char* part : {"join-part0.mp4", "join-part1.mp4"}) text += MediaPath(part) + "\n";
    const std::string playlist = dir.Write("two.plist", text);
    ZelvoraLibrary library(TEST_LIB_DIR "/libzelvora.so");
    ASSERT_TRUE(library.Loaded()) << library.Error();
    {
        ComPtr<IMFSchemeHandler> handler;
        ASSERT_EQ(library.ActivateHandler(&handler), S_OK);
        OpenOutcome open = OpenUrl(handler.Get(), u"plist://" + Utf8ToWide(playlist), kLostMs);
        ASSERT_TRUE(open.stream);
        ComPtr<IMFByteStream> stream = open.stream;

        std::atomic<bool> done{false};
        std::thread seeker([&] {
            while (!done.load()) {
                QWORD position = 0;
                stream->Seek(msoBegin, 0, MFBYTESTREAM_SEEK_FLAG_CANCEL_PENDING_IO, &position);
            }
        });
        std::string buffer(16, '\0');
        auto callback = CompletionCallback::Make();
        int lost = 0;
        for (int round = 0; round < kRounds && lost == 0; ++round) {
            ASSERT_EQ(stream->BeginRead(reinterpret_cast<BYTE*>(buffer.data()), 16, callback.Get(), nullptr),
                      S_OK);
            if (!callback->Await(kLostMs)) {
                ADD_FAILURE() << "round " << round << ": an accepted read never completed";
                ++lost;
                break;
            }
            ULONG n = 0;
            const HRESULT status = stream->EndRead(callback->result.Get(), &n);
            EXPECT_TRUE(status == S_OK || (status == E_ABORT && n == 0)) << status;
            callback->result.Reset();
        }
        done.store(true);
        seeker.join();
        EXPECT_EQ(stream->Close(), S_OK);
    }
}

}  // namespace
