/*
 * Checks the EBML encoders byte for byte against an in-memory sink: first the length functions at
 * compile time, then single elements, truncated output and master elements. A master is written as
 * its ID and an unknown-size placeholder, and closing it, by EndMaster or at the end of its scope,
 * seeks back to fill in the size. Where the size cannot be patched, the placeholder must survive.
 * Since a master writes to its sink when it closes, each test declares the sink first so that it
 * is destroyed last.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "Zelvora/mux/EbmlWriter.h"
#include "tests/mux/MemorySink.h"

namespace {

// The element-ID and size encoders are usable at compile time.
static_assert(ebml::IdLength(0x1A45DFA3) == 4);
// The leading zero bits of the first byte, plus one, must equal the number of bytes: 0x2A is 0010
// 1010, two zeros, hence three bytes. An ID that breaks this has length 0.
static_assert(ebml::IdLength(0x2AD7B1) == 3);
static_assert(ebml::IdLength(0x4286) == 2);
static_assert(ebml::IdLength(0xAE) == 1);
static_assert(ebml::IdLength(0) == 0);
static_assert(ebml::IdLength(0x0F) == 0, "no marker in the top four bits");
static_assert(ebml::IdLength(0x1A45) == 0, "a 4-byte marker on 2 bytes");
static_assert(ebml::IdLength(0x8000) == 0, "a 1-byte marker on 2 bytes");
// A width of n bytes carries 7n value bits, and the pattern with all of them set is reserved for
// an unknown size. One byte therefore ends at 126 and two bytes at 16382, one below the full
// range.
static_assert(ebml::VintLength(0) == 1 && ebml::VintLength(126) == 1 && ebml::VintLength(127) == 2);
static_assert(ebml::VintLength(16382) == 2 && ebml::VintLength(16383) == 3);
static_assert(ebml::VintLength((uint64_t{1} << 56) - 2) == 8 &&
              ebml::VintLength((uint64_t{1} << 56) - 1) == 9);
// EBML sizes here end at 8 bytes, so 9 means that the value does not fit. WriteVint refuses such
// values in the cases below.
static_assert(ebml::VintLength(UINT64_MAX) == 9);
// The first byte of an unknown size has the width marker and all lower bits set, which is 0xFF
// shifted right by width - 1: width 5 gives 0xFF >> 4 = 0x0F.
static_assert(ebml::UnknownSizeLead(1) == 0xFF && ebml::UnknownSizeLead(5) == 0x0F &&
              ebml::UnknownSizeLead(8) == 0x01);

// One write and its expected outcome. A refused write has empty bytes, which demands that nothing
// reached the sink before the refusal.
struct Case {
    const char* what;
    std::function<bool(MuxerSink*)> write;
    bool ok;
    const char* bytes;
};

// Each case gets a fresh sink, so its output stands alone. Expected text goes through Hex and back
// so that its spacing does not matter, and a failed case does not stop the rest.
void RunCases(std::initializer_list<Case> cases) {
    for (const auto& c : cases) {
        MemorySink sink;
        EXPECT_EQ(c.write(&sink), c.ok) << c.what;
        EXPECT_EQ(ToHex(sink.Bytes()), ToHex(Hex(c.bytes))) << c.what;
    }
}

// Width 0 selects the shortest form, any other width is obeyed or refused. The marker bit sits
// above the value: 16383 is 3F FF, which with the 3-byte marker 20 gives 20 3F FF, and 0x1234 in
// width 5 gives 08 00 00 12 34.
TEST(EbmlWriter, VariableLengthIntegers) {
    RunCases({
        {"0", [](MuxerSink* s) { return WriteVint(s, 0, 0); }, true, "80"},
        {"126", [](MuxerSink* s) { return WriteVint(s, 126, 0); }, true, "FE"},
        {"127 avoids the all-ones byte", [](MuxerSink* s) { return WriteVint(s, 127, 0); }, true,
         "40 7F"},
        {"16382", [](MuxerSink* s) { return WriteVint(s, 16382, 0); }, true, "7F FE"},
        {"16383", [](MuxerSink* s) { return WriteVint(s, 16383, 0); }, true, "20 3F FF"},
        {"largest 8-byte value",
         [](MuxerSink* s) { return WriteVint(s, (uint64_t{1} << 56) - 2, 0); }, true,
         "01 FF FF FF FF FF FF FE"},
        {"needs 9 bytes", [](MuxerSink* s) { return WriteVint(s, (uint64_t{1} << 56) - 1, 0); },
         false, ""},
        {"all bits set", [](MuxerSink* s) { return WriteVint(s, UINT64_MAX, 0); }, false, ""},
        {"explicit width 8", [](MuxerSink* s) { return WriteVint(s, 0, 8); }, true,
         "01 00 00 00 00 00 00 00"},
        {"explicit width 5", [](MuxerSink* s) { return WriteVint(s, 0x1234, 5); }, true,
         "08 00 00 12 34"},
        {"explicit width 2 at its limit", [](MuxerSink* s) { return WriteVint(s, 16382, 2); }, true,
         "7F FE"},
        {"explicit width too small", [](MuxerSink* s) { return WriteVint(s, 127, 1); }, false, ""},
        {"width 9", [](MuxerSink* s) { return WriteVint(s, 1, 9); }, false, ""},
    });
}

// Integers use the fewest bytes that hold them, but at least one: 1000000 is 0F 42 40, so its size
// byte is 83, while 0 still writes one zero byte. Floats are written as 8-byte doubles, hence the
// size 88.
TEST(EbmlWriter, ValueElements) {
    const std::string s127(127, 'x');
    RunCases({
        {"ID 1A45DFA3", [](MuxerSink* s) { return WriteElementId(s, 0x1A45DFA3); }, true,
         "1A 45 DF A3"},
        {"ID AE", [](MuxerSink* s) { return WriteElementId(s, 0xAE); }, true, "AE"},
        {"ID 0", [](MuxerSink* s) { return WriteElementId(s, 0); }, false, ""},
        {"ID 0F", [](MuxerSink* s) { return WriteUInt(s, 0x0F, 1); }, false, ""},
        {"uint 1", [](MuxerSink* s) { return WriteUInt(s, 0xD7, 1); }, true, "D7 81 01"},
        {"uint 0", [](MuxerSink* s) { return WriteUInt(s, 0x9C, 0); }, true, "9C 81 00"},
        {"uint 1000000", [](MuxerSink* s) { return WriteUInt(s, 0x2AD7B1, 1000000); }, true,
         "2A D7 B1 83 0F 42 40"},
        {"uint 256", [](MuxerSink* s) { return WriteUInt(s, 0xB0, 256); }, true, "B0 82 01 00"},
        {"uint max", [](MuxerSink* s) { return WriteUInt(s, 0xB0, UINT64_MAX); }, true,
         "B0 88 FF FF FF FF FF FF FF FF"},
        {"float 44100", [](MuxerSink* s) { return WriteFloat(s, 0xB5, 44100.0); }, true,
         "B5 88 40 E5 88 80 00 00 00 00"},
        {"float -0.5", [](MuxerSink* s) { return WriteFloat(s, 0x4489, -0.5); }, true,
         "44 89 88 BF E0 00 00 00 00 00 00"},
        {"string", [](MuxerSink* s) { return WriteBinary(s, 0x4282, "matroska", 8); }, true,
         "42 82 88 6D 61 74 72 6F 73 6B 61"},
        {"empty string", [](MuxerSink* s) { return WriteBinary(s, 0x86, "", 0); }, true, "86 80"},
    });
    MemorySink sink;
    // 127 bytes is the first payload length that needs a two-byte size, 40 7F, because FF would
    // read as unknown.
    ASSERT_TRUE(WriteBinary(&sink, 0x86, s127.data(), 127));
    EXPECT_EQ(sink.Bytes(), Hex("86 40 7F") + s127);
}

TEST(EbmlWriter, BlockWritesBothPartsUnderOneSize) {
    const uint8_t header[4] = {0x81, 0x00, 0x00, 0x80};
    const std::string frame(200, '\x55');
    const void* parts[2] = {header, frame.data()};
    const uint32_t lengths[2] = {4, 200};
    MemorySink sink;
    // The single size covers both parts: 4 + 200 = 204, or 0xCC. That is above 126, so it takes
    // two bytes, 40 CC.
    ASSERT_TRUE(WriteBlock(&sink, 0xA3, parts, lengths));
    EXPECT_EQ(sink.Bytes(), Hex("A3 40 CC 81 00 00 80") + frame);
}

TEST(EbmlWriter, ShortWritesFailAtTheFirstOne) {
    // Every element stopped at every byte: false, and no byte beyond the budget.
    const uint8_t header[4] = {0x81, 0x00, 0x00, 0x80};
    const char frame[3] = {1, 2, 3};
    const void* parts[2] = {header, frame};
    const uint32_t lengths[2] = {4, 3};
    const std::function<bool(MuxerSink*)> writers[] = {
        [](MuxerSink* s) { return WriteUInt(s, 0x2AD7B1, 1000000); },
        [](MuxerSink* s) { return WriteFloat(s, 0x4489, 1.5); },
        [](MuxerSink* s) { return WriteBinary(s, 0x4D80, "abcdef", 6); },
        [&](MuxerSink* s) { return WriteBlock(s, 0xA3, parts, lengths); },
    };
    for (const auto& write : writers) {
        MemorySink full;
        ASSERT_TRUE(write(&full));
        // The unlimited run gives the length to cut at. The integer writer produces 3 + 1 + 3 = 7
        // bytes, so it is retried with budgets 0 to 6, each of which must fail.
        const int64_t total = full.stream.Length();
        for (int64_t budget = 0; budget < total; ++budget) {
            MemorySink sink;
            sink.budget = budget;
            EXPECT_FALSE(write(&sink)) << "budget " << budget << " of " << total;
            EXPECT_EQ(sink.Bytes(), full.Bytes().substr(0, budget));
        }
    }
}

TEST(EbmlWriter, MasterPlaceholdersFollowTheSizeHint) {
    // The placeholder is as wide as the hint itself would need: 0x4000 is above 16382 and takes
    // three bytes. A hint of 0 means no estimate and reserves the full eight.
    struct HintCase {
        uint64_t hint;
        const char* placeholder;
    } cases[] = {
        {0, "01 FF FF FF FF FF FF FF"},
        {64, "FF"},
        {512, "7F FF"},
        {0x4000, "3F FF FF"},
        {0x10000, "3F FF FF"},
        {0x1FFFFFFF, "0F FF FF FF FF"},
        {0x3FFFFFFF, "0F FF FF FF FF"},
        {0xFFFFFFFF, "0F FF FF FF FF"},
    };
    for (const auto& c : cases) {
        MemorySink sink;
        EbmlMaster master;
        StartMaster(&master, &sink, 0x1F43B675, c.hint);
        EXPECT_EQ(ToHex(sink.Bytes()), ToHex(Hex(std::string("1F 43 B6 75 ") + c.placeholder)))
            << c.hint;
        // Content starts directly after the placeholder, so dataStart is 4 ID bytes plus the
        // placeholder's width.
        EXPECT_EQ(master.dataStart, static_cast<int64_t>(sink.Bytes().size()));
        sink.refuseSeeks = true;  // keep the placeholder visible when the master goes
    }
}

TEST(EbmlWriter, EndMasterPatchesTheSizeInThePlaceholderWidth) {
    {
        MemorySink sink;
        EbmlMaster master;
        StartMaster(&master, &sink, 0x18538067, 0);
        EndMaster(&master);
        // An empty master still keeps all eight reserved bytes: size 0 is written as 01 and seven
        // zeros, since shortening the field would shift whatever follows it.
        EXPECT_EQ(ToHex(sink.Bytes()), ToHex(Hex("18 53 80 67 01 00 00 00 00 00 00 00")));
        // The null sink marks the master as closed, which makes the second EndMaster, and the one
        // at the end of the scope, do nothing.
        EXPECT_EQ(master.sink, nullptr);
        EndMaster(&master);  // closing again changes nothing
        EXPECT_EQ(sink.stream.Length(), 12u);
    }
    {
        // An EBML header of 35 content bytes under a 2-byte size.
        MemorySink sink;
        EbmlMaster master;
        StartMaster(&master, &sink, 0x1A45DFA3, 512);
        // These four elements take 4 bytes each, 16 in all. The string below adds 2 + 1 + 8 = 11
        // and the last two integers 8, giving 35, or 0x23, patched as 40 23.
        for (uint32_t id : {0x4286u, 0x42F7u, 0x42F2u, 0x42F3u}) {
            WriteUInt(master, id, 1);
        }
        WriteBinary(master, 0x4282, "matroska", 8);
        WriteUInt(master, 0x4287, 4);
        WriteUInt(master, 0x4285, 2);
        EndMaster(&master);
        EXPECT_EQ(ToHex(sink.Bytes().substr(0, 6)), "1A 45 DF A3 40 23");
        EXPECT_EQ(sink.Bytes().size(), 6u + 35u);
        EXPECT_EQ(sink.stream.Position(), sink.stream.Length())
            << "the position returns to the end";
    }
}

TEST(EbmlWriter, NestedMastersClosedByScopeGetTheirSizes) {
    MemorySink sink;
    {
        EbmlMaster outer;
        StartMaster(&outer, &sink, 0x1654AE6B, 0xFFFFFFFF);
        {
            // The inner master must close before the outer one writes again, or its size would
            // take in the later element. It holds 4 + 3 = 7 bytes (87); the outer one then counts
            // 2 + 7 for it and 3 more, 12, written as 08 00 00 00 0C.
            EbmlMaster inner;
            StartMaster(&inner, &sink, 0xE0, 64);
            WriteUInt(inner, 0xB0, 320);
            WriteUInt(inner, 0xBA, 240);
        }  // inner closes here
        WriteUInt(outer, 0xD7, 1);
    }
    EXPECT_EQ(ToHex(sink.Bytes()),
              ToHex(Hex("16 54 AE 6B 08 00 00 00 0C  E0 87 B0 82 01 40 BA 81 F0  D7 81 01")));
}

TEST(EbmlWriter, RefusedSeekKeepsTheUnknownSize) {
    MemorySink sink;
    EbmlMaster master;
    StartMaster(&master, &sink, 0x18538067, 0);
    WriteUInt(master, 0xD7, 1);
    // Set only after the placeholder and content are out, so that closing is the one step that
    // needs a seek.
    sink.refuseSeeks = true;
    EndMaster(&master);
    EXPECT_EQ(ToHex(sink.Bytes()), ToHex(Hex("18 53 80 67 01 FF FF FF FF FF FF FF D7 81 01")));
    // 4 ID bytes, 8 placeholder bytes and 3 content bytes make 15.
    EXPECT_EQ(sink.stream.Position(), 15u) << "the output position stays at the end";
    EXPECT_EQ(master.sink, nullptr);
}

TEST(EbmlWriter, ContentBeyondTheHintKeepsTheUnknownSize) {
    // 127 content bytes cannot be said in a 1-byte size; writing the low bits
    // into the field would corrupt the stream.
    MemorySink sink;
    EbmlMaster master;
    StartMaster(&master, &sink, 0xE1, 64);
    // 125 bytes of filler plus a one-byte ID and a one-byte size make 127, just one more than the
    // 126 that a 1-byte size can state.
    const std::string filler(125, 'f');
    WriteBinary(master, 0xEC, filler.data(), static_cast<uint32_t>(filler.size()));
    ASSERT_EQ(sink.Bytes().size(), 2u + 127);
    EndMaster(&master);
    EXPECT_EQ(ToHex(sink.Bytes().substr(0, 2)), "E1 FF");
    EXPECT_EQ(sink.stream.Position(), sink.stream.Length());
}

}  // namespace
