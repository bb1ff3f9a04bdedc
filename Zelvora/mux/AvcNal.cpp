/*
 * Converts H.264 NAL units between byte streams and length-prefixed form, and parses and builds
 * the decoder configuration record. The splitters return spans that point into the caller's
 * buffer, so that buffer must outlive them; nothing is copied until a unit is appended or a record
 * is read. A record's lengthSize is the prefix width to pass to the length-prefixed functions for
 * the samples it describes. Reading and writing a record share AvcConfigRecord, whose tail carries
 * the bytes after the parameter sets through unchanged.
 */
#include "Zelvora/mux/AvcNal.h"

#include "common/avc/AvcSpsReader.h"

namespace avc {

namespace {

constexpr uint8_t kConfigurationVersion = 1;

// The profiles whose configuration record carries chroma format and bit depths.
bool HasHighProfileFields(uint8_t profile) {
    return profile == 100 || profile == 110 || profile == 122 || profile == 144;
}

// Position of the next start code at or after from, or size.
size_t FindStartCode(const uint8_t* bytes, size_t size, size_t from, size_t* codeLength) {
    // Only the 3-byte code is matched, so a 4-byte code is found at its second zero: 00 00 00 01
    // at offset 0 gives position 1 and length 3.
    for (size_t i = from; i + 3 <= size; ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            *codeLength = 3;
            return i;
        }
    }
    *codeLength = 0;
    return size;
}

}  // namespace

bool StartsWithStartCode(const uint8_t* bytes, size_t size) {
    if (size >= 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1) return true;
    return size >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1;
}

std::vector<NalSpan> SplitAnnexB(const uint8_t* bytes, size_t size) {
    std::vector<NalSpan> units;
    size_t codeLength = 0;
    size_t at = FindStartCode(bytes, size, 0, &codeLength);
    // For 00 00 00 01 67 42 00 00 01 68 the first code is at 1 and the next at 6, giving the units
    // 67 42 and 68. When no further code exists, next equals size, which ends the last unit and
    // then the loop.
    while (at < size) {
        size_t begin = at + codeLength;
        size_t nextLength = 0;
        size_t next = FindStartCode(bytes, size, begin, &nextLength);
        size_t end = next;
        // Zero bytes before the next start code (its leading zero of a 4-byte
        // code, or trailing padding) belong to no unit.
        while (end > begin && bytes[end - 1] == 0) --end;
        if (end > begin) units.push_back({bytes + begin, end - begin});
        at = next;
        codeLength = nextLength;
    }
    return units;
}

bool SplitLengthPrefixed(const uint8_t* bytes, size_t size, int lengthSize,
                         std::vector<NalSpan>* units) {
    if (lengthSize != 1 && lengthSize != 2 && lengthSize != 4) return false;
    // On a false return, units still holds the spans read before the bad length, so callers must
    // check the result.
    units->clear();
    size_t at = 0;
    while (at < size) {
        if (size - at < static_cast<size_t>(lengthSize)) return false;
        size_t length = 0;
        for (int i = 0; i < lengthSize; ++i) length = (length << 8) | bytes[at + i];
        at += static_cast<size_t>(lengthSize);
        // Comparing with the bytes left, rather than adding length to at, cannot overflow on a
        // huge length.
        if (length > size - at) return false;
        if (length > 0) units->push_back({bytes + at, length});
        at += length;
    }
    return true;
}

bool AppendLengthPrefixed(const NalSpan& unit, int lengthSize, std::vector<uint8_t>* out) {
    if (lengthSize != 1 && lengthSize != 2 && lengthSize != 4) return false;
    // With 2 bytes, 65535 fits but 65536 >> 16 is 1 and is refused. Both size checks come before
    // the first push_back, so a refusal leaves out unchanged.
    if (lengthSize < 4 && unit.size >> (8 * lengthSize) != 0) return false;
    if (unit.size > 0xFFFFFFFFu) return false;
    for (int i = lengthSize - 1; i >= 0; --i) out->push_back(static_cast<uint8_t>(unit.size >> (8 * i)));
    // unit must not point into out, because the prefix bytes just added may have reallocated it.
    out->insert(out->end(), unit.data, unit.data + unit.size);
    return true;
}

bool ReadConfigRecord(const uint8_t* bytes, size_t size, AvcConfigRecord* record) {
    if (size < 7 || bytes[0] != kConfigurationVersion) return false;
    AvcConfigRecord r;
    // The low two bits store the width less one, so 3 means 4-byte lengths. A width of 3 is
    // accepted here, though SplitLengthPrefixed and WriteConfigRecord refuse it.
    r.lengthSize = (bytes[4] & 3) + 1;
    size_t at = 5;
    auto readSets = [&](size_t count, std::vector<std::vector<uint8_t>>* sets) {
        for (size_t i = 0; i < count; ++i) {
            // at never exceeds size here, so the unsigned subtraction cannot wrap.
            if (size - at < 2) return false;
            size_t length = (size_t{bytes[at]} << 8) | bytes[at + 1];
            at += 2;
            if (length > size - at) return false;
            sets->emplace_back(bytes + at, bytes + at + length);
            at += length;
        }
        return true;
    };
    if (!readSets(bytes[at++] & 0x1F, &r.sps)) return false;
    // The SPS list may end exactly at the end of the input, leaving no PPS count to read.
    if (at >= size) return false;
    if (!readSets(bytes[at++], &r.pps)) return false;
    r.tail.assign(bytes + at, bytes + size);
    *record = std::move(r);
    return true;
}

std::vector<uint8_t> WriteConfigRecord(const AvcConfigRecord& record) {
    std::vector<uint8_t> out;
    // The first SPS needs 4 bytes because its bytes 1 to 3 are copied into the header. The limits
    // 31 and 255 are what the 5-bit SPS count and the one-byte PPS count can hold.
    if (record.sps.empty() || record.pps.empty() || record.sps[0].size() < 4 ||
        record.sps.size() > 31 || record.pps.size() > 255 || record.lengthSize < 1 ||
        record.lengthSize > 4 || record.lengthSize == 3)
        return out;
    const std::vector<uint8_t>& first = record.sps[0];
    // The reserved high bits are set to ones: 4-byte lengths give 0xFF and a single SPS gives
    // 0xE1.
    out = {kConfigurationVersion, first[1], first[2], first[3],
           static_cast<uint8_t>(0xFC | (record.lengthSize - 1)),
           static_cast<uint8_t>(0xE0 | record.sps.size())};
    auto writeSets = [&](const std::vector<std::vector<uint8_t>>& sets) {
        for (const auto& set : sets) {
            out.push_back(static_cast<uint8_t>(set.size() >> 8));
            out.push_back(static_cast<uint8_t>(set.size()));
            out.insert(out.end(), set.begin(), set.end());
        }
    };
    // Set sizes are checked before any set is written, since each gets a 16-bit length; an
    // oversized one yields an empty result, not a truncated length.
    for (const auto& set : record.sps) {
        if (set.size() > 0xFFFF) return {};
    }
    for (const auto& set : record.pps) {
        if (set.size() > 0xFFFF) return {};
    }
    writeSets(record.sps);
    out.push_back(static_cast<uint8_t>(record.pps.size()));
    writeSets(record.pps);
    if (!record.tail.empty()) {
        out.insert(out.end(), record.tail.begin(), record.tail.end());
    } else if (HasHighProfileFields(first[1])) {
        AvcSpsInfo info;
        ReadAvcSps(first.data(), first.size(), &info);
        uint32_t depth = info.bitDepthLuma >= 8 ? info.bitDepthLuma - 8 : 0;
        out.push_back(static_cast<uint8_t>(0xFC | (info.chromaFormatIdc & 3)));
        out.push_back(static_cast<uint8_t>(0xF8 | (depth & 7)));
        out.push_back(static_cast<uint8_t>(0xF8 | (depth & 7)));
        out.push_back(0);  // no SPS extensions
    }
    return out;
}

}  // namespace avc
