// The H.264 parameter-set reader over any bytes: as a NAL unit, wrapped into
// a configuration record (which must read the same), and as a record itself;
// and the bit reader under it, which must stop at the end of its data.
#include <cstring>
#include <vector>

#include "common/avc/AvcSpsReader.h"
#include "common/avc/BitReader.h"
#include "tests/fuzz/FuzzTargets.h"

namespace {

bool Same(const AvcSpsInfo& a, const AvcSpsInfo& b) {
    return a.profileIdc == b.profileIdc && a.levelIdc == b.levelIdc &&
           a.maxNumRefFrames == b.maxNumRefFrames && a.bitDepthLuma == b.bitDepthLuma &&
           a.log2MaxFrameNum == b.log2MaxFrameNum &&
           a.log2MaxPicOrderCntLsb == b.log2MaxPicOrderCntLsb && a.width == b.width &&
           a.height == b.height && a.sarWidth == b.sarWidth && a.sarHeight == b.sarHeight &&
           a.twiceNumUnitsInTick == b.twiceNumUnitsInTick && a.timeScale == b.timeScale &&
           a.chromaFormatIdc == b.chromaFormatIdc && a.fixedFrameRate == b.fixedFrameRate &&
           a.frameMbsOnly == b.frameMbsOnly && a.mbAdaptiveFrameField == b.mbAdaptiveFrameField;
}

// Reads the bytes as a run of fields whose widths the bytes themselves
// choose; the reader may never hand out more bits than it was given.
void CheckBitReader(const uint8_t* data, size_t size) {
    BitReader reader(data, size);
    uint64_t taken = 0;
    for (size_t i = 0; i < size && !reader.Failed(); ++i) {
        unsigned kind = data[i] % 3;
        if (kind == 0) {
            unsigned n = data[i] % 33;
            reader.ReadBits(n);
            if (!reader.Failed()) taken += n;
        } else if (kind == 1) {
            reader.ReadUe();
        } else {
            reader.ReadSe();
        }
        FUZZ_CHECK(taken <= uint64_t{size} * 8);
    }
}

}  // namespace

int FuzzAvcSps(const uint8_t* data, size_t size) {
    AvcSpsInfo direct;
    bool read = ReadAvcSps(data, size, &direct);
    if (read) FUZZ_CHECK(direct.width > 0 && direct.height > 0);
    if (direct.width || direct.height) FUZZ_CHECK(direct.width > 0 && direct.height > 0);

    std::vector<uint8_t> rbsp = RemoveEmulationPrevention(data, size);
    FUZZ_CHECK(rbsp.size() <= size);

    if (size <= 0xFFFF) {
        // version 1, profile, compatibility, level, 4-byte lengths, one SPS
        std::vector<uint8_t> record = {1, 0x64, 0, 0x1F, 0xFF, 0xE1,
                                       static_cast<uint8_t>(size >> 8),
                                       static_cast<uint8_t>(size & 0xFF)};
        record.insert(record.end(), data, data + size);
        AvcSpsInfo wrapped;
        FUZZ_CHECK(ReadAvcConfigSps(record.data(), record.size(), &wrapped) == read);
        FUZZ_CHECK(Same(direct, wrapped));
        // A record cut anywhere inside its SPS is refused and changes nothing.
        if (size > 0) {
            AvcSpsInfo cut;
            FUZZ_CHECK(!ReadAvcConfigSps(record.data(), record.size() - 1, &cut));
            FUZZ_CHECK(Same(cut, AvcSpsInfo()));
        }
    }
    AvcSpsInfo asRecord;
    ReadAvcConfigSps(data, size, &asRecord);
    CheckBitReader(data, size);
    return 0;
}
