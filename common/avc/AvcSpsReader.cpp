/*
 * Turns an H.264 sequence parameter set into the numbers a player needs: profile, frame size,
 * aspect ratio and timing. A configuration record is first cut down to the parameter set it holds;
 * the emulation prevention bytes are then removed and the rest is read bit by bit. Nothing in the
 * syntax carries its own position, so a field that isn't wanted must still be read or skipped at
 * its exact length, or everything after it is misread. Results are stored in groups once the
 * reader is known not to have failed, so a false return can leave the earlier groups filled in.
 */
#include "common/avc/AvcSpsReader.h"

#include "common/avc/BitReader.h"

namespace {

// Sample aspect ratios of aspect_ratio_idc 1..15 (H.264 Table E-1).
constexpr uint32_t kSarTable[15][2] = {
    {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},  {24, 11}, {20, 11}, {32, 11},
    {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},   {3, 2},
};
// With this value the ratio is not in the table but follows as two 16-bit numbers.
constexpr uint32_t kExtendedSar = 255;

// For these profiles the set carries an extra block with chroma format, bit depths and scaling
// lists. A wrong answer here shifts every later field.
bool HasChromaFormat(uint32_t profileIdc) {
    switch (profileIdc) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
            return true;
        default:
            return false;
    }
}

// Skips one scaling list of `entries` coefficients; only the deltas are coded.
void SkipScalingList(BitReader& r, int entries) {
    int lastScale = 8;
    int nextScale = 8;
    for (int i = 0; i < entries && !r.Failed(); ++i) {
        // Once nextScale is 0 no more deltas are coded for this list, so the remaining turns must
        // read nothing. A first delta of -8 does this at once: 8 - 8 = 0.
        if (nextScale != 0) {
            // A valid delta lies in -128..127; a broken one may be any 32-bit
            // value, so the sum is taken wide and wrapped into 0..255.
            const int64_t sum = int64_t{lastScale} + r.ReadSe();
            // C++ remainders keep the sign, hence the added 256: 8 with a delta of -10 gives -2,
            // then 254.
            nextScale = static_cast<int>((sum % 256 + 256) % 256);
        }
        if (nextScale != 0) {
            lastScale = nextScale;
        }
    }
}

// The VUI up to the timing information; nothing after it is needed.
bool ReadVui(BitReader& r, AvcSpsInfo* info) {
    if (r.ReadBits(1)) {  // aspect_ratio_info_present_flag
        const uint32_t idc = r.ReadBits(8);
        if (idc == kExtendedSar) {
            const uint32_t w = r.ReadBits(16);
            const uint32_t h = r.ReadBits(16);
            // Checked before storing, so that a truncated set keeps the 1:1 default.
            if (r.Failed()) {
                return false;
            }
            info->sarWidth = w;
            info->sarHeight = h;
        } else if (idc >= 1 && idc <= 15) {
            // The table starts at idc 1, so idc 2 reads entry 1, 12:11. Idc 0 and the values from
            // 16 to 254 leave the ratio as it was.
            info->sarWidth = kSarTable[idc - 1][0];
            info->sarHeight = kSarTable[idc - 1][1];
        }
    }
    if (r.ReadBits(1)) {  // overscan_info_present_flag
        r.SkipBits(1);
    }
    if (r.ReadBits(1)) {      // video_signal_type_present_flag
        r.SkipBits(3 + 1);    // video_format, video_full_range_flag
        if (r.ReadBits(1)) {  // colour_description_present_flag
            r.SkipBits(24);
        }
    }
    if (r.ReadBits(1)) {  // chroma_loc_info_present_flag
        r.ReadUe();
        r.ReadUe();
    }
    if (r.ReadBits(1)) {  // timing_info_present_flag
        const uint32_t numUnitsInTick = r.ReadBits(32);
        const uint32_t timeScale = r.ReadBits(32);
        const uint32_t fixed = r.ReadBits(1);
        if (r.Failed()) {
            return false;
        }
        // One tick is a field's time, so a frame lasts two: 1 unit at a time scale of 50 is stored
        // as 2 and 50, 25 frames per second.
        info->twiceNumUnitsInTick = 2 * numUnitsInTick;
        info->timeScale = timeScale;
        info->fixedFrameRate = fixed;
    }
    return !r.Failed();
}

}  // namespace

// Drops the 03 that follows two zero bytes: 00 00 03 01 becomes 00 00 01. The test looks at the
// input, not the output, so a dropped 03 still separates the zeros around it.
std::vector<uint8_t> RemoveEmulationPrevention(const uint8_t* bytes, size_t count) {
    std::vector<uint8_t> out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == 0x03 && i >= 2 && bytes[i - 1] == 0 && bytes[i - 2] == 0) {
            continue;
        }
        out.push_back(bytes[i]);
    }
    return out;
}

// Expects the NAL unit from its header byte on, without a start code or length prefix.
bool ReadAvcSps(const uint8_t* nal, size_t size, AvcSpsInfo* info) {
    if (nal == nullptr || info == nullptr || size < 4) {
        return false;
    }
    const std::vector<uint8_t> rbsp = RemoveEmulationPrevention(nal, size);
    BitReader r(rbsp.data(), rbsp.size());

    r.SkipBits(3);  // forbidden_zero_bit, nal_ref_idc
    if (r.ReadBits(5) != 7 || r.Failed()) {
        return false;
    }
    const uint32_t profileIdc = r.ReadBits(8);
    r.SkipBits(8);  // constraint flags
    const uint32_t levelIdc = r.ReadBits(8);
    r.ReadUe();  // seq_parameter_set_id
    if (r.Failed()) {
        return false;
    }
    info->profileIdc = profileIdc;
    info->levelIdc = levelIdc;

    uint32_t chromaFormatIdc = 1;
    if (HasChromaFormat(profileIdc)) {
        chromaFormatIdc = r.ReadUe();
        if (chromaFormatIdc == 3) {
            r.SkipBits(1);  // separate_colour_plane_flag
        }
        const uint32_t bitDepthLumaMinus8 = r.ReadUe();
        r.ReadUe();     // bit_depth_chroma_minus8
        r.SkipBits(1);  // qpprime_y_zero_transform_bypass_flag
        const bool scalingMatrixPresent = r.ReadBits(1) != 0;
        if (r.Failed()) {
            return false;
        }
        info->chromaFormatIdc = chromaFormatIdc;
        info->bitDepthLuma = bitDepthLumaMinus8 + 8;
        if (scalingMatrixPresent) {
            // Six 4x4 lists, then two 8x8 lists, or six 8x8 lists for 4:4:4.
            const int lists = chromaFormatIdc == 3 ? 12 : 8;
            // Each list has its own presence flag; an absent list takes just that one bit.
            for (int i = 0; i < lists && !r.Failed(); ++i) {
                if (r.ReadBits(1)) {
                    SkipScalingList(r, i < 6 ? 16 : 64);
                }
            }
        }
    }

    const uint32_t log2MaxFrameNumMinus4 = r.ReadUe();
    const uint32_t picOrderCntType = r.ReadUe();
    if (r.Failed()) {
        return false;
    }
    info->log2MaxFrameNum = log2MaxFrameNumMinus4 + 4;
    if (picOrderCntType == 0) {
        const uint32_t lsbMinus4 = r.ReadUe();
        if (r.Failed()) {
            return false;
        }
        info->log2MaxPicOrderCntLsb = lsbMinus4 + 4;
    } else if (picOrderCntType == 1) {
        r.SkipBits(1);  // delta_pic_order_always_zero_flag
        r.ReadSe();     // offset_for_non_ref_pic
        r.ReadSe();     // offset_for_top_to_bottom_field
        // The count comes from the stream and may be huge in broken data, so the loop also ends
        // when the reader fails.
        const uint32_t cycle = r.ReadUe();
        for (uint32_t i = 0; i < cycle && !r.Failed(); ++i) {
            r.ReadSe();
        }
    }

    const uint32_t maxNumRefFrames = r.ReadUe();
    if (r.Failed()) {
        return false;
    }
    info->maxNumRefFrames = maxNumRefFrames;
    r.SkipBits(1);  // gaps_in_frame_num_value_allowed_flag
    const uint32_t widthInMbsMinus1 = r.ReadUe();
    const uint32_t heightInMapUnitsMinus1 = r.ReadUe();
    const uint32_t frameMbsOnly = r.ReadBits(1);
    if (r.Failed()) {
        return false;
    }
    info->frameMbsOnly = frameMbsOnly;
    if (!frameMbsOnly) {
        const uint32_t mbaff = r.ReadBits(1);
        if (r.Failed()) {
            return false;
        }
        info->mbAdaptiveFrameField = mbaff;
    }
    r.SkipBits(1);  // direct_8x8_inference_flag
    uint64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (r.ReadBits(1)) {
        cropLeft = r.ReadUe();
        cropRight = r.ReadUe();
        cropTop = r.ReadUe();
        cropBottom = r.ReadUe();
    }
    if (r.Failed()) {
        return false;
    }

    // Crop offsets count chroma samples: luma pixels per unit.
    const uint64_t fieldFactor = 2 - frameMbsOnly;
    uint64_t cropX = 1;
    uint64_t cropY = fieldFactor;
    // In 4:2:0 one unit is two luma pixels each way, and twice that vertically when fields are
    // allowed. Monochrome has no chroma samples and keeps the factors set above.
    if (chromaFormatIdc != 0) {
        cropX = chromaFormatIdc == 3 ? 1 : 2;
        cropY = fieldFactor * (chromaFormatIdc == 1 ? 2 : 1);
    }
    // 64-bit so that absurd sizes are recognised instead of wrapping.
    const uint64_t codedWidth = (uint64_t{widthInMbsMinus1} + 1) * 16;
    // A map unit is two macroblocks high unless the stream is frames only. For 1080 lines, 68
    // units * 16 = 1088, less a bottom crop of 4 * 2; with fields, 34 * 2 * 16 = 1088, less 2 * 4.
    const uint64_t codedHeight = (uint64_t{heightInMapUnitsMinus1} + 1) * fieldFactor * 16;
    const uint64_t cropWidth = (cropLeft + cropRight) * cropX;
    const uint64_t cropHeight = (cropTop + cropBottom) * cropY;
    // The first two tests keep the subtractions after them from wrapping below zero, and ensure at
    // least one pixel is left each way.
    if (cropWidth >= codedWidth || cropHeight >= codedHeight ||
        codedWidth - cropWidth > UINT32_MAX || codedHeight - cropHeight > UINT32_MAX) {
        return false;
    }
    info->width = static_cast<uint32_t>(codedWidth - cropWidth);
    info->height = static_cast<uint32_t>(codedHeight - cropHeight);

    // The size is already stored here, so a set cut off in the VUI returns false with width and
    // height filled in.
    const uint32_t vuiPresent = r.ReadBits(1);
    if (r.Failed()) {
        return false;
    }
    return vuiPresent ? ReadVui(r, info) : true;
}

// Reads the first parameter set of an avcC record: version 1 in byte 0, a big-endian length in
// bytes 6 and 7, the set itself from byte 8. Length bytes 00 1B mean 27 bytes, so the record must
// have at least 35.
bool ReadAvcConfigSps(const uint8_t* record, size_t size, AvcSpsInfo* info) {
    if (record == nullptr || size < 8 || record[0] != 1) {
        return false;
    }
    const size_t spsLength = (size_t{record[6]} << 8) | record[7];
    // Compared this way round because size is at least 8 here, so the subtraction can't wrap.
    if (spsLength > size - 8) {
        return false;
    }
    return ReadAvcSps(record + 8, spsLength, info);
}
