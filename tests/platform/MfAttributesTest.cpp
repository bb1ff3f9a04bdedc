/*
 * Tests the Media Foundation attribute store, a map from GUID keys to typed values, through its
 * COM interface. Each test makes its own stores, fills them with the typed setters and reads them
 * back by key, by index or as a whole. Return codes are checked as closely as values, because
 * callers tell a missing key, a wrong type and a short buffer apart by them. Reference counting is
 * observed through a stack object that is handed to the store as an IUnknown.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/mf/AttributeStore.h"

namespace {

constexpr GUID KeyA = {0x11111111, 0, 0, {1, 0, 0, 0, 0, 0, 0, 0}};
constexpr GUID KeyB = {0x22222222, 0, 0, {2, 0, 0, 0, 0, 0, 0, 0}};
constexpr GUID KeyC = {0x33333333, 0, 0, {3, 0, 0, 0, 0, 0, 0, 0}};
constexpr GUID ValueGuid = {0xDEADBEEF, 0x1234, 0x5678, {9, 8, 7, 6, 5, 4, 3, 2}};

// The check is an EXPECT because gtest's ASSERT macros return without a value and so cannot be
// used in a function that returns one.
ComPtr<IMFAttributes> NewStore() {
    ComPtr<IMFAttributes> a;
    EXPECT_EQ(MFCreateAttributes(a.GetAddressOf(), 4), S_OK);
    return a;
}

// An IUnknown that counts its references, to check what the store holds.
class Probe final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        // The comma expression clears the caller's pointer before the error is returned, as COM
        // requires of a failed query.
        if (riid != IID_IUnknown) return *out = nullptr, E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ref_.Add(); }
    ULONG Release() override { return ref_.Release(); }  // lives on the stack
    ULONG Count() const { return ref_.Value(); }

private:
    // The tests rely on this starting at one for their own reference, so a count of 1 means that
    // no store holds the probe any more.
    RefCount ref_;
};

// Every typed setter stores its type; every other typed getter refuses it.
TEST(MfAttributes, TypedItemsRoundTripAndRefuseOtherTypes) {
    auto a = NewStore();
    const UINT8 blob[] = {1, 2, 3, 4, 5};
    Probe probe;
    struct Case {
        MF_ATTRIBUTE_TYPE type;
        // Lambdas without captures convert to plain function pointers, so the probe and the blob
        // are passed in as arguments, and each case ignores those it does not need.
        HRESULT (*set)(IMFAttributes*, Probe*, const UINT8*);
    };
    const Case cases[] = {
        {MF_ATTRIBUTE_UINT32,
         [](IMFAttributes* s, Probe*, const UINT8*) { return s->SetUINT32(KeyA, 0xFFFFFFFE); }},
        {MF_ATTRIBUTE_UINT64,
         [](IMFAttributes* s, Probe*, const UINT8*) { return s->SetUINT64(KeyA, 1ull << 40); }},
        {MF_ATTRIBUTE_DOUBLE,
         [](IMFAttributes* s, Probe*, const UINT8*) { return s->SetDouble(KeyA, 2.5); }},
        {MF_ATTRIBUTE_GUID,
         [](IMFAttributes* s, Probe*, const UINT8*) { return s->SetGUID(KeyA, ValueGuid); }},
        {MF_ATTRIBUTE_STRING,
         [](IMFAttributes* s, Probe*, const UINT8*) { return s->SetString(KeyA, u"héllo"); }},
        {MF_ATTRIBUTE_BLOB,
         [](IMFAttributes* s, Probe*, const UINT8* b) { return s->SetBlob(KeyA, b, 5); }},
        {MF_ATTRIBUTE_IUNKNOWN,
         [](IMFAttributes* s, Probe* p, const UINT8*) { return s->SetUnknown(KeyA, p); }},
    };
    // All cases write to KeyA in the same store, so each pass also replaces a value of the
    // previous type.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(c.set(a.Get(), &probe, blob), S_OK);
        MF_ATTRIBUTE_TYPE type{};
        ASSERT_EQ(a->GetItemType(KeyA, &type), S_OK);
        EXPECT_EQ(type, c.type);
        UINT32 u32 = 0;
        UINT64 u64 = 0;
        double d = 0;
        GUID g{};
        UINT32 n = 0;
        // Exactly one getter may succeed in a pass. In the UINT64 case GetUINT64 must return S_OK
        // and the other six MF_E_INVALIDTYPE.
        auto expect = [&](MF_ATTRIBUTE_TYPE t, HRESULT hr) {
            EXPECT_EQ(hr, c.type == t ? S_OK : MF_E_INVALIDTYPE);
        };
        expect(MF_ATTRIBUTE_UINT32, a->GetUINT32(KeyA, &u32));
        expect(MF_ATTRIBUTE_UINT64, a->GetUINT64(KeyA, &u64));
        expect(MF_ATTRIBUTE_DOUBLE, a->GetDouble(KeyA, &d));
        expect(MF_ATTRIBUTE_GUID, a->GetGUID(KeyA, &g));
        expect(MF_ATTRIBUTE_STRING, a->GetStringLength(KeyA, &n));
        expect(MF_ATTRIBUTE_BLOB, a->GetBlobSize(KeyA, &n));
        // Declared inside the loop so that the reference GetUnknown hands out is released at the
        // end of the pass; otherwise the count after the loop would be too high.
        ComPtr<IUnknown> unk;
        expect(MF_ATTRIBUTE_IUNKNOWN,
               a->GetUnknown(KeyA, IID_IUnknown, reinterpret_cast<void**>(unk.GetAddressOf())));
        switch (c.type) {
            case MF_ATTRIBUTE_UINT32:
                EXPECT_EQ(u32, 0xFFFFFFFEu);
                break;
            case MF_ATTRIBUTE_UINT64:
                EXPECT_EQ(u64, 1ull << 40);
                break;
            case MF_ATTRIBUTE_DOUBLE:
                EXPECT_EQ(d, 2.5);
                break;
            case MF_ATTRIBUTE_GUID:
                EXPECT_TRUE(g == ValueGuid);
                break;
            case MF_ATTRIBUTE_STRING:
                // Five UTF-16 units, without the terminator. The string and blob getters share n,
                // so this also needs the refused GetBlobSize to leave n untouched.
                EXPECT_EQ(n, 5u);
                break;
            case MF_ATTRIBUTE_BLOB:
                EXPECT_EQ(n, 5u);
                break;
            case MF_ATTRIBUTE_IUNKNOWN:
                EXPECT_EQ(unk.Get(), &probe);
                break;
        }
    }
    // Overwriting with another type dropped the IUnknown reference.
    ASSERT_EQ(a->SetUINT32(KeyA, 1), S_OK);
    EXPECT_EQ(probe.Count(), 1u);

    UINT32 v = 0;
    EXPECT_EQ(a->GetUINT32(KeyB, &v), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(a->GetUINT32(KeyA, nullptr), E_POINTER);
    // A null value pointer turns GetItem into a test for presence: S_OK if the key exists,
    // MF_E_ATTRIBUTENOTFOUND if not.
    EXPECT_EQ(a->GetItem(KeyA, nullptr), S_OK);
    EXPECT_EQ(a->GetItem(KeyB, nullptr), MF_E_ATTRIBUTENOTFOUND);
}

TEST(MfAttributes, StringsAndBlobsHonourCallerBuffers) {
    auto a = NewStore();
    ASSERT_EQ(a->SetString(KeyA, u"abc"), S_OK);
    WCHAR buf[4] = {};
    UINT32 len = 0;
    // The buffer size counts the terminator but the reported length does not: "abc" needs room for
    // 4 and reports 3.
    EXPECT_EQ(a->GetString(KeyA, buf, 3, &len),
              E_NOT_SUFFICIENT_BUFFER);  // no room for the terminator
    ASSERT_EQ(a->GetString(KeyA, buf, 4, &len), S_OK);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(len, 3u);
    LPWSTR copy = nullptr;
    ASSERT_EQ(a->GetAllocatedString(KeyA, &copy, &len), S_OK);
    EXPECT_EQ(std::u16string(copy), u"abc");
    // The allocated copy belongs to the caller, who must free it with the COM task allocator.
    CoTaskMemFree(copy);
    EXPECT_EQ(a->SetString(KeyB, nullptr), E_POINTER);

    const UINT8 bytes[] = {9, 8, 7};
    ASSERT_EQ(a->SetBlob(KeyB, bytes, 3), S_OK);
    UINT8 out[3] = {};
    UINT32 size = 0;
    EXPECT_EQ(a->GetBlob(KeyB, out, 2, &size), E_NOT_SUFFICIENT_BUFFER);
    // The real size is reported even when the buffer is too small, so a caller can allocate 3
    // bytes and try again.
    EXPECT_EQ(size, 3u);
    ASSERT_EQ(a->GetBlob(KeyB, out, 3, &size), S_OK);
    EXPECT_EQ(std::vector<UINT8>(out, out + 3), std::vector<UINT8>(bytes, bytes + 3));
    UINT8* alloc = nullptr;
    ASSERT_EQ(a->GetAllocatedBlob(KeyB, &alloc, &size), S_OK);
    EXPECT_EQ(std::vector<UINT8>(alloc, alloc + size), std::vector<UINT8>(bytes, bytes + 3));
    CoTaskMemFree(alloc);
    // An empty blob is a present item of size 0 with a usable allocated copy.
    ASSERT_EQ(a->SetBlob(KeyC, nullptr, 0), S_OK);
    ASSERT_EQ(a->GetAllocatedBlob(KeyC, &alloc, &size), S_OK);
    EXPECT_NE(alloc, nullptr);
    EXPECT_EQ(size, 0u);
    CoTaskMemFree(alloc);
}

TEST(MfAttributes, IndexFollowsInsertionOrderAndDeleteKeepsTheRest) {
    auto a = NewStore();
    a->SetUINT32(KeyA, 1);
    a->SetUINT32(KeyB, 2);
    a->SetUINT32(KeyC, 3);
    a->SetUINT64(KeyA, 10);  // overwrite keeps the position
    GUID key{};
    PROPVARIANT v;
    PropVariantInit(&v);
    ASSERT_EQ(a->GetItemByIndex(0, &key, &v), S_OK);
    EXPECT_TRUE(key == KeyA);
    EXPECT_EQ(v.vt, VT_UI8);
    EXPECT_EQ(v.uhVal.QuadPart, 10u);
    PropVariantClear(&v);
    // Three items are stored, so the valid indexes are 0 to 2. The overwrite of KeyA did not add a
    // fourth.
    EXPECT_EQ(a->GetItemByIndex(3, &key, nullptr), E_INVALIDARG);
    ASSERT_EQ(a->DeleteItem(KeyB), S_OK);
    // Deleting a key that is already gone counts as success.
    EXPECT_EQ(a->DeleteItem(KeyB), S_OK);
    UINT32 count = 0;
    ASSERT_EQ(a->GetCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    // With KeyB removed, KeyC moves down from index 2 to index 1, so indexes do not stay valid
    // across a delete.
    ASSERT_EQ(a->GetItemByIndex(1, &key, nullptr), S_OK);
    EXPECT_TRUE(key == KeyC);
    // SetItem takes the attribute types only.
    PROPVARIANT bad;
    PropVariantInit(&bad);
    bad.vt = VT_I4;
    EXPECT_EQ(a->SetItem(KeyA, bad), MF_E_INVALIDTYPE);
    ASSERT_EQ(a->DeleteAllItems(), S_OK);
    ASSERT_EQ(a->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

TEST(MfAttributes, CopyAllItemsReplacesTheDestinationWithDeepCopies) {
    auto src = NewStore();
    auto dst = NewStore();
    Probe probe;
    src->SetString(KeyA, u"text");
    src->SetUnknown(KeyB, &probe);
    dst->SetUINT32(KeyC, 7);
    ASSERT_EQ(src->CopyAllItems(dst.Get()), S_OK);
    UINT32 count = 0;
    dst->GetCount(&count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(dst->GetItem(KeyC, nullptr), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(probe.Count(), 3u);  // ours + src + dst
    // Changing the source after the copy shows whether the destination has a string of its own.
    src->SetString(KeyA, u"changed");
    WCHAR buf[16];
    ASSERT_EQ(dst->GetString(KeyA, buf, 16, nullptr), S_OK);
    EXPECT_EQ(std::u16string(buf), u"text");
    // Releasing the last pointer to each store destroys it, and each must then give up its
    // reference to the probe: 3 falls back to 1.
    src = nullptr;
    dst = nullptr;
    EXPECT_EQ(probe.Count(), 1u);
    EXPECT_EQ(NewStore()->CopyAllItems(nullptr), E_POINTER);
}

TEST(MfAttributes, CompareFollowsTheMatchType) {
    auto ours = NewStore();
    auto theirs = NewStore();
    ours->SetUINT32(KeyA, 1);
    ours->SetUINT32(KeyB, 2);
    theirs->SetUINT32(KeyA, 1);
    theirs->SetUINT32(KeyB, 2);
    theirs->SetUINT32(KeyC, 3);
    struct Case {
        MF_ATTRIBUTES_MATCH_TYPE type;
        BOOL subset;       // ours = {A,B}, theirs = {A,B,C}
        BOOL conflicting;  // ours = {A,B:99}, theirs = {A,B,C}
    };
    // In the first round A and B agree and only theirs has C. Matching our items, the intersection
    // or the smaller store looks at A and B alone and succeeds; matching their items or all items
    // meets the unmatched C and fails. Once B is 99 in ours, each mode includes a differing B, so
    // the last column is all 0.
    const Case cases[] = {
        {MF_ATTRIBUTES_MATCH_OUR_ITEMS, 1, 0}, {MF_ATTRIBUTES_MATCH_THEIR_ITEMS, 0, 0},
        {MF_ATTRIBUTES_MATCH_ALL_ITEMS, 0, 0}, {MF_ATTRIBUTES_MATCH_INTERSECTION, 1, 0},
        {MF_ATTRIBUTES_MATCH_SMALLER, 1, 0},
    };
    for (const Case& c : cases) {
        // Starts as neither TRUE nor FALSE, so a Compare that returned S_OK without writing a
        // result would fail the check.
        BOOL r = -1;
        ASSERT_EQ(ours->Compare(theirs.Get(), c.type, &r), S_OK);
        EXPECT_EQ(r, c.subset) << c.type;
    }
    ours->SetUINT32(KeyB, 99);
    for (const Case& c : cases) {
        BOOL r = -1;
        ASSERT_EQ(ours->Compare(theirs.Get(), c.type, &r), S_OK);
        EXPECT_EQ(r, c.conflicting) << c.type;
    }
    ours->SetUINT32(KeyB, 2);
    ours->SetUINT32(KeyC, 3);
    BOOL r = 0;
    ASSERT_EQ(ours->Compare(theirs.Get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &r), S_OK);
    EXPECT_TRUE(r);
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = 3;
    ASSERT_EQ(ours->CompareItem(KeyC, v, &r), S_OK);
    EXPECT_TRUE(r);
    v.vt = VT_UI8;
    v.uhVal.QuadPart = 3;
    ASSERT_EQ(ours->CompareItem(KeyC, v, &r), S_OK);
    EXPECT_FALSE(r);  // same number, other type
}

TEST(MfAttributes, PackedSizesAndRatios) {
    auto a = NewStore();
    ASSERT_EQ(MFSetAttributeSize(a.Get(), KeyA, 1920, 1080), S_OK);
    UINT64 packed = 0;
    a->GetUINT64(KeyA, &packed);
    // The first number goes in the upper 32 bits and the second in the lower. Sizes and ratios
    // share this layout, which is why the ratio getter can read back what the size setter wrote.
    EXPECT_EQ(packed, (1920ull << 32) | 1080);
    UINT32 w = 0, h = 0;
    ASSERT_EQ(MFGetAttributeRatio(a.Get(), KeyA, &w, &h), S_OK);
    EXPECT_EQ(w, 1920u);
    EXPECT_EQ(h, 1080u);
    // KeyB was never set, so the helper returns the default passed to it.
    EXPECT_EQ(MFGetAttributeUINT32(a.Get(), KeyB, 42), 42u);
}

// Writers, readers and copiers in both directions on real threads: values
// stay whole and two stores copied into each other do not deadlock.
TEST(MfAttributes, ConcurrentUseStaysConsistent) {
    auto a = NewStore();
    auto b = NewStore();
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) a->SetString(KeyA, (i & 1) ? u"odd-value" : u"even");
    });
    threads.emplace_back([&] {
        // The factor puts i in both halves of the value, for example 0x300000003 for i = 3. A read
        // that mixed two writes would show halves that differ.
        for (int i = 0; i < kRounds; ++i)
            b->SetUINT64(KeyB, static_cast<UINT64>(i) * 0x100000001ull);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds / 4; ++i) a->CopyAllItems(b.Get());
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds / 4; ++i) b->CopyAllItems(a.Get());
    });
    // Only the reader thread appends to this, and the main thread looks at it after the joins, so
    // it needs no lock.
    std::vector<std::u16string> bad;
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            LPWSTR s = nullptr;
            // A failed read is not an error here. CopyAllItems replaces the whole destination, so
            // a copy from b can leave a without KeyA until it is written again.
            if (SUCCEEDED(a->GetAllocatedString(KeyA, &s, nullptr))) {
                std::u16string v(s);
                if (v != u"even" && v != u"odd-value") bad.push_back(v);
                CoTaskMemFree(s);
            }
            UINT64 x = 0;
            if (SUCCEEDED(b->GetUINT64(KeyB, &x)) && (x >> 32) != (x & 0xFFFFFFFF))
                bad.push_back(u"torn");
        }
    });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(bad.empty());
    // LockStore is recursive for its holder.
    ASSERT_EQ(a->LockStore(), S_OK);
    EXPECT_EQ(a->SetUINT32(KeyC, 1), S_OK);
    ASSERT_EQ(a->UnlockStore(), S_OK);
}

}  // namespace
