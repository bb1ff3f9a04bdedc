/*
 * Checks BitReader against bits from BitWriter and against byte sequences written by hand. The
 * round trip covers fixed widths, the tables cover Exp-Golomb codes and inputs that end too early.
 * Failure is tested as a lasting state: the failing read returns 0, and so does the read after it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/avc/BitReader.h"
#include "tests/avc/AvcTestBits.h"

namespace {

TEST(BitReader, ReadsFieldsOfEveryWidthAcrossCacheRefills) {
    // Fields of widths 1..32 in sequence, so they straddle the 4-byte refills
    // at every offset; values chosen with their top and bottom bits set.
    BitWriter w;
    std::vector<uint32_t> values;
    for (unsigned n = 1; n <= 32; ++n) {
        // Width 32 has its own value because shifting a 32-bit one by 32 is undefined. For width 3
        // the parts are 100, 1 and 010, giving 111; for width 4 they are 1000, 0 and 1010, giving
        // 1010.
        const uint32_t v =
            n == 32 ? 0x80000001u : ((1u << (n - 1)) | (n & 1) | (0x5A5A5A5Au & ((1u << n) - 1)));
        values.push_back(v);
        w.Bits(n, v);
    }
    const auto bytes = w.Finish();
    BitReader r(bytes.data(), bytes.size());
    for (unsigned n = 1; n <= 32; ++n) {
        EXPECT_EQ(r.ReadBits(n), values[n - 1]) << "width " << n;
    }
    EXPECT_FALSE(r.Failed());
    EXPECT_EQ(r.ReadBits(0), 0u);
}

TEST(BitReader, ExpGolombCodes) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t ue;
        int32_t se;
    } cases[] = {
        {{0x80}, 0, 0},             // 1
        {{0x40}, 1, 1},             // 010
        {{0x60}, 2, -1},            // 011
        {{0x20}, 3, 2},             // 00100
        {{0x38}, 6, -3},            // 00111
        {{0x01, 0x00}, 127, 64},    // 0000000 1 0000000
        {{0x01, 0xFE}, 254, -127},  // 0000000 1 1111111
        {{0x00, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFE}, 0xFFFFFFFEu, -0x7FFFFFFF},  // 31 zeros
    };
    for (const auto& c : cases) {
        BitReader u(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(u.ReadUe(), c.ue);
        EXPECT_FALSE(u.Failed());
        // ReadUe has consumed the code, so the signed reading needs a fresh reader over the same
        // bytes.
        BitReader s(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(s.ReadSe(), c.se) << "ue " << c.ue;
    }
}

TEST(BitReader, RunningOutFailsAndStaysFailed) {
    struct Case {
        std::vector<uint8_t> bytes;
        int op;  // 0: ReadBits(width), 1: ReadUe
        unsigned width;
    } cases[] = {
        {{}, 0, 1},
        {{0xFF}, 0, 9},
        {{0xFF, 0xFF, 0xFF}, 0, 32},
        {{0x00}, 1, 0},                          // zeros to the end, no marker
        {{0x01}, 1, 0},                          // marker, then 7 bits missing
        {{0x00, 0x00, 0x00, 0x00, 0xFF}, 1, 0},  // 32 zeros: does not fit 32 bits
    };
    for (const auto& c : cases) {
        BitReader r(c.bytes.data(), c.bytes.size());
        const uint32_t v = c.op == 0 ? r.ReadBits(c.width) : r.ReadUe();
        EXPECT_EQ(v, 0u);
        EXPECT_TRUE(r.Failed()) << "case of " << c.bytes.size() << " bytes";
        // In the 0xFF case a one-bit read would have succeeded before the nine-bit one failed; now
        // it must give 0, not 1.
        EXPECT_EQ(r.ReadBits(1), 0u);
        EXPECT_TRUE(r.Failed());
    }
    // A null buffer must count as having no data whatever size is passed with it.
    BitReader none(nullptr, 5);
    EXPECT_EQ(none.ReadBits(1), 0u);
    EXPECT_TRUE(none.Failed());
}

}  // namespace
