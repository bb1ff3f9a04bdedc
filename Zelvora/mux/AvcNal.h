// H.264 NAL units in the two forms parts carry them: Annex B byte streams
// (start codes, as in MPEG-TS) and length-prefixed units (as in MP4, FLV and
// Matroska), and the AVC decoder configuration record that describes the
// latter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace avc {

constexpr uint8_t kNalIdrSlice = 5;
constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalPps = 8;
constexpr uint8_t kNalAccessUnitDelimiter = 9;

struct NalSpan {
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint8_t Type() const { return size ? data[0] & 0x1F : 0; }
};

// Whether bytes begin with a start code (00 00 01 or 00 00 00 01).
bool StartsWithStartCode(const uint8_t* bytes, size_t size);

// The NAL units of an Annex B byte stream, without their start codes and the
// zero bytes that pad them. Bytes before the first start code are ignored.
std::vector<NalSpan> SplitAnnexB(const uint8_t* bytes, size_t size);

// The NAL units of a length-prefixed access unit; false when a length runs
// past the end or lengthSize is not 1, 2 or 4.
bool SplitLengthPrefixed(const uint8_t* bytes, size_t size, int lengthSize,
                         std::vector<NalSpan>* units);

// Appends unit with a big-endian length prefix of lengthSize bytes; false
// when the unit is too long for the prefix.
bool AppendLengthPrefixed(const NalSpan& unit, int lengthSize, std::vector<uint8_t>* out);

// An AVC decoder configuration record, read or to be written.
struct AvcConfigRecord {
    int lengthSize = 4;  ///< bytes of every NAL unit length in the samples
    std::vector<std::vector<uint8_t>> sps;
    std::vector<std::vector<uint8_t>> pps;
    std::vector<uint8_t> tail;  ///< what follows the PPS (the high-profile fields), as read
};

// Reads a version-1 record; false when it is not one or runs short.
bool ReadConfigRecord(const uint8_t* bytes, size_t size, AvcConfigRecord* record);

// Writes a version-1 record: profile, compatibility and level from the first
// SPS, the sets in order, and for the high profiles the chroma format and bit
// depths (tail as read when there is one). Empty when there is no SPS or PPS.
std::vector<uint8_t> WriteConfigRecord(const AvcConfigRecord& record);

}  // namespace avc
