/*
 * Rewrites a part's H.264 and AAC frames into the form the tracks hold. UsePart stores the part's
 * layout and parameter sets, so it has to run before the first frame of each part. Rewritten video
 * lives in one reused buffer; unchanged video and all audio are pointers into the caller's data.
 */
#include "Zelvora/mux/PacketShaper.h"

#include "Zelvora/mux/AacConfig.h"

void PacketShaper::UsePart(const PartCodecs& track, const PartCodecs& part, bool carry) {
    trackLengthSize = track.video.lengthSize;
    partLengthSize = part.video.lengthSize;
    annexB = part.videoAnnexB;
    adts = part.audioAdts;
    carrySets = carry;
    sps = part.video.sps;
    pps = part.video.pps;
}

bool PacketShaper::ShapeVideo(const uint8_t* data, size_t size, bool keyframe, const uint8_t** out,
                              size_t* outSize) {
    const bool addSets = carrySets && keyframe;
    if (!annexB && !addSets && partLengthSize == trackLengthSize) {
        *out = data;
        *outSize = size;
        return true;
    }
    if (annexB) {
        units = avc::SplitAnnexB(data, size);
    } else if (!avc::SplitLengthPrefixed(data, size, partLengthSize, &units)) {
        return false;
    }
    bool hasSps = false;
    for (const avc::NalSpan& unit : units) hasSps = hasSps || unit.Type() == avc::kNalSps;
    buffer.clear();
    // A keyframe with its own SPS gets no stored sets, neither SPS nor PPS. Otherwise the SPS go
    // first, since a PPS refers to one.
    if (addSets && !hasSps) {
        for (const auto& set : sps)
            if (!avc::AppendLengthPrefixed({set.data(), set.size()}, trackLengthSize, &buffer)) return false;
        for (const auto& set : pps)
            if (!avc::AppendLengthPrefixed({set.data(), set.size()}, trackLengthSize, &buffer)) return false;
    }
    for (const avc::NalSpan& unit : units) {
        // Access unit delimiters only mark the start-code form's boundaries.
        if (unit.Type() == avc::kNalAccessUnitDelimiter) continue;
        if (!avc::AppendLengthPrefixed(unit, trackLengthSize, &buffer)) return false;
    }
    *out = buffer.data();
    *outSize = buffer.size();
    return true;
}

bool PacketShaper::ShapeAudio(const uint8_t* data, size_t size, const uint8_t** out,
                              size_t* outSize) {
    AdtsHeader header;
    // Tested on each packet: one without a readable header, or with several raw blocks behind it,
    // passes unchanged. After a 7-byte header, a 200-byte packet yields 193 bytes.
    if (adts && ReadAdtsHeader(data, size, &header) && header.rawBlocks == 1 &&
        header.headerSize <= size) {
        *out = data + header.headerSize;
        *outSize = size - header.headerSize;
        return true;
    }
    *out = data;
    *outSize = size;
    return true;
}
