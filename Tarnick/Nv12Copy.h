// Building blocks of NV12 packing. Sizes are in bytes; chroma is 4:2:0.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies n bytes. With 16-byte-aligned pointers on a processor with SSE4.1 the
// source is read with non-temporal loads, so that a decoded picture read once
// does not displace the cache; otherwise an ordinary copy. Null pointers or
// n = 0 copy nothing.
void StreamingCopy(uint8_t* dst, const uint8_t* src, size_t n);

// Writes n bytes: n / 2 pairs, each the next U byte then the next V byte.
void InterleaveChroma(uint8_t* dst, const uint8_t* u, const uint8_t* v, size_t n);

// Interleaves the chroma planes of a width × height 4:2:0 picture into the
// NV12 chroma plane at dst (Nv12Layout's rows, no gaps). The planes hold
// ceil(height / 2) rows of ceil(width / 2) samples, chromaPitch bytes apart.
void PackChromaToNv12(uint8_t* dst, const uint8_t* u, const uint8_t* v, int width, int height,
                      int chromaPitch);

// Packs planar 4:2:0 of width × height into NV12 at dst, laid out as
// Nv12Layout says. The chroma planes hold ceil(height / 2) rows of
// ceil(width / 2) samples each, chromaPitch bytes apart.
void PackPlanesToNv12(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                      int height, int lumaPitch, int chromaPitch);
