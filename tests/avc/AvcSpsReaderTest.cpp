/*
 * Checks the H.264 SPS reader against parameter sets taken from encoded files and against ones
 * written here bit by bit. Fixtures pass through FirstSps, and results are compared as the text
 * Describe makes, so a mismatch shows the whole structure. BuildSps turns a Synth into an escaped
 * NAL unit for branches the fixtures do not reach. Further tests cover truncated data,
 * configuration records, emulation prevention bytes and input that must be refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/avc/AvcSpsReader.h"
#include "tests/avc/AvcTestBits.h"
#include "tests/support/TempDir.h"

namespace {

// The first SPS NAL unit of a raw H.264 fixture.
std::vector<uint8_t> FirstSps(const std::string& file) {
    const std::string data = ReadFileBytes(MediaPath(file));
    for (auto& unit : SplitAnnexB(data)) {
        // The low five bits of the first byte are nal_unit_type, and 7 is an SPS: 0x67 & 0x1F = 7,
        // whatever the nal_ref_idc bits above them hold.
        if (!unit.empty() && (unit[0] & 0x1F) == 7) {
            return unit;
        }
    }
    ADD_FAILURE() << "no SPS in " << file;
    return {};
}

// Same and the fixture test compare this text, so a field missing from it is not compared at all.
// A field added to AvcSpsInfo has to be added here too.
std::string Describe(const AvcSpsInfo& i) {
    return "profile " + std::to_string(i.profileIdc) + " level " + std::to_string(i.levelIdc) +
           " refs " + std::to_string(i.maxNumRefFrames) + " depth " +
           std::to_string(i.bitDepthLuma) + " log2fn " + std::to_string(i.log2MaxFrameNum) +
           " log2poc " + std::to_string(i.log2MaxPicOrderCntLsb) + " " + std::to_string(i.width) +
           "x" + std::to_string(i.height) + " sar " + std::to_string(i.sarWidth) + ":" +
           std::to_string(i.sarHeight) + " tick2 " + std::to_string(i.twiceNumUnitsInTick) +
           " scale " + std::to_string(i.timeScale) + " chroma " +
           std::to_string(i.chromaFormatIdc) + " fixed " + std::to_string(i.fixedFrameRate) +
           " frameMbsOnly " + std::to_string(i.frameMbsOnly) + " mbaff " +
           std::to_string(i.mbAdaptiveFrameField);
}

bool Same(const AvcSpsInfo& a, const AvcSpsInfo& b) {
    return Describe(a) == Describe(b);
}

// The parameters share one type, so two swapped arguments still compile; the order is the one
// listed above the rows in RealCases.
AvcSpsInfo Info(uint32_t profile, uint32_t level, uint32_t refs, uint32_t depth, uint32_t log2Poc,
                uint32_t width, uint32_t height, uint32_t sarW, uint32_t sarH, uint32_t tick2,
                uint32_t scale, uint32_t chroma, uint32_t fixed, uint32_t frameMbsOnly,
                uint32_t mbaff) {
    AvcSpsInfo i;
    i.profileIdc = profile;
    i.levelIdc = level;
    i.maxNumRefFrames = refs;
    i.bitDepthLuma = depth;
    // Not a parameter because every fixture row expects 4, the smallest value the syntax can code
    // (log2_max_frame_num_minus4 = 0).
    i.log2MaxFrameNum = 4;
    i.log2MaxPicOrderCntLsb = log2Poc;
    i.width = width;
    i.height = height;
    i.sarWidth = sarW;
    i.sarHeight = sarH;
    i.twiceNumUnitsInTick = tick2;
    i.timeScale = scale;
    i.chromaFormatIdc = chroma;
    i.fixedFrameRate = fixed;
    i.frameMbsOnly = frameMbsOnly;
    i.mbAdaptiveFrameField = mbaff;
    return i;
}

struct RealCase {
    const char* file;
    AvcSpsInfo expected;
};

// Parameter sets written by x264 (see tests/support/media/mux.sh); the values
// are those of the encode settings, cross-checked with FFmpeg's header trace.
const std::vector<RealCase>& RealCases() {
    // Profiles 66 and 77 carry no bit depth fields, so their rows expect 0, not 8. The frame rate
    // is time_scale over the doubled tick: 50 / 2 = 25, and 60000 / 2002 is about 29.97.
    static const std::vector<RealCase> cases = {
        // Info(profile, level, refs, bit depth, log2 poc lsb, width, height, sar w, sar h,
        //      2 * num_units_in_tick, time_scale, chroma, fixed rate, frame_mbs_only, mbaff)
        {"sps_high_1080.h264", Info(100, 40, 4, 8, 6, 1920, 1080, 1, 1, 2, 50, 1, 0, 1, 0)},
        {"sps_interlaced.h264", Info(100, 40, 4, 8, 6, 1920, 1080, 1, 1, 2, 50, 1, 0, 0, 1)},
        {"sps_baseline.h264", Info(66, 11, 1, 0, 0, 176, 144, 1, 1, 2, 50, 1, 0, 1, 0)},
        {"sps_main_crop.h264", Info(77, 11, 4, 0, 6, 200, 90, 1, 1, 2, 50, 1, 0, 1, 0)},
        {"sps_gray.h264", Info(100, 11, 4, 8, 6, 200, 90, 1, 1, 2, 50, 0, 0, 1, 0)},
        {"sps_422.h264", Info(122, 11, 4, 8, 6, 200, 90, 1, 1, 2, 50, 2, 0, 1, 0)},
        {"sps_444.h264", Info(244, 11, 4, 8, 6, 200, 90, 1, 1, 2, 50, 3, 0, 1, 0)},
        {"sps_10bit.h264", Info(110, 11, 4, 10, 6, 176, 144, 1, 1, 2, 50, 1, 0, 1, 0)},
        {"sps_sar_table.h264", Info(100, 11, 4, 8, 6, 176, 144, 4, 3, 2, 50, 1, 0, 1, 0)},
        {"sps_sar_extended.h264", Info(100, 11, 4, 8, 6, 176, 144, 5, 7, 2, 50, 1, 0, 1, 0)},
        {"sps_ntsc.h264", Info(100, 11, 4, 8, 6, 176, 144, 1, 1, 2002, 60000, 1, 0, 1, 0)},
        {"sps_vui_full.h264", Info(100, 11, 4, 8, 6, 176, 144, 1, 1, 2002, 60000, 1, 1, 1, 0)},
    };
    return cases;
}

TEST(AvcSpsReader, ReadsParameterSetsOfARealEncoder) {
    for (const auto& c : RealCases()) {
        const auto sps = FirstSps(c.file);
        AvcSpsInfo info;
        // EXPECT, not ASSERT, so one bad fixture does not hide the results of the others.
        EXPECT_TRUE(ReadAvcSps(sps.data(), sps.size(), &info)) << c.file;
        EXPECT_EQ(Describe(info), Describe(c.expected)) << c.file;
    }
}

TEST(AvcSpsReader, ReadsTheFirstSpsOfAConfigurationRecord) {
    const auto sps = FirstSps("sps_high_1080.h264");
    // Header of an AVC configuration record: version 1, then profile, constraint flags and level
    // repeated from the SPS. 0xFF holds the NAL length size minus one (3) in its low two bits, and
    // 0xE1 an SPS count of 1 in its low five. The SPS length follows, high byte first, so the SPS
    // itself starts at offset 8.
    std::vector<uint8_t> record = {1,
                                   sps[1],
                                   sps[2],
                                   sps[3],
                                   0xFF,
                                   0xE1,
                                   static_cast<uint8_t>(sps.size() >> 8),
                                   static_cast<uint8_t>(sps.size())};
    record.insert(record.end(), sps.begin(), sps.end());
    // A count of 1, a two-byte length of 4, then the four bytes of the unit.
    record.insert(record.end(), {1, 0, 4, 0x68, 0xEB, 0xE3, 0xCB});  // one PPS
    AvcSpsInfo info;
    EXPECT_TRUE(ReadAvcConfigSps(record.data(), record.size(), &info));
    EXPECT_EQ(info.width, 1920u);
    EXPECT_EQ(info.height, 1080u);

    // Each entry breaks one condition: the first does not start with version 1, the second ends
    // between the two bytes of the SPS length, and the third holds one byte less than that length
    // promises.
    struct Refused {
        const char* why;
        std::vector<uint8_t> bytes;
    } refused[] = {
        {"Annex-B form", std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0x64, 0, 0x28}},
        {"record shorter than its header",
         std::vector<uint8_t>(record.begin(), record.begin() + 7)},
        {"SPS one byte past the end",
         std::vector<uint8_t>(record.begin(), record.begin() + 8 + sps.size() - 1)},
    };
    for (const auto& r : refused) {
        AvcSpsInfo untouched;
        EXPECT_FALSE(ReadAvcConfigSps(r.bytes.data(), r.bytes.size(), &untouched)) << r.why;
        // A refused record must leave the output at its defaults.
        EXPECT_TRUE(Same(untouched, AvcSpsInfo{})) << r.why;
    }
}

// Every prefix of a real SPS: the reader stops without reading past the data,
// and each field is either its default or its full value (never a value made
// from missing bits). Fields are filled in order, so a longer prefix never
// loses a field a shorter one had.
TEST(AvcSpsReader, TruncatedDataEndsTheParseCleanly) {
    for (const char* file : {"sps_vui_full.h264", "sps_interlaced.h264", "sps_444.h264"}) {
        const auto sps = FirstSps(file);
        AvcSpsInfo full;
        // ASSERT, because every comparison below is made against this full read.
        ASSERT_TRUE(ReadAvcSps(sps.data(), sps.size(), &full));
        const AvcSpsInfo blank;
        size_t fieldsBefore = 0;
        // Starts at 0 to cover empty data, and stops before the complete unit, which was read
        // above.
        for (size_t n = 0; n < sps.size(); ++n) {
            std::vector<uint8_t> prefix(sps.begin(),
                                        sps.begin() + n);  // own buffer: ASan sees over-reads
            AvcSpsInfo info;
            const bool done = ReadAvcSps(prefix.data(), prefix.size(), &info);
            // Pointers to members let one loop apply the same check to each field.
            const uint32_t AvcSpsInfo::*fields[] = {&AvcSpsInfo::profileIdc,
                                                    &AvcSpsInfo::levelIdc,
                                                    &AvcSpsInfo::chromaFormatIdc,
                                                    &AvcSpsInfo::bitDepthLuma,
                                                    &AvcSpsInfo::log2MaxFrameNum,
                                                    &AvcSpsInfo::log2MaxPicOrderCntLsb,
                                                    &AvcSpsInfo::maxNumRefFrames,
                                                    &AvcSpsInfo::frameMbsOnly,
                                                    &AvcSpsInfo::width,
                                                    &AvcSpsInfo::height,
                                                    &AvcSpsInfo::sarWidth,
                                                    &AvcSpsInfo::sarHeight,
                                                    &AvcSpsInfo::twiceNumUnitsInTick,
                                                    &AvcSpsInfo::timeScale,
                                                    &AvcSpsInfo::fixedFrameRate};
            size_t fieldsSet = 0;
            for (auto field : fields) {
                EXPECT_TRUE(info.*field == blank.*field || info.*field == full.*field)
                    << file << " prefix " << n << ": " << Describe(info);
                // A field whose full value equals its default counts as set from the first prefix
                // on. That does no harm, since only a falling count fails the check below.
                fieldsSet += info.*field == full.*field ? 1 : 0;
            }
            EXPECT_GE(fieldsSet, fieldsBefore) << file << " prefix " << n;
            fieldsBefore = fieldsSet;
            EXPECT_EQ(info.width != 0, info.height != 0) << "the picture size comes as a pair";
            // Success on a prefix is allowed, because the bytes cut off may hold nothing the
            // reader needs, but then no field may differ from the full read.
            if (done) {
                EXPECT_TRUE(Same(info, full))
                    << file << " prefix " << n << " claims a complete read";
            }
        }
    }
}

// Parameter sets written here, for the branches x264 does not produce.
struct Synth {
    // BuildSps writes the chroma, bit depth and scaling fields only for 100 and 244; another
    // profile that has them in the syntax would need adding there.
    uint32_t profile = 100;
    uint32_t chroma = 1;
    bool scaling = false;
    uint32_t pocType = 0;
    uint32_t spsId = 0;
    // In macroblocks of 16 samples: 11 * 16 = 176 wide and, below, 9 * 16 = 144 high.
    uint32_t widthMbs = 11;
    uint32_t heightMapUnits = 9;
    // In crop units, which are two luma samples wide for 4:2:0: a value of 4 takes 8 off, so 176
    // becomes 168.
    uint32_t cropRight = 0;
    uint32_t aspectIdc = 0;  ///< 0: no aspect ratio info
};

// Writes the fields in bitstream order. Nothing marks where a field begins, so one bit too many or
// too few shifts everything after it, and the timing values at the end come out wrong.
std::vector<uint8_t> BuildSps(const Synth& s) {
    BitWriter w;
    w.Bits(8, 0x67);
    w.Bits(8, s.profile);
    w.Bits(8, 0);
    // level_idc is ten times the level number, so this is level 3.
    w.Bits(8, 30);
    w.Ue(s.spsId);
    if (s.profile == 100 || s.profile == 244) {
        w.Ue(s.chroma);
        if (s.chroma == 3) {
            // separate_colour_plane_flag, which is present only for chroma_format_idc 3.
            w.Bit(0);
        }
        // Luma and chroma bit depth minus 8, then the transform bypass flag.
        w.Ue(0);
        w.Ue(0);
        w.Bit(0);
        w.Bit(s.scaling);
        if (s.scaling) {
            // Six 4x4 lists come first, followed by two 8x8 lists, or six of them for 4:4:4.
            const int lists = s.chroma == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                // Marks this list as present; without it no deltas would follow.
                w.Bit(1);
                const int entries = i < 6 ? 16 : 64;
                // Climb by +5, jump down by -100 (wraps through 256), and end
                // list 2 with a delta that makes nextScale 0 ("use default").
                for (int k = 0; k < entries; ++k) {
                    if (i == 2 && k == 3) {
                        w.Se(-(8 + 3 * 5));  // 8 + 15 - 23 = 0: the rest of the list is not coded
                        break;
                    }
                    // The scale starts at 8 and reaches 38 after six steps; the seventh gives 38 -
                    // 100 = -62, which wraps to 194. Apart from list 2 the scale never lands on 0,
                    // so those lists are coded in full.
                    w.Se(k % 7 == 6 ? -100 : 5);
                }
            }
        }
    }
    w.Ue(0);  // log2_max_frame_num_minus4
    w.Ue(s.pocType);
    if (s.pocType == 0) {
        // Coded minus 4, so the reader should report 6.
        w.Ue(2);
    } else if (s.pocType == 1) {
        w.Bit(0);
        w.Se(-2);
        w.Se(7);
        // The cycle length: exactly this many signed offsets must follow. Their codes differ in
        // length, so a reader that takes the wrong number of them loses its place.
        w.Ue(3);
        w.Se(1);
        w.Se(-1000);
        w.Se(12345);
    }
    w.Ue(3);  // max_num_ref_frames
    w.Bit(0);
    // Both sizes are coded minus one, so widthMbs and heightMapUnits must be at least 1.
    w.Ue(s.widthMbs - 1);
    w.Ue(s.heightMapUnits - 1);
    w.Bit(1);  // frame_mbs_only_flag
    // direct_8x8_inference_flag. The mbaff flag would come before it, but is coded only when
    // frame_mbs_only_flag is 0.
    w.Bit(1);
    w.Bit(s.cropRight != 0);
    if (s.cropRight) {
        // The order is left, right, top, bottom.
        w.Ue(0);
        w.Ue(s.cropRight);
        w.Ue(0);
        w.Ue(0);
    }
    w.Bit(1);  // vui_parameters_present_flag
    w.Bit(s.aspectIdc != 0);
    if (s.aspectIdc) {
        // 255 must not be used here: it announces an explicit ratio, whose width and height are
        // not written.
        w.Bits(8, s.aspectIdc);
    }
    // Overscan, video signal type and chroma location are all marked absent, so timing comes next.
    w.Bit(0);
    w.Bit(0);
    w.Bit(0);
    w.Bit(1);  // timing
    // num_units_in_tick; the reader reports it doubled, as 2002.
    w.Bits(32, 1001);
    w.Bits(32, 48000);
    // fixed_frame_rate_flag, the last field written. The reader has to succeed without the rest of
    // the VUI.
    w.Bit(1);
    // Escaping comes last because it works on finished bytes: the inserted 03 must not shift the
    // bits written before it.
    return AddEmulationPrevention(w.Finish());
}

TEST(AvcSpsReader, SyntheticBranches) {
    struct Case {
        const char* what;
        Synth sps;
        uint32_t width, height, sarW, sarH, chroma;
    } cases[] = {
        {"scaling lists 4:2:0", {.scaling = true}, 176, 144, 1, 1, 1},
        {"scaling lists 4:4:4 (twelve lists)",
         {.profile = 244, .chroma = 3, .scaling = true},
         176,
         144,
         1,
         1,
         3},
        {"pic_order_cnt_type 1", {.pocType = 1}, 176, 144, 1, 1, 1},
        {"pic_order_cnt_type 2", {.pocType = 2}, 176, 144, 1, 1, 1},
        {"Main profile has no chroma fields", {.profile = 77, .cropRight = 4}, 168, 144, 1, 1, 1},
        {"aspect_ratio_idc 0 keeps 1:1", {.aspectIdc = 0}, 176, 144, 1, 1, 1},
        {"aspect_ratio_idc 13", {.aspectIdc = 13}, 176, 144, 160, 99, 1},
        {"aspect_ratio_idc 15", {.aspectIdc = 15}, 176, 144, 3, 2, 1},
        {"aspect_ratio_idc 16 keeps 1:1", {.aspectIdc = 16}, 176, 144, 1, 1, 1},
        {"aspect_ratio_idc 254 keeps 1:1", {.aspectIdc = 254}, 176, 144, 1, 1, 1},
    };
    // Each case runs through the same checks, so a case only names the values that vary.
    for (const auto& c : cases) {
        const auto bytes = BuildSps(c.sps);
        AvcSpsInfo info;
        EXPECT_TRUE(ReadAvcSps(bytes.data(), bytes.size(), &info)) << c.what;
        EXPECT_EQ(info.width, c.width) << c.what;
        EXPECT_EQ(info.height, c.height) << c.what;
        EXPECT_EQ(info.sarWidth, c.sarW) << c.what;
        EXPECT_EQ(info.sarHeight, c.sarH) << c.what;
        EXPECT_EQ(info.chromaFormatIdc, c.chroma) << c.what;
        EXPECT_EQ(info.profileIdc, c.sps.profile) << c.what;
        EXPECT_EQ(info.maxNumRefFrames, 3u) << c.what;
        // This field is coded only for pic_order_cnt_type 0, as 2 + 4 = 6; for the other types it
        // keeps its default of 0.
        EXPECT_EQ(info.log2MaxPicOrderCntLsb, c.sps.pocType == 0 ? 6u : 0u) << c.what;
        // The timing fields sit at the very end: reading them right proves
        // every branch before consumed exactly its bits.
        EXPECT_EQ(info.twiceNumUnitsInTick, 2002u) << c.what;
        EXPECT_EQ(info.timeScale, 48000u) << c.what;
        EXPECT_EQ(info.fixedFrameRate, 1u) << c.what;
    }
}

TEST(AvcSpsReader, EmulationPreventionBytesAreDropped) {
    // Level 0 and sps id 63 put 00 00 02 into the payload, which the NAL unit
    // carries as 00 00 03 02.
    BitWriter w;
    w.Bits(8, 0x67);
    w.Bits(8, 66);
    w.Bits(8, 0);
    w.Bits(8, 0);  // level_idc 0
    w.Ue(63);      // 0000001 000000 -> first byte 02
    w.Ue(0);
    w.Ue(2);  // poc type 2
    w.Ue(1);
    w.Bit(0);
    // (119 + 1) * 16 = 1920 samples wide.
    w.Ue(119);
    // (67 + 1) * 16 = 1088 lines, more than the expected height; the bottom crop below removes the
    // rest.
    w.Ue(67);
    w.Bit(1);
    w.Bit(1);
    w.Bit(1);
    w.Ue(0);
    w.Ue(0);
    w.Ue(0);
    // Four crop units of two lines each: 1088 - 8 = 1080.
    w.Ue(4);
    w.Bit(0);
    const auto escaped = AddEmulationPrevention(w.Finish());
    // Shows that the unit really contains an escape sequence; without one, the read below would
    // prove nothing about dropping it.
    ASSERT_EQ(escaped[2], 0x00);
    ASSERT_EQ(escaped[3], 0x00);
    ASSERT_EQ(escaped[4], 0x03);
    AvcSpsInfo info;
    EXPECT_TRUE(ReadAvcSps(escaped.data(), escaped.size(), &info));
    EXPECT_EQ(info.width, 1920u);
    EXPECT_EQ(info.height, 1080u);

    // The 03 at index 3 and the one at index 7 go. The 03 right after the second dropped byte
    // stays, because the zero count starts again there, and the last one follows a single zero.
    const std::vector<uint8_t> raw = {0x11, 0x00, 0x00, 0x03, 0x01, 0x00,
                                      0x00, 0x03, 0x03, 0x03, 0x00, 0x03};
    EXPECT_EQ(RemoveEmulationPrevention(raw.data(), raw.size()),
              (std::vector<uint8_t>{0x11, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0x03, 0x00, 0x03}))
        << "only a 03 after two input zeros goes; a lone zero before it is not enough";
    const std::vector<uint8_t> leading = {0x03, 0x00, 0x03};
    EXPECT_EQ(RemoveEmulationPrevention(leading.data(), leading.size()), leading)
        << "bytes before the start count as non-zero";
}

TEST(AvcSpsReader, RefusesWhatIsNoUsableSps) {
    const auto good = BuildSps({});
    std::vector<uint8_t> pps = good;
    // Only the header byte changes, giving type 0x68 & 0x1F = 8, so the refusal can come from
    // nothing but the unit type.
    pps[0] = 0x68;
    // In the cropping case the picture is 2 * 16 = 32 samples wide and 16 units of two samples
    // remove all 32, leaving no width. In the last case 0xFFFFFFFE * 16 would wrap to 0xFFFFFFE0
    // in 32 bits, which looks like a valid width unless the overflow is checked.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"three bytes", {0x67, 0x64, 0x00}},
        {"a PPS", pps},
        {"cropping wider than the picture", BuildSps({.widthMbs = 2, .cropRight = 16})},
        {"width that does not fit 32 bits", BuildSps({.widthMbs = 0xFFFFFFFE})},
    };
    for (const auto& c : cases) {
        AvcSpsInfo info;
        EXPECT_FALSE(ReadAvcSps(c.bytes.data(), c.bytes.size(), &info)) << c.what;
        // The size has to stay 0 even when the refusal comes late, after other fields have been
        // read.
        EXPECT_EQ(info.width, 0u) << c.what;
        EXPECT_EQ(info.height, 0u) << c.what;
    }
}

}  // namespace
