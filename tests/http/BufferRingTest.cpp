// The downloader's ring on its own: order of bytes, slot sealing, the full
// state, skipping, and the memory bound, over awkward chunk and read sizes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Zelvora/source/BufferRing.h"
#include "tests/http/HttpTestUtil.h"

namespace {

std::string Dump(const BufferRing& ring) {
    std::ostringstream out;
    out << "read=" << ring.ReadIndex() << " write=" << ring.WriteIndex() << " slots:";
    for (uint32_t i = 0; i < ring.Count(); ++i) {
        const RingSlot& s = ring.Slot(i);
        out << " [" << i << " len=" << s.buffer.Length() << " off=" << s.readOffset << (s.writable ? " open" : " SEAL")
            << "]";
    }
    return out.str();
}

const uint8_t* Bytes(const std::string& s, size_t at = 0) { return reinterpret_cast<const uint8_t*>(s.data() + at); }

}  // namespace

TEST(BufferRing, RefusesBadGeometry) {
    struct Case {
        uint32_t slotBytes, count;
        bool ok;
    } cases[] = {{0, 80, false}, {1023, 80, false}, {1024, 1, false}, {1024, 2, true}, {65536, 80, true}};
    for (const Case& c : cases) {
        BufferRing ring;
        EXPECT_EQ(ring.Create(c.slotBytes, c.count), c.ok) << c.slotBytes << "x" << c.count;
    }
    BufferRing twice;
    ASSERT_TRUE(twice.Create(1024, 2));
    EXPECT_FALSE(twice.Create(1024, 2));
}

TEST(BufferRing, BigChunkFillsSlotsInOrder) {
    BufferRing ring;
    ASSERT_TRUE(ring.Create(64 * 1024, 64));
    const std::string chunk = PatternBytes(300 * 1024);
    ASSERT_TRUE(ring.Store(Bytes(chunk), static_cast<uint32_t>(chunk.size())));
    // Four full slots and a fifth with the rest, consecutive bytes of the chunk.
    EXPECT_EQ(ring.WriteIndex(), 4u) << Dump(ring);
    for (uint32_t i = 0; i < 5; ++i) {
        const RingSlot& slot = ring.Slot(i);
        uint32_t expected = i < 4 ? 64 * 1024 : 300 * 1024 - 4 * 64 * 1024;
        ASSERT_EQ(slot.buffer.Length(), expected) << i << " " << Dump(ring);
        EXPECT_EQ(slot.writable, i < 4 ? 0 : 1) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot.buffer.Data()), expected),
                  chunk.substr(i * 64 * 1024, expected))
            << i;
    }
    EXPECT_EQ(ring.Slot(5).buffer.Length(), 0u);
}

TEST(BufferRing, FullRingWaitsForAReadThatFreesTheWriterSlot) {
    BufferRing ring;
    ASSERT_TRUE(ring.Create(1024, 4));
    const std::string data = PatternBytes(4 * 1024 + 10);
    ASSERT_TRUE(ring.Store(Bytes(data), 4 * 1024));
    EXPECT_TRUE(ring.Full()) << Dump(ring);
    EXPECT_FALSE(ring.Store(Bytes(data, 4096), 10)) << "nothing is stored into a sealed slot";
    std::string out(1000, '\0');
    EXPECT_EQ(ring.Read(reinterpret_cast<uint8_t*>(out.data()), 1000), 1000u);
    EXPECT_TRUE(ring.Full()) << "the writer's slot is not yet consumed";
    EXPECT_EQ(ring.Read(reinterpret_cast<uint8_t*>(out.data()), 24), 24u);
    EXPECT_FALSE(ring.Full()) << Dump(ring);
    EXPECT_TRUE(ring.Store(Bytes(data, 4096), 10));
}

TEST(BufferRing, SkipMustEndInsideASlot) {
    BufferRing ring;
    ASSERT_TRUE(ring.Create(1024, 8));
    const std::string data = PatternBytes(3000);
    ASSERT_TRUE(ring.Store(Bytes(data), 3000));
    EXPECT_FALSE(ring.Skip(1024)) << "exactly the end of the first slot";
    EXPECT_FALSE(ring.Skip(2048));
    EXPECT_FALSE(ring.Skip(3000)) << "not less than what is available";
    EXPECT_TRUE(ring.Skip(1023));
    std::string out(2, '\0');
    ASSERT_EQ(ring.Read(reinterpret_cast<uint8_t*>(out.data()), 2), 2u);
    EXPECT_EQ(out, data.substr(1023, 2));
    EXPECT_TRUE(ring.Skip(1500)) << Dump(ring);
    ASSERT_EQ(ring.Read(reinterpret_cast<uint8_t*>(out.data()), 2), 2u);
    EXPECT_EQ(out, data.substr(2525, 2));
}

TEST(BufferRing, AvailableStopsAtTheArrayEnd) {
    BufferRing ring;
    ASSERT_TRUE(ring.Create(1024, 3));
    const std::string data = PatternBytes(5000);
    ASSERT_TRUE(ring.Store(Bytes(data), 3 * 1024));  // all sealed
    std::string out(3 * 1024, '\0');
    ASSERT_EQ(ring.Read(reinterpret_cast<uint8_t*>(out.data()), 2 * 1024 + 1000), 2 * 1024 + 1000u);
    ASSERT_TRUE(ring.Store(Bytes(data, 3072), 1500));  // wraps into slots 0 and 1
    EXPECT_EQ(ring.Available(), 24u) << "slots before readIndex are not counted; " << Dump(ring);
    EXPECT_EQ(ring.Read(reinterpret_cast<uint8_t*>(out.data()), 3000), 24u) << "one call stops at the array end";
    EXPECT_EQ(ring.ReadIndex(), 0u);
    EXPECT_EQ(ring.Available(), 1500u);
}

// One checker over many geometries: a writer storing chunks of a fixed size
// and a reader taking reads of another, interleaved; every byte must come out
// in order and the ring never holds more than its slots plus one overflow.
TEST(BufferRing, KeepsOrderAndBoundOverAwkwardSizes) {
    struct Case {
        uint32_t slotBytes, count, chunk, read, readsPerChunk;
    } cases[] = {
        {1024, 2, 1, 1, 1},       {1024, 2, 1023, 1024, 1},  {1024, 2, 1024, 1, 3},   {1024, 2, 1025, 4000, 1},
        {1024, 3, 3000, 700, 2},  {1024, 4, 4096, 4096, 1},  {1024, 4, 5000, 999, 3}, {4096, 5, 4095, 4097, 1},
        {4096, 5, 12289, 100, 9}, {2048, 7, 777, 2048, 1},   {1024, 2, 1024, 1024, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.slotBytes << "x" << c.count << " chunk " << c.chunk << " read "
                                          << c.read << "/" << c.readsPerChunk);
        BufferRing ring;
        ASSERT_TRUE(ring.Create(c.slotBytes, c.count));
        const std::string data = PatternBytes(60000, c.chunk);
        std::string out;
        std::string buffer(c.read, '\0');
        size_t written = 0;
        // The downloader stores at most Room() at a time, so no slot overflows.
        uint64_t bound = uint64_t{c.slotBytes} * c.count;
        int guard = 0;
        while (out.size() < data.size() && ++guard < 1000000) {
            if (written < data.size() && !ring.Full()) {
                uint32_t n = static_cast<uint32_t>(std::min<size_t>(c.chunk, data.size() - written));
                n = std::min(n, ring.Room());
                ASSERT_GT(n, 0u) << Dump(ring);
                ASSERT_TRUE(ring.Store(Bytes(data, written), n)) << Dump(ring);
                written += n;
                ASSERT_LE(ring.HeldBytes(), bound) << Dump(ring);
            }
            for (uint32_t r = 0; r < c.readsPerChunk; ++r) {
                uint32_t n = ring.Read(reinterpret_cast<uint8_t*>(buffer.data()), c.read);
                out.append(buffer.data(), n);
            }
        }
        ASSERT_EQ(out.size(), data.size()) << Dump(ring);
        EXPECT_TRUE(out == data);
    }
}

TEST(BufferRing, OverflowGoesToTheSlotBeforeASealedOne) {
    BufferRing ring;
    ASSERT_TRUE(ring.Create(1024, 3));
    const std::string data = PatternBytes(6000);
    ASSERT_TRUE(ring.Store(Bytes(data), 2 * 1024 + 100));  // slots 0, 1 sealed; 2 open with 100
    std::string out(6000, '\0');
    ASSERT_EQ(ring.Read(reinterpret_cast<uint8_t*>(out.data()), 1024), 1024u);  // slot 0 free again
    ASSERT_EQ(ring.Room(), 924u + 1024u);
    // A chunk bigger than the room: slot 2 fills, slot 0 takes the rest and overflows
    // (its successor, slot 1, is sealed); the writer then waits on slot 1.
    ASSERT_TRUE(ring.Store(Bytes(data, 2148), 3000)) << Dump(ring);
    EXPECT_EQ(ring.Slot(0).buffer.Length(), 3000u - 924u) << Dump(ring);
    EXPECT_TRUE(ring.Full());
    EXPECT_EQ(ring.WriteIndex(), 1u);
    uint32_t n = 0, total = 1024;
    while ((n = ring.Read(reinterpret_cast<uint8_t*>(out.data()) + total, 6000 - total)) > 0) total += n;
    ASSERT_EQ(total, 2148u + 3000u);
    EXPECT_TRUE(out.substr(0, total) == data.substr(0, total));
}
