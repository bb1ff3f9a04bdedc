// A stream that loses data says so: every good byte first, then a failing
// read (Read and BeginRead/EndRead alike), with the loss readable as the
// stream's attributes; a complete playlist still ends cleanly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Zelvora/mf/MultipartStream.h"
#include "platform/text/Utf.h"
#include "tests/mf/StreamFixtures.h"
#include "tools/common/CompletionCallback.h"
#include "zelvora/PartLoss.h"

namespace {

constexpr ULONG kChunk = 65536;
constexpr uint32_t kAwaitMs = 30000;  // safety net only; never asserted on as a time

ComPtr<MultipartStream> OpenStream(const std::string& playlist) {
    auto stream = ComPtr<MultipartStream>::Attach(MultipartStream::Create(ToUtf16(playlist).c_str()));
    if (stream && !stream->Open(nullptr, false)) stream.Reset();
    return stream;
}

// Everything a reader gets: the bytes, then the status of the read that
// found nothing more.
struct Outcome {
    std::string bytes;
    HRESULT end = E_UNEXPECTED;
};

Outcome ReadWithRead(IMFByteStream* stream) {
    Outcome out;
    std::string buffer(kChunk, '\0');
    for (;;) {
        ULONG n = 7;
        HRESULT hr = stream->Read(reinterpret_cast<BYTE*>(buffer.data()), kChunk, &n);
        if (FAILED(hr)) {
            EXPECT_EQ(n, 0u) << "a failing read delivers nothing";
        }
        if (FAILED(hr) || n == 0) {
            out.end = hr;
            return out;
        }
        out.bytes.append(buffer.data(), n);
    }
}

Outcome ReadWithBeginRead(IMFByteStream* stream) {
    Outcome out;
    std::string buffer(kChunk, '\0');
    auto callback = CompletionCallback::Make();
    for (;;) {
        HRESULT hr = stream->BeginRead(reinterpret_cast<BYTE*>(buffer.data()), kChunk,
                                       callback.Get(), nullptr);
        if (FAILED(hr)) {
            ADD_FAILURE() << "BeginRead " << std::hex << hr;
            return out;
        }
        if (!callback->Await(kAwaitMs)) {
            ADD_FAILURE() << "no completion";
            return out;
        }
        ComPtr<IMFAsyncResult> result = std::move(callback->result);
        ULONG n = 7;
        hr = stream->EndRead(result.Get(), &n);
        // The completion carries the same status as EndRead.
        EXPECT_EQ(callback->status, hr);
        if (FAILED(hr)) {
            EXPECT_EQ(n, 0u) << "a failing read delivers nothing";
        }
        if (FAILED(hr) || n == 0) {
            out.end = hr;
            return out;
        }
        out.bytes.append(buffer.data(), n);
    }
}

std::string StringAttribute(IMFAttributes* attributes, REFGUID key) {
    WCHAR text[4096] = {};
    UINT32 length = 0;
    if (FAILED(attributes->GetString(key, text, 4096, &length))) return "(none)";
    return ToUtf8(text);
}

struct LossAttributes {
    HRESULT status = S_OK;
    std::string reason;
    UINT32 index = 0, count = 0;
    std::string location;
    UINT64 reached = 0, size = 0;
    bool hasIndex = false;
};

LossAttributes ReadLossAttributes(IMFAttributes* attributes) {
    LossAttributes a;
    UINT32 status = 0;
    if (FAILED(attributes->GetUINT32(ZELVORA_LOSS_STATUS, &status))) return a;
    a.status = static_cast<HRESULT>(status);
    a.reason = StringAttribute(attributes, ZELVORA_LOSS_REASON);
    a.hasIndex = SUCCEEDED(attributes->GetUINT32(ZELVORA_LOSS_PART_INDEX, &a.index));
    attributes->GetUINT32(ZELVORA_LOSS_PART_COUNT, &a.count);
    a.location = StringAttribute(attributes, ZELVORA_LOSS_LOCATION);
    attributes->GetUINT64(ZELVORA_LOSS_BYTES_REACHED, &a.reached);
    attributes->GetUINT64(ZELVORA_LOSS_PART_SIZE, &a.size);
    return a;
}

TEST(LossReport, EveryGoodByteThenTheFailureWithItsRecord) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* secondPart;
        std::vector<std::string> kept;  // the parts whose packets all reach the reader
        HRESULT status;
        const char* reason;
        int cutAudio;  // audio packets the end of the part's data cuts short: never written
    } cases[] = {
        // The stream ends at the refused part.
        {"another codec", "join-hevc.mp4", {"join-part0.flv"}, MF_E_INVALIDMEDIATYPE,
         "unsupported video codec hevc", 0},
        // The stream goes on; its end is that failure.
        {"cut short", "join-truncated.flv",
         {"join-part0.flv", "join-truncated.flv", "join-part2.flv"}, ZELVORA_E_ENDED_EARLY,
         "the part's data is cut short inside a packet", 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> files = {MediaPath("join-part0.flv"), MediaPath(c.secondPart),
                                          MediaPath("join-part2.flv")};
        std::string playlist = LocalPlaylist(dir, "loss.plist", files);
        for (bool async : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (async ? ", BeginRead" : ", Read"));
            ComPtr<MultipartStream> stream = OpenStream(playlist);
            ASSERT_TRUE(stream);
            UINT32 status = 0;
            EXPECT_EQ(stream->GetUINT32(ZELVORA_LOSS_STATUS, &status), MF_E_ATTRIBUTENOTFOUND);
            Outcome out = async ? ReadWithBeginRead(stream.Get()) : ReadWithRead(stream.Get());
            EXPECT_EQ(out.end, c.status) << std::hex << out.end;

            // Every packet of the parts before the loss (and after it, when
            // the stream went on) came first.
            PacketCounts expected{0, 0};
            for (const std::string& f : c.kept) {
                PacketCounts part = CountPackets(MediaPath(f));
                expected.video += part.video;
                expected.audio += part.audio;
            }
            PacketCounts got = CountPackets(dir.Write("out.mkv", out.bytes));
            EXPECT_EQ(got.video, expected.video);
            EXPECT_EQ(got.audio, expected.audio - c.cutAudio);

            LossAttributes loss = ReadLossAttributes(stream.Get());
            EXPECT_EQ(loss.status, c.status);
            EXPECT_EQ(loss.reason.rfind(c.reason, 0), 0u) << loss.reason;
            EXPECT_TRUE(loss.hasIndex);
            EXPECT_EQ(loss.index, 1u);
            EXPECT_EQ(loss.count, 3u);
            EXPECT_EQ(loss.location, files[1]);
            EXPECT_EQ(loss.size, ReadFileBytes(files[1]).size());
            EXPECT_GT(loss.reached, 0u);
            EXPECT_LE(loss.reached, loss.size);

            // Nothing more comes, and every later read says why.
            BOOL ended = 0;
            EXPECT_EQ(stream->IsEndOfStream(&ended), S_OK);
            EXPECT_TRUE(ended);
            EXPECT_EQ(ReadWithRead(stream.Get()).end, c.status);

            // A restart from the beginning judges the stream anew: the
            // record is gone until the part fails again.
            ASSERT_EQ(stream->Seek(msoBegin, 0, 0, nullptr), S_OK);
            EXPECT_EQ(stream->GetUINT32(ZELVORA_LOSS_STATUS, &status), MF_E_ATTRIBUTENOTFOUND);
            Outcome again = ReadWithRead(stream.Get());
            EXPECT_EQ(again.end, c.status);
            EXPECT_TRUE(again.bytes == out.bytes);
            EXPECT_EQ(stream->Close(), S_OK);
        }
    }
}

TEST(LossReport, ACompletePlaylistEndsCleanly) {
    TempDir dir;
    std::string playlist = LocalPlaylist(dir, "three.plist", ThreeParts());
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "BeginRead" : "Read");
        ComPtr<MultipartStream> stream = OpenStream(playlist);
        ASSERT_TRUE(stream);
        Outcome out = async ? ReadWithBeginRead(stream.Get()) : ReadWithRead(stream.Get());
        EXPECT_EQ(out.end, S_OK);
        EXPECT_FALSE(out.bytes.empty());
        UINT32 status = 0;
        EXPECT_EQ(stream->GetUINT32(ZELVORA_LOSS_STATUS, &status), MF_E_ATTRIBUTENOTFOUND);
        EXPECT_EQ(stream->Close(), S_OK);
    }
}

}  // namespace
