// Byte layout of one NV12 payload, the same as FFmpeg's NV12 with no row
// padding: the luma plane (height rows of width bytes), then the chroma plane
// right after it (ceil(height / 2) rows of ceil(width / 2) U/V pairs, U first).
// Odd sizes round the chroma plane up, so the last column and row of the
// picture keep their chroma; a chroma row is then one byte longer than a luma
// row. Sizes in bytes.
#pragma once

#include <cstddef>

struct Nv12Layout {
    int width = 0;   ///< pixels
    int height = 0;  ///< pixels

    constexpr int ChromaWidth() const { return (width + 1) / 2; }  ///< U/V pairs per row
    constexpr int ChromaRows() const { return (height + 1) / 2; }
    constexpr size_t LumaBytes() const { return static_cast<size_t>(width) * height; }
    constexpr size_t ChromaRowBytes() const { return 2 * static_cast<size_t>(ChromaWidth()); }
    constexpr size_t ChromaBytes() const { return ChromaRowBytes() * ChromaRows(); }
    constexpr size_t TotalBytes() const { return LumaBytes() + ChromaBytes(); }
};

static_assert(Nv12Layout{4, 2}.TotalBytes() == 12);
static_assert(Nv12Layout{853, 479}.TotalBytes() == 853 * 479 + 854 * 240);
static_assert(Nv12Layout{1, 1}.TotalBytes() == 3);
