/*
 * Copies picture data and packs planar 4:2:0 pictures into NV12, using SSE instructions on x86 and
 * plain code elsewhere. PackPlanesToNv12 copies the luma and leaves the chroma to
 * PackChromaToNv12, which calls InterleaveChroma on the whole plane or row by row. StreamingCopy
 * stands apart as a plain byte copy with a faster path for aligned memory.
 */
#include "Tarnick/Nv12Copy.h"

#include <cstring>

#include "Tarnick/Nv12Layout.h"
#include "platform/mf/MfBuffer.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TARNICK_X86 1
#endif

namespace {

#if TARNICK_X86
bool HasSse41() {
    static const bool has = __builtin_cpu_supports("sse4.1");
    return has;
}

// dst and src 16-byte aligned. Whole 256-byte blocks read with sixteen
// non-temporal loads before their stores, then whole 16-byte pieces; the last
// n mod 16 bytes are copied plainly so that nothing past src + n is read.
__attribute__((target("sse4.1"))) void StreamingCopySse41(uint8_t* dst, const uint8_t* src,
                                                          size_t n) {
    _mm_sfence();
    // The cast drops const only because some headers declare the streaming load with a non-const
    // pointer; the source is never written.
    auto* in = reinterpret_cast<__m128i*>(const_cast<uint8_t*>(src));
    auto* out = reinterpret_cast<__m128i*>(dst);
    size_t blocks = n / 256;
    for (size_t b = 0; b < blocks; ++b) {
        __m128i r[16];
        for (int i = 0; i < 16; ++i) r[i] = _mm_stream_load_si128(in + i);
        for (int i = 0; i < 16; ++i) _mm_store_si128(out + i, r[i]);
        in += 16;
        out += 16;
    }
    // For n = 300 there is one block, then 44 / 16 = 2 pieces, so done is 288 and 12 bytes are
    // left for memcpy.
    size_t pieces = (n % 256) / 16;
    for (size_t i = 0; i < pieces; ++i) _mm_store_si128(out + i, _mm_stream_load_si128(in + i));
    size_t done = blocks * 256 + pieces * 16;
    std::memcpy(dst + done, src + done, n - done);
}
#endif

}  // namespace

void StreamingCopy(uint8_t* dst, const uint8_t* src, size_t n) {
    if (!dst || !src || n == 0) return;
#if TARNICK_X86
    // The low four bits of the combined addresses are zero only if both pointers are 16-byte
    // aligned; the aligned loads and stores would fault otherwise.
    bool aligned =
        ((reinterpret_cast<uintptr_t>(dst) | reinterpret_cast<uintptr_t>(src)) & 15) == 0;
    if (aligned && HasSse41()) {
        StreamingCopySse41(dst, src, n);
        return;
    }
#endif
    std::memcpy(dst, src, n);
}

void InterleaveChroma(uint8_t* dst, const uint8_t* u, const uint8_t* v, size_t n) {
    size_t pairs = n / 2;
    size_t i = 0;
#if TARNICK_X86
    // Each round turns 16 U and 16 V bytes into 32 output bytes, the low halves first. For n = 100
    // there are 50 pairs: three rounds take 48 and the loop below the last 2.
    for (; i + 16 <= pairs; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i), _mm_unpacklo_epi8(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i + 16), _mm_unpackhi_epi8(a, b));
    }
#endif
    for (; i < pairs; ++i) {
        dst[2 * i] = u[i];
        dst[2 * i + 1] = v[i];
    }
}

void PackChromaToNv12(uint8_t* dst, const uint8_t* u, const uint8_t* v, int width, int height,
                      int chromaPitch) {
    if (width <= 0 || height <= 0) return;
    const Nv12Layout layout{width, height};
    // When the pitch equals the chroma width, rows follow each other without gaps and can be
    // treated as one run.
    if (chromaPitch == layout.ChromaWidth()) {
        InterleaveChroma(dst, u, v, layout.ChromaBytes());  // packed planes: one pass
        return;
    }
    const size_t rowBytes = layout.ChromaRowBytes();
    for (int row = 0; row < layout.ChromaRows(); ++row) {
        InterleaveChroma(dst, u, v, rowBytes);
        // The sources step by their pitch, skipping row padding, while the output rows stay
        // tightly packed.
        u += chromaPitch;
        v += chromaPitch;
        dst += rowBytes;
    }
}

void PackPlanesToNv12(uint8_t* dst, const uint8_t* y, const uint8_t* u, const uint8_t* v, int width,
                      int height, int lumaPitch, int chromaPitch) {
    if (width <= 0 || height <= 0) return;
    MFCopyImage(dst, width, y, lumaPitch, static_cast<DWORD>(width), static_cast<DWORD>(height));
    // The luma was written with a stride of width, so the chroma starts right behind it.
    PackChromaToNv12(dst + Nv12Layout{width, height}.LumaBytes(), u, v, width, height, chromaPitch);
}
