// Turns a part's frames into what the stream's tracks expect: H.264 in the
// track's length-prefixed form (from start codes, or from another length
// size), with the part's parameter sets in front of every keyframe when the
// part's configuration differs from the track header's (or once any part's
// did); AAC without ADTS headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Zelvora/mux/PartCodecs.h"

class PacketShaper {
public:
    // track: what the track headers carry; part: the part whose frames follow.
    // carrySets: put the part's parameter sets before its keyframes.
    void UsePart(const PartCodecs& track, const PartCodecs& part, bool carrySets);

    // The bytes to write for one frame: the frame itself when it needs no
    // change, else a buffer of this shaper valid until the next call. False
    // when the frame cannot be read as its part declares.
    bool ShapeVideo(const uint8_t* data, size_t size, bool keyframe, const uint8_t** out,
                    size_t* outSize);
    bool ShapeAudio(const uint8_t* data, size_t size, const uint8_t** out, size_t* outSize);

private:
    int trackLengthSize = 4;
    int partLengthSize = 4;
    bool annexB = false;
    bool adts = false;
    bool carrySets = false;
    std::vector<std::vector<uint8_t>> sps, pps;  ///< the part's, carried in-band
    std::vector<uint8_t> buffer;
    std::vector<avc::NalSpan> units;
};
