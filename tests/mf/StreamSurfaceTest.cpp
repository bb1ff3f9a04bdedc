// The byte stream's COM surface: identities, fixed answers, statistics,
// buffering control and the attribute store.
#include <gtest/gtest.h>

#include "Zelvora/source/PartSourceTable.h"
#include "Zelvora/mf/MultipartStream.h"
#include "platform/text/Utf.h"
#include "tests/mf/StreamFixtures.h"

namespace {

// Gives each test its own opened stream over the three join parts, with no callbacks and the
// playlist kept after opening. Closing is part of every test, because TearDown expects S_OK from
// it.
class StreamSurface : public ::testing::Test {
protected:
    void SetUp() override {
        playlist = LocalPlaylist(dir, "three.plist", ThreeParts());
        // Attach takes over the reference that Create returns without adding another, so the
        // ComPtr's release balances it.
        stream =
            ComPtr<MultipartStream>::Attach(MultipartStream::Create(ToUtf16(playlist).c_str()));
        ASSERT_TRUE(stream);
        ASSERT_TRUE(stream->Open(nullptr, false));
    }
    void TearDown() override {
        // TearDown also runs after a fatal failure in SetUp, when there may be no stream to close.
        if (stream) {
            EXPECT_EQ(stream->Close(), S_OK);
        }
    }

    // Declared before the stream so that it is destroyed after it: members go in reverse order,
    // and the directory holds the playlist the stream was opened from.
    TempDir dir;
    std::string playlist;
    ComPtr<MultipartStream> stream;
};

TEST_F(StreamSurface, AnswersEveryInterfaceWithOneIdentity) {
    struct Case {
        const IID* iid;
        bool supported;
    } cases[] = {
        {&IID_IUnknown, true},
        {&IID_IMFByteStream, true},
        {&IID_IMFByteStreamTimeSeek, true},
        {&IID_IMFByteStreamBuffering, true},
        {&IID_IMFByteStreamCacheControl, true},
        {&IID_IMFAttributes, true},
        {&IID_IMFGetService, true},
        {&IID_IPropertyStore, true},
        {&IID_IMFSchemeHandler, false},
        {&IID_IInspectable, false},
    };
    // COM requires the IUnknown pointer of an object to be the same whichever interface it is
    // asked through. This one is the reference the others are compared with.
    ComPtr<IUnknown> identity;
    ASSERT_EQ(
        stream->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(identity.GetAddressOf())),
        S_OK);
    for (const Case& c : cases) {
        // Starts as a non-null dummy, so the null check below proves that a refused query clears
        // the output rather than leaving it untouched.
        void* raw = reinterpret_cast<void*>(1);
        HRESULT hr = stream->QueryInterface(*c.iid, &raw);
        if (!c.supported) {
            EXPECT_EQ(hr, E_NOINTERFACE);
            EXPECT_EQ(raw, nullptr);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        // QueryInterface has already added a reference, so it is attached, not copied. The cast
        // from void* holds because every COM interface begins with the IUnknown methods.
        auto face = ComPtr<IUnknown>::Attach(static_cast<IUnknown*>(raw));
        ComPtr<IUnknown> back;
        ASSERT_EQ(face->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(back.GetAddressOf())),
                  S_OK);
        EXPECT_EQ(back.Get(), identity.Get());
    }
    EXPECT_EQ(stream->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(StreamSurface, FixedAnswers) {
    DWORD caps = 0;
    EXPECT_EQ(stream->GetCapabilities(&caps), S_OK);
    // 0xD is 1 + 4 + 8: readable, seekable and remote. The writable bit, 2, is clear, in line with
    // the E_NOTIMPL answers of the write calls below.
    EXPECT_EQ(caps, 0xDu);
    EXPECT_EQ(stream->GetCapabilities(nullptr), E_POINTER);
    EXPECT_EQ(stream->SetLength(5), E_NOTIMPL);
    EXPECT_EQ(stream->Write(nullptr, 0, nullptr), E_NOTIMPL);
    EXPECT_EQ(stream->BeginWrite(nullptr, 0, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(stream->EndWrite(nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(stream->Flush(), S_OK);
    // Repositioning by time is offered; its result query is not.
    BOOL supported = 0;
    EXPECT_EQ(stream->IsTimeSeekSupported(&supported), S_OK);
    EXPECT_EQ(supported, 1);
    EXPECT_EQ(stream->IsTimeSeekSupported(nullptr), E_POINTER);
    QWORD start = 0, stop = 0, duration = 0;
    EXPECT_EQ(stream->GetTimeSeekResult(&start, &stop, &duration), E_NOTIMPL);
    // A read with nothing to fill leaves the count alone.
    ULONG n = 77;
    EXPECT_EQ(stream->Read(nullptr, 10, &n), S_OK);
    EXPECT_EQ(n, 77u);
    BYTE b = 0;
    EXPECT_EQ(stream->Read(&b, 0, &n), S_OK);
    EXPECT_EQ(n, 77u);
}

TEST_F(StreamSurface, PublishesItsAttributesOnTheForwardedStore) {
    WCHAR text[300] = {};
    UINT32 length = 0;
    ASSERT_EQ(stream->GetString(MF_BYTESTREAM_CONTENT_TYPE, text, 300, &length), S_OK);
    EXPECT_EQ(ToUtf8(text), "video/x-matroska");
    ASSERT_EQ(stream->GetString(MF_BYTESTREAM_ORIGIN_NAME, text, 300, &length), S_OK);
    EXPECT_EQ(ToUtf8(text), playlist);
    UINT64 duration = 0;
    EXPECT_EQ(stream->GetUINT64(MF_BYTESTREAM_DURATION, &duration), S_OK);
    uint64_t durations = 0;
    for (const std::string& p : ThreeParts()) durations += ProbedDuration(p);
    // Both sides are in 100 ns units, so the tolerance of 300 is 30 microseconds. It absorbs the
    // rounding of three separately probed durations, which ffprobe prints to the microsecond.
    EXPECT_NEAR(static_cast<double>(duration), static_cast<double>(durations), 300.0);
    UINT32 marker = 0;
    EXPECT_EQ(stream->GetUINT32(MF_BYTESTREAM_TRANSCODED, &marker), MF_E_ATTRIBUTENOTFOUND);
    // The store is the stream's own: what is set through it is read back.
    const GUID key = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
    ASSERT_EQ(stream->SetUINT32(key, 42), S_OK);
    UINT32 count = 0;
    ASSERT_EQ(stream->GetCount(&count), S_OK);
    // Content type, origin name, duration, the seam report and the key set here.
    EXPECT_EQ(count, 5u);
}

TEST_F(StreamSurface, StatisticsThroughTheServiceAndThePropertyStore) {
    ComPtr<IPropertyStore> store;
    ASSERT_EQ(stream->GetService(MFNETSOURCE_STATISTICS_SERVICE, IID_IPropertyStore,
                                 reinterpret_cast<void**>(store.GetAddressOf())),
              S_OK);
    // The interface is one the stream does offer; only the service identifier is wrong, so the
    // refusal must come from that.
    void* other = nullptr;
    EXPECT_EQ(stream->GetService(MF_BYTESTREAM_DURATION, IID_IPropertyStore, &other),
              MF_E_UNSUPPORTED_SERVICE);

    DWORD count = 0;
    ASSERT_EQ(store->GetCount(&count), S_OK);
    ASSERT_EQ(count, 5u);
    QWORD length = 0;
    ASSERT_EQ(stream->GetLength(&length), S_OK);
    // The rows stand in the order GetAt must return the keys, since row i is compared with index
    // i. The count assertion above keeps i inside this table.
    struct Case {
        DWORD pid;
        VARTYPE vt;
        int64_t value;
    } expected[] = {{9, VT_UI8, static_cast<int64_t>(length)},
                    {10, VT_I4, 3},
                    {11, VT_I4, 1},
                    {12, VT_I4, 0},
                    {28, VT_I4, 100}};
    for (DWORD i = 0; i < count; ++i) {
        PROPERTYKEY key{};
        ASSERT_EQ(store->GetAt(i, &key), S_OK);
        EXPECT_TRUE(key.fmtid == MFNETSOURCE_STATISTICS);
        EXPECT_EQ(key.pid, expected[i].pid);
        PROPVARIANT value;
        PropVariantInit(&value);
        ASSERT_EQ(store->GetValue(key, &value), S_OK);
        EXPECT_EQ(value.vt, expected[i].vt);
        // The type tag decides which union member is valid: the 64-bit one for VT_UI8, the 32-bit
        // one for VT_I4. Both are widened to int64_t for one comparison.
        EXPECT_EQ(value.vt == VT_UI8 ? static_cast<int64_t>(value.uhVal.QuadPart) : value.lVal,
                  expected[i].value);
        PropVariantClear(&value);
    }
    PROPERTYKEY key{};
    // With five keys the valid indexes are 0 to 4, so 5 is the first one out of range.
    EXPECT_EQ(store->GetAt(5, &key), E_INVALIDARG);
    PROPVARIANT value;
    PropVariantInit(&value);
    // Both halves of a key must match: first a known format with an unlisted id, then a listed id
    // under a foreign format.
    EXPECT_EQ(store->GetValue({MFNETSOURCE_STATISTICS, 13}, &value), MF_E_NOT_FOUND);
    EXPECT_EQ(store->GetValue({MF_BYTESTREAM_DURATION, 9}, &value), MF_E_NOT_FOUND);
    EXPECT_EQ(store->SetValue({MFNETSOURCE_STATISTICS, 9}, value), E_NOTIMPL);
    EXPECT_EQ(store->Commit(), E_NOTIMPL);
}

TEST_F(StreamSurface, StoppingTheTransferPausesEveryPartUntilTheNextRead) {
    std::string buffer(65536, '\0');
    ULONG n = 0;
    // Past the head, so that the next read reaches the engine.
    do {
        ASSERT_EQ(stream->Read(reinterpret_cast<BYTE*>(buffer.data()), 65536, &n), S_OK);
    } while (stream->Position() <= stream->HeadSize());

    struct Case {
        const char* how;
        std::function<HRESULT()> stop;
    } cases[] = {
        {"StopBackgroundTransfer", [&] { return stream->StopBackgroundTransfer(); }},
        {"EnableBuffering(FALSE)", [&] { return stream->EnableBuffering(0); }},
        {"StopBuffering", [&] { return stream->StopBuffering(); }},
    };
    // The cases share one stream and depend on the read at the end of each round: it opens the
    // current part again, so the next way of stopping has something to pause.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_EQ(c.stop(), S_OK);
        const JoinEngine& engine = stream->Engine();
        // Checked before any further read, because reading resumes the transfer. All three parts
        // must be paused, not just the current one.
        for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(engine.PartStateOf(i), PartState::Paused) << i;
        ASSERT_EQ(stream->Read(reinterpret_cast<BYTE*>(buffer.data()), 4096, &n), S_OK);
        EXPECT_GT(n, 0u);
        // Only the part being read has to be open again; nothing is asserted about the other two.
        EXPECT_EQ(engine.PartStateOf(engine.CurrentPart()), PartState::Opened);
    }
    EXPECT_EQ(stream->EnableBuffering(1), S_OK);
    EXPECT_EQ(stream->SetBufferingParams(nullptr), S_OK);
}

}  // namespace

namespace {

// Records in the seam report JSON ("part" keys), -1 when it cannot be read.
int SeamRecordsIn(MultipartStream* stream) {
    // The store allocates this string for the caller, so it is freed as soon as the UTF-8 copy
    // exists. The early return comes only when the call failed.
    WCHAR* text = nullptr;
    UINT32 length = 0;
    if (FAILED(stream->GetAllocatedString(SeamReportKey, &text, &length))) return -1;
    std::string json = ToUtf8(text);
    CoTaskMemFree(text);
    int count = 0;
    // Each search starts one character after the last hit, so every occurrence of the key is
    // counted once. A readable report without records gives 0, distinct from the -1 for failure.
    for (size_t at = json.find("\"part\":"); at != std::string::npos;
         at = json.find("\"part\":", at + 1))
        ++count;
    return count;
}

}  // namespace

// The report is brought up to date when it is read, not kept current on
// every part: it must still follow the stream part by part, through every
// way of reading the store.
TEST_F(StreamSurface, SeamReportFollowsTheStreamWhenRead) {
    EXPECT_EQ(SeamRecordsIn(stream.Get()), 1);  // part 0 is being read
    std::vector<int> seen;
    std::vector<BYTE> buffer(16 * 1024);
    ULONG got = 0;
    // The report is also read after the final, empty read, so a change in the number of records at
    // the end of the stream would show up too.
    do {
        ASSERT_EQ(stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &got), S_OK);
        int records = SeamRecordsIn(stream.Get());
        // Keeps only changes: counts of 1, 1, 2, 2, 3 become {1, 2, 3}. A skipped part would leave
        // {1, 3}, and a falling count would add an entry, so the comparison below catches both.
        if (seen.empty() || seen.back() != records) seen.push_back(records);
    } while (got > 0);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3})) << "records seen while reading";

    // By index, as a host copying every item sees it: the same text.
    UINT32 count = 0;
    ASSERT_EQ(stream->GetCount(&count), S_OK);
    bool found = false;
    for (UINT32 i = 0; i < count; ++i) {
        GUID key{};
        PROPVARIANT value;
        // Each item gets a fresh PROPVARIANT and is cleared at the end of its round, because a
        // string value owns memory.
        PropVariantInit(&value);
        ASSERT_EQ(stream->GetItemByIndex(i, &key, &value), S_OK);
        if (key == SeamReportKey) {
            found = true;
            ASSERT_EQ(value.vt, VT_LPWSTR);
            WCHAR* text = nullptr;
            UINT32 length = 0;
            // Fetched by key as well, so that the two ways of reading the store can be compared at
            // the same stream position.
            ASSERT_EQ(stream->GetAllocatedString(SeamReportKey, &text, &length), S_OK);
            EXPECT_EQ(ToUtf8(value.pwszVal), ToUtf8(text));
            CoTaskMemFree(text);
        }
        PropVariantClear(&value);
    }
    // Without this the loop would pass even if enumeration left the report out.
    EXPECT_TRUE(found);
}
