/*
 * Exercises MemoryStream as a growable byte buffer with one position shared by reads and writes.
 * The tests write text, move the position with Seek or SetLength, and compare contents, length and
 * capacity with values worked out by hand. Gaps opened by moving or extending past the end must
 * read as zeros, even where older bytes once lay. The last test works at the upper end of the
 * 32-bit sizes, and needs an allocation of nearly 4 GiB to succeed.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Zelvora/base/MemoryStream.h"
#include "platform/debug/DebugOutput.h"

namespace {

// The expected sizes round down to a multiple of 4 and add 8: 7 gives 4 + 8 = 12. The largest
// 32-bit input gives a result above 32 bits, so the return type must be wider than the argument.
static_assert(MemoryStream::FreshAllocationSize(0) == 8);
static_assert(MemoryStream::FreshAllocationSize(3) == 8);
static_assert(MemoryStream::FreshAllocationSize(4) == 12);
static_assert(MemoryStream::FreshAllocationSize(7) == 12);
static_assert(MemoryStream::FreshAllocationSize(0xFFFFFFFF) == 0x100000004ull);

// Takes the length explicitly, so zero bytes inside the stream are kept and compared too.
std::string Contents(const MemoryStream& s) {
    return std::string(reinterpret_cast<const char*>(s.Data()), s.Length());
}

uint32_t WriteText(MemoryStream& s, const std::string& text) {
    return s.Write(text.data(), static_cast<uint32_t>(text.size()));
}

std::string Dump(const MemoryStream& s) {
    return "position " + std::to_string(s.Position()) + " length " + std::to_string(s.Length()) +
           " capacity " + std::to_string(s.Capacity());
}

// Position <= length <= capacity has to hold after any operation; the dump shows all three when it
// does not.
void ExpectInvariant(const MemoryStream& s) {
    EXPECT_LE(s.Position(), s.Length()) << Dump(s);
    EXPECT_LE(s.Length(), s.Capacity()) << Dump(s);
}

TEST(MemoryStream, EmptyStreamHasNoBufferAndReadsNothing) {
    MemoryStream s;
    EXPECT_EQ(s.Data(), nullptr);
    EXPECT_EQ(s.Capacity(), 0u);
    char byte = 0;
    EXPECT_EQ(s.Read(&byte, 1, false), 0u);
    // A null source or a zero size writes nothing, and the length stays 0.
    EXPECT_EQ(s.Write(nullptr, 4), 0u);
    EXPECT_EQ(s.Write("x", 0), 0u);
    EXPECT_EQ(s.Length(), 0u);
}

TEST(MemoryStream, GrowsToExactlyWhatEachWriteNeeds) {
    // Sequences of writes at the end; capacity follows the length, never doubles.
    const std::vector<uint32_t> sizes = {1, 3, 4, 5, 8, 13, 64, 1000, 4096, 1};
    MemoryStream s;
    std::string expected;
    for (uint32_t n : sizes) {
        // The letter follows from the bytes written so far: the chunks of 1, 3 and 4 bytes use a,
        // b and e. Neighbouring chunks therefore differ, and a misplaced copy shows up in the
        // final comparison.
        std::string chunk(n, static_cast<char>('a' + expected.size() % 26));
        ASSERT_EQ(WriteText(s, chunk), n);
        expected += chunk;
        EXPECT_EQ(s.Length(), expected.size()) << Dump(s);
        EXPECT_EQ(s.Position(), expected.size()) << Dump(s);
        EXPECT_EQ(s.Capacity(), expected.size()) << Dump(s);
        // Asks the allocator for the real block size, since the recorded capacity alone would not
        // reveal a block that is too small.
        EXPECT_GE(malloc_usable_size(s.Data()), s.Capacity());
        ExpectInvariant(s);
    }
    EXPECT_EQ(Contents(s), expected);
}

TEST(MemoryStream, FreshBufferHasRoomBeyondItsRecordedCapacity) {
    for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 31u}) {
        // A new stream for each size makes every write a first allocation. With n = 4 the capacity
        // reads 4 while the block must hold at least 12 bytes.
        MemoryStream s;
        ASSERT_EQ(WriteText(s, std::string(n, 'q')), n);
        EXPECT_EQ(s.Capacity(), n);
        EXPECT_GE(malloc_usable_size(s.Data()), MemoryStream::FreshAllocationSize(n)) << n;
    }
}

TEST(MemoryStream, ReadWithPeekLeavesThePosition) {
    MemoryStream s;
    WriteText(s, "abcdefghijkl");
    ASSERT_TRUE(s.Seek(2));
    // The fifth, zeroed byte terminates the four characters read, as the string comparisons need.
    char a[5] = {};
    char b[5] = {};
    EXPECT_EQ(s.Read(a, 4, true), 4u);
    EXPECT_EQ(s.Position(), 2u);
    EXPECT_EQ(s.Read(b, 4, false), 4u);
    EXPECT_STREQ(a, "cdef");
    EXPECT_STREQ(b, "cdef");
    EXPECT_EQ(s.Position(), 6u);

    std::vector<char> rest(100);
    EXPECT_EQ(s.Read(rest.data(), 100, false), 6u) << "a read stops at the length";
    EXPECT_EQ(std::string(rest.data(), 6), "ghijkl");
    EXPECT_EQ(s.Read(rest.data(), 100, false), 0u) << "at position = length nothing is read";
    EXPECT_EQ(s.Read(nullptr, 4, false), 0u);
}

TEST(MemoryStream, OverwriteInsideKeepsTheLength) {
    MemoryStream s;
    WriteText(s, "0123456789");
    ASSERT_TRUE(s.Seek(3));
    EXPECT_EQ(WriteText(s, "abc"), 3u);
    EXPECT_EQ(s.Position(), 6u);
    EXPECT_EQ(s.Length(), 10u);
    EXPECT_EQ(Contents(s), "012abc6789");
    ASSERT_TRUE(s.Seek(8));
    // From position 8 of 10, two bytes overwrite and two extend, so the length becomes 12.
    EXPECT_EQ(WriteText(s, "XYZW"), 4u) << "a write across the end extends it";
    EXPECT_EQ(Contents(s), "012abc67XYZW");
    ExpectInvariant(s);
}

TEST(MemoryStream, SetLengthTruncatesToThePositionOrExtendsWithZeros) {
    MemoryStream s;
    WriteText(s, "0123456789");
    ASSERT_TRUE(s.Seek(2));
    // The old position 2 would still be valid within 6 bytes, yet truncation moves it to the end
    // all the same.
    ASSERT_TRUE(s.SetLength(6));
    EXPECT_EQ(s.Length(), 6u);
    EXPECT_EQ(s.Position(), 6u) << "truncation moves the position to the new end";
    ASSERT_TRUE(s.Seek(1));
    ASSERT_TRUE(s.SetLength(20));
    EXPECT_EQ(s.Position(), 1u) << "extension keeps the position";
    EXPECT_EQ(Contents(s), std::string("012345") + std::string(14, '\0'))
        << "bytes cut off by the truncation do not come back";
    ExpectInvariant(s);
}

TEST(MemoryStream, SeekBeyondTheLengthExtendsWithZeros) {
    MemoryStream s;
    ASSERT_TRUE(s.Seek(5));
    EXPECT_EQ(s.Length(), 5u);
    EXPECT_EQ(WriteText(s, "ab"), 2u);
    EXPECT_EQ(Contents(s), std::string(5, '\0') + "ab");

    // A large jump on a stream that already has a buffer.
    ASSERT_TRUE(s.Seek(5000));
    EXPECT_EQ(s.Length(), 5000u);
    EXPECT_EQ(s.Position(), 5000u);
    // The stream held 5 zeros and "ab", 7 bytes, so the jump to 5000 adds 4993 zeros.
    EXPECT_EQ(Contents(s).substr(7), std::string(4993, '\0'));
    ExpectInvariant(s);
}

TEST(MemoryStream, EmptiedStreamStartsAgainAtZeroWithZeroedBuffer) {
    // How the users recycle a stream: consume everything, set the length to 0.
    MemoryStream s;
    WriteText(s, "stale-bytes-stale-bytes");
    const uint32_t capacity = s.Capacity();
    ASSERT_TRUE(s.SetLength(0));
    EXPECT_EQ(s.Position(), 0u);
    EXPECT_EQ(WriteText(s, "new"), 3u);
    EXPECT_EQ(s.Capacity(), capacity) << "a big enough buffer is reused";
    EXPECT_EQ(Contents(s), "new");
    ASSERT_TRUE(s.Seek(10));
    // Bytes 3 to 9 of the reused buffer once held "le-byte"; they must read as zeros, not as the
    // old text.
    EXPECT_EQ(Contents(s), std::string("new") + std::string(7, '\0'));
}

TEST(MemoryStream, MoveHandsOverTheBuffer) {
    MemoryStream a;
    WriteText(a, "moved");
    MemoryStream b(std::move(a));
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_EQ(a.Length(), 0u);
    EXPECT_EQ(Contents(b), "moved");
    MemoryStream c;
    WriteText(c, "old");
    // The target already owns a buffer here, so its old contents must give way to the moved ones.
    c = std::move(b);
    EXPECT_EQ(Contents(c), "moved");
    EXPECT_EQ(b.Length(), 0u);
}

TEST(MemoryStream, WriteWhoseEndWouldPassFourGibibytesIsRefused) {
    // The stream's sizes are 32-bit: a write must not wrap its end around.
    // The big buffer is zeroed by the allocator, so only touched pages cost memory.
    MemoryStream s;
    ASSERT_TRUE(s.Seek(UINT32_MAX - 3)) << "a 4 GiB allocation should succeed here";
    // The first seek set the length to UINT32_MAX - 3. Going back 4 bytes lets "abcd" end exactly
    // there, so this write needs no growth.
    ASSERT_TRUE(s.Seek(UINT32_MAX - 7));
    EXPECT_EQ(WriteText(s, "abcd"), 4u);
    EXPECT_EQ(s.Position(), UINT32_MAX - 3);

    std::vector<std::string> messages;
    DebugOutputCapture capture([&](const std::string& text) { messages.push_back(text); });
    // Four more bytes would end at 2^32, which wraps to 0 in 32 bits. The write must return 0,
    // leave position and length alone and report once.
    EXPECT_EQ(WriteText(s, "efgh"), 0u);
    EXPECT_EQ(s.Position(), UINT32_MAX - 3);
    EXPECT_EQ(s.Length(), UINT32_MAX - 3);
    EXPECT_EQ(messages, std::vector<std::string>{"MemoryStream::Write fail!\n"});
    ASSERT_TRUE(s.Seek(UINT32_MAX - 7));
    char back[4];
    EXPECT_EQ(s.Read(back, 4, false), 4u);
    EXPECT_EQ(std::string(back, 4), "abcd");
}

}  // namespace
