/*
 * Covers GUID parsing, the success test on HRESULT values, reference ownership in ComPtr and the
 * task memory calls. The tests share no state.
 */
#include <gtest/gtest.h>

#include "platform/com/ComBase.h"
#include "platform/com/ComPtr.h"

namespace {

struct GuidCase {
    const char16_t* text;
    HRESULT expected;
};

TEST(CLSIDFromString, ParsesTheBracedFormAndRejectsTheRest) {
    // The first three groups of the text are integers; the last two fill the byte array in reading
    // order, so AC34 becomes 0xAC, 0x34.
    const GUID key = {0x402A3476, 0x507D, 0x42A7, {0xAC, 0x34, 0xE6, 0x9E, 0x19, 0x9C, 0x1A, 0x9D}};
    GUID g{};
    ASSERT_EQ(CLSIDFromString(u"{402A3476-507D-42A7-AC34-E69E199C1A9D}", &g), S_OK);
    EXPECT_TRUE(g == key);
    ASSERT_EQ(CLSIDFromString(u"{402a3476-507d-42a7-ac34-e69e199c1a9d}", &g), S_OK);
    EXPECT_TRUE(g == key);

    // Each row but the empty one spoils the valid text in a single way, so a wrong result points
    // at one check.
    const GuidCase bad[] = {
        {u"402A3476-507D-42A7-AC34-E69E199C1A9D", CO_E_CLASSSTRING},    // no braces
        {u"{402A3476-507D-42A7-AC34-E69E199C1A9}", CO_E_CLASSSTRING},   // short
        {u"{402A3476-507D-42A7-AC34-E69E199C1A9DD}", CO_E_CLASSSTRING}, // long
        {u"{402A3476_507D-42A7-AC34-E69E199C1A9D}", CO_E_CLASSSTRING},  // separator
        {u"{402A3476-507D-42A7-AC34-E69E199C1AXD}", CO_E_CLASSSTRING},  // not hex
        {u"", CO_E_CLASSSTRING},
    };
    for (const auto& c : bad) {
        EXPECT_EQ(CLSIDFromString(c.text, &g), c.expected);
    }
    // Null text gets a different error than malformed text.
    EXPECT_EQ(CLSIDFromString(nullptr, &g), E_INVALIDARG);
    EXPECT_TRUE(ParseGuid("{402A3476-507D-42A7-AC34-E69E199C1A9D}", &g) && g == key);
}

TEST(HResult, SuccessAndFailureFollowTheSignBit) {
    EXPECT_TRUE(SUCCEEDED(S_OK));
    // S_FALSE is 1, not negative, and so counts as success although it is not S_OK.
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    for (HRESULT hr : {E_FAIL, E_NOTIMPL, E_INVALIDARG, E_ACCESSDENIED, E_ABORT, E_UNEXPECTED}) {
        EXPECT_TRUE(FAILED(hr));
    }
}

// Reports its own destruction through a counter that the test owns, which must outlive the object.
class Counted final : public IUnknown {
public:
    explicit Counted(int* destroyed) : destroyed_(destroyed) {}
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ref_.Add(); }
    ULONG Release() override {
        ULONG left = ref_.Release();
        if (left == 0) {
            // Counted before delete, since destroyed_ is itself a member.
            ++*destroyed_;
            delete this;
        }
        return left;
    }

private:
    RefCount ref_;
    int* destroyed_;
};

// The count goes 1 with p, 2 with copy, 3 with unk, 4 with raw and back to 3 after the manual
// Release. The three smart pointers drop the rest at the end of the block, so destruction happens
// once, there and no earlier.
TEST(ComPtr, HoldsExactlyOneReference) {
    int destroyed = 0;
    {
        ComPtr<Counted> p = ComPtr<Counted>::Attach(new Counted(&destroyed));
        ComPtr<Counted> copy = p;
        ComPtr<IUnknown> unk;
        ASSERT_EQ(p.As(IID_IUnknown, &unk), S_OK);
        Counted* raw = nullptr;
        ASSERT_EQ(copy.CopyTo(&raw), S_OK);
        // raw is a plain pointer, so the reference from CopyTo must be given back by hand.
        raw->Release();
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(TaskMemory, AllocatesAndFrees) {
    void* p = CoTaskMemAlloc(16);
    ASSERT_NE(p, nullptr);
    // The block may move, so the returned pointer replaces the old one.
    p = CoTaskMemRealloc(p, 64);
    ASSERT_NE(p, nullptr);
    CoTaskMemFree(p);
    // Freeing null is allowed and does nothing.
    CoTaskMemFree(nullptr);
}

}  // namespace
