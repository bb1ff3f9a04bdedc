// Buffers over a shared block, and the lock rules every buffer follows: a
// write never reaches a block that others hold, reads never copy it, and
// the locks refuse the mixes the platform refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/mf/BufferReadLock.h"
#include "platform/mf/MfError.h"
#include "platform/mf/MfGuids.h"
#include "platform/mf/MfSample.h"

namespace {

// 16 luma bytes plus 2 rows of 4 interleaved chroma bytes.
constexpr DWORD kBytes = 24;  // a 4 × 4 NV12 image
// Equal to the width, so rows have no gaps and a memset of kBytes from the first row fills exactly
// the image.
constexpr LONG kPitch = 4;

// Lives on the test's stack; counts who else holds it and when the buffer let go.
struct TestBlock final : SharedBlock {
    // The 0x11 fill is a value no test writes, so finding it later proves the block was not
    // touched. Declare a block before the buffers over it: they call Release on it when they go,
    // so it has to outlive them.
    explicit TestBlock(int holders) : others(holders), bytes(kBytes + 8, 0x11) {}
    BYTE* Data() override { return bytes.data(); }
    bool HeldByOthers() override { return others > 0; }
    // Frees nothing and only counts, which makes a missing or a double release visible.
    void Release() override { ++releases; }
    int others;
    int releases = 0;
    std::vector<BYTE> bytes;
};

// Hands the block to a new buffer and returns its 2D interface, which then holds the only
// reference. ASSERT_ needs a void function, so failures are recorded with EXPECT_ and the result
// is null; callers check it before use.
ComPtr<IMF2DBuffer2> OverBlock(TestBlock* block) {
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(CreateSharedBlock2DBuffer(block, kBytes, kPitch, buffer.GetAddressOf()), S_OK);
    ComPtr<IMF2DBuffer2> image;
    if (buffer) {
        EXPECT_EQ(buffer.As(IID_IMF2DBuffer2, &image), S_OK);
    }
    return image;
}

// CopyFrom is the odd one out: it writes at once and leaves no lock behind.
enum class Access { Lock, Lock2D, Read, Write, ReadWrite, CopyFrom };

const char* NameOf(Access a) {
    switch (a) {
        case Access::Lock:
            return "Lock";
        case Access::Lock2D:
            return "Lock2D";
        case Access::Read:
            return "Lock2DSize(read)";
        case Access::Write:
            return "Lock2DSize(write)";
        case Access::ReadWrite:
            return "Lock2DSize(read/write)";
        case Access::CopyFrom:
            return "ContiguousCopyFrom";
    }
    return "?";
}

// Takes the access (ContiguousCopyFrom writes fill bytes and holds nothing);
// *data: the bytes a lock gives.
HRESULT Take(IMF2DBuffer2* image, Access a, BYTE fill, BYTE** data) {
    BYTE* start = nullptr;
    LONG pitch = 0;
    DWORD length = 0;
    *data = nullptr;
    switch (a) {
        case Access::Lock: {
            // This reference ends on return but the lock stays, because image keeps the buffer
            // alive. Callers end it with Unlock2D on the image, as they do for the other locks.
            ComPtr<IMFMediaBuffer> buffer;
            image->QueryInterface(IID_IMFMediaBuffer,
                                  reinterpret_cast<void**>(buffer.GetAddressOf()));
            return buffer->Lock(data, nullptr, nullptr);
        }
        case Access::Lock2D:
            return image->Lock2D(data, &pitch);
        case Access::Read:
            return image->Lock2DSize(MF2DBuffer_LockFlags_Read, data, &pitch, &start, &length);
        case Access::Write:
            return image->Lock2DSize(MF2DBuffer_LockFlags_Write, data, &pitch, &start, &length);
        case Access::ReadWrite:
            return image->Lock2DSize(MF2DBuffer_LockFlags_ReadWrite, data, &pitch, &start, &length);
        case Access::CopyFrom: {
            // The whole image is written in one value, so checking a single byte of the block is
            // enough to see whether the write reached it.
            std::vector<BYTE> source(kBytes, fill);
            return image->ContiguousCopyFrom(source.data(), kBytes);
        }
    }
    return E_FAIL;
}

// True when a successful Take gave a pointer and owes an Unlock2D. For CopyFrom the pointer stays
// null and an unlock would be unbalanced.
bool Holds(Access a) {
    return a != Access::CopyFrom;
}

// Every way to write, into a block others hold and into one only the
// buffer holds: the first is copied before the write and let go, the second
// is written in place and kept until the buffer goes.
TEST(MfSharedBlock, WritesCopyABlockOthersHoldAndOnlyThat) {
    for (Access a :
         {Access::Lock, Access::Lock2D, Access::Write, Access::ReadWrite, Access::CopyFrom}) {
        // The number of other holders is also the number of releases expected straight after the
        // first write: 1 when the block is copied, 0 when the buffer keeps it.
        for (int others : {1, 0}) {
            SCOPED_TRACE(testing::Message() << NameOf(a) << ", other holders " << others);
            TestBlock block(others);
            {
                // The inner scope destroys the buffer before the final release count is checked,
                // while the block is still alive.
                ComPtr<IMF2DBuffer2> image = OverBlock(&block);
                ASSERT_TRUE(image);
                BYTE* data = nullptr;
                ASSERT_EQ(Take(image.Get(), a, 0xAB, &data), S_OK);
                if (Holds(a)) {
                    EXPECT_EQ(data == block.Data(), others == 0) << "in place only when alone";
                    std::memset(data, 0xAB, kBytes);
                    ASSERT_EQ(image->Unlock2D(), S_OK);
                }
                EXPECT_EQ(block.releases, others) << "a copied block is let go at once";
                std::vector<BYTE> out(kBytes);
                // Reads back through the buffer and not through the old lock pointer, so it shows
                // which memory the buffer uses now.
                ASSERT_EQ(image->ContiguousCopyTo(out.data(), kBytes), S_OK);
                EXPECT_EQ(out, std::vector<BYTE>(kBytes, 0xAB)) << "the buffer keeps the write";
                EXPECT_EQ(block.bytes[0], others ? 0x11 : 0xAB) << "what the other holders see";
                // A second write goes where the first did.
                ASSERT_EQ(Take(image.Get(), a, 0xCD, &data), S_OK);
                if (Holds(a)) {
                    std::memset(data, 0xCD, kBytes);
                    ASSERT_EQ(image->Unlock2D(), S_OK);
                }
                EXPECT_EQ(block.releases, others);
                EXPECT_EQ(block.bytes[0], others ? 0x11 : 0xCD);
            }
            // With another holder this is the release made at the copy, and destruction adds none.
            // Alone, it is the one made by destruction.
            EXPECT_EQ(block.releases, 1) << "let go exactly once";
        }
    }
}

// The read paths see the block in place and never copy it: a read lock,
// ContiguousCopyTo, a host's BufferReadLock, a sample joining its buffers,
// Copy2DTo into another buffer.
TEST(MfSharedBlock, ReadsLeaveASharedBlockInPlace) {
    // One other holder means that any path treated as a write would copy the block and show up in
    // releases.
    TestBlock block(1);
    std::memset(block.bytes.data(), 0x42, kBytes);
    ComPtr<IMF2DBuffer2> image = OverBlock(&block);
    ASSERT_TRUE(image);
    BYTE* data = nullptr;
    ASSERT_EQ(Take(image.Get(), Access::Read, 0, &data), S_OK);
    EXPECT_EQ(data, block.Data());
    ASSERT_EQ(image->Unlock2D(), S_OK);
    std::vector<BYTE> out(kBytes);
    ASSERT_EQ(image->ContiguousCopyTo(out.data(), kBytes), S_OK);
    EXPECT_EQ(out, std::vector<BYTE>(kBytes, 0x42));

    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(image.As(IID_IMFMediaBuffer, &buffer), S_OK);
    {
        BufferReadLock read(buffer.Get());
        ASSERT_EQ(read.Result(), S_OK);
        EXPECT_EQ(read.Data(), block.Data());
        EXPECT_EQ(read.Length(), kBytes);
    }
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
    sample->AddBuffer(buffer.Get());
    // The same buffer goes in twice, so the join has to read one block for both parts: 2 × 24 = 48
    // bytes.
    sample->AddBuffer(buffer.Get());
    ComPtr<IMFMediaBuffer> joined;
    ASSERT_EQ(sample->ConvertToContiguousBuffer(joined.GetAddressOf()), S_OK);
    DWORD length = 0;
    joined->GetCurrentLength(&length);
    EXPECT_EQ(length, 2 * kBytes);

    ComPtr<IMFMediaBuffer> other;
    ASSERT_EQ(MFCreate2DMediaBuffer(4, 4, MakeFourCC('N', 'V', '1', '2'), 0, other.GetAddressOf()),
              S_OK);
    ComPtr<IMF2DBuffer2> otherImage;
    ASSERT_EQ(other.As(IID_IMF2DBuffer2, &otherImage), S_OK);
    ASSERT_EQ(image->Copy2DTo(otherImage.Get()), S_OK);
    ASSERT_EQ(otherImage->ContiguousCopyTo(out.data(), kBytes), S_OK);
    EXPECT_EQ(out, std::vector<BYTE>(kBytes, 0x42));
    // A 2 × 2 image takes 6 bytes against 24, so the copy is refused for its size although the
    // format matches.
    ComPtr<IMFMediaBuffer> smaller;
    ASSERT_EQ(
        MFCreate2DMediaBuffer(2, 2, MakeFourCC('N', 'V', '1', '2'), 0, smaller.GetAddressOf()),
        S_OK);
    ComPtr<IMF2DBuffer2> smallerImage;
    ASSERT_EQ(smaller.As(IID_IMF2DBuffer2, &smallerImage), S_OK);
    EXPECT_EQ(image->Copy2DTo(smallerImage.Get()), E_INVALIDARG) << "another image size";

    // Checked while image is still alive, as its destruction would release the block once.
    EXPECT_EQ(block.releases, 0) << "never copied";
    EXPECT_EQ(block.bytes[0], 0x42);
}

// While one access is held, which others may join it: reading only and
// writing only exclude each other; read/write takes both.
TEST(MfSharedBlock, LocksRefuseTheMixesThePlatformRefuses) {
    struct Case {
        Access held, then;
        HRESULT result;
    };
    // Lock and Lock2D count as read/write: a read lock refuses both, and a write lock refuses
    // Lock. ContiguousCopyFrom counts as writing only, so it may join a write lock but not a read
    // lock.
    const Case cases[] = {
        {Access::Read, Access::Read, S_OK},
        {Access::Read, Access::Lock, MF_E_INVALIDREQUEST},
        {Access::Read, Access::Lock2D, MF_E_INVALIDREQUEST},
        {Access::Read, Access::Write, MF_E_INVALIDREQUEST},
        {Access::Read, Access::ReadWrite, MF_E_INVALIDREQUEST},
        {Access::Read, Access::CopyFrom, MF_E_INVALIDREQUEST},
        {Access::Write, Access::Write, S_OK},
        {Access::Write, Access::Read, MF_E_INVALIDREQUEST},
        {Access::Write, Access::Lock, MF_E_INVALIDREQUEST},
        {Access::Write, Access::CopyFrom, S_OK},
        {Access::Lock, Access::Read, S_OK},
        {Access::Lock, Access::Write, S_OK},
        {Access::Lock2D, Access::Lock, S_OK},
        {Access::ReadWrite, Access::CopyFrom, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << NameOf(c.held) << " held, then " << NameOf(c.then));
        TestBlock block(1);
        ComPtr<IMF2DBuffer2> image = OverBlock(&block);
        ASSERT_TRUE(image);
        BYTE* first = nullptr;
        BYTE* second = nullptr;
        ASSERT_EQ(Take(image.Get(), c.held, 0, &first), S_OK);
        // The first lock is still held here. The 0x77 fill matters only for CopyFrom.
        EXPECT_EQ(Take(image.Get(), c.then, 0x77, &second), c.result);
        if (c.result == S_OK && Holds(c.then)) {
            EXPECT_EQ(second, first) << "one memory while locked";
            // Locks nest: this ends the second one only, and the first still holds the memory.
            EXPECT_EQ(image->Unlock2D(), S_OK);
        }
        BYTE* scanline0 = nullptr;
        LONG pitch = 0;
        // Works because the first lock is still in force, whether the second access was refused,
        // ended or never held anything. The address must not have moved either.
        EXPECT_EQ(image->GetScanline0AndPitch(&scanline0, &pitch), S_OK);
        EXPECT_EQ(scanline0, first);
        EXPECT_EQ(image->Unlock2D(), S_OK);
        // Also proves that a refused access was not counted as a lock; otherwise this unlock would
        // succeed.
        EXPECT_EQ(image->Unlock2D(), E_FAIL) << "unbalanced";
        EXPECT_EQ(image->GetScanline0AndPitch(&scanline0, &pitch), MF_E_UNEXPECTED);
        // Unlocked, anything goes again.
        EXPECT_EQ(Take(image.Get(), Access::Write, 0, &second), S_OK);
        EXPECT_EQ(image->Unlock2D(), S_OK);
    }
}

TEST(MfSharedBlock, ABufferThatCannotBeMadeLetsTheBlockGo) {
    TestBlock block(1);
    ComPtr<IMFMediaBuffer> buffer;
    // The call takes over the block even when it fails: a pitch of 0 is refused and the block
    // released once. A caller must not release it again after an error.
    EXPECT_EQ(CreateSharedBlock2DBuffer(&block, kBytes, 0, buffer.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(block.releases, 1);
    // With no place for the result the block is still let go, which brings the count to 2.
    EXPECT_EQ(CreateSharedBlock2DBuffer(&block, kBytes, kPitch, nullptr), E_POINTER);
    EXPECT_EQ(block.releases, 2);
    EXPECT_EQ(CreateSharedBlock2DBuffer(nullptr, kBytes, kPitch, buffer.GetAddressOf()), E_POINTER);
}

}  // namespace
