// Most-significant-bit-first reader over a byte buffer, with the Exp-Golomb
// codes of H.264. Running out of data is not an error path of its own: a read
// that cannot be satisfied returns 0 and sets Failed(), and every later read
// does the same, so a parser checks Failed() before it trusts a value.
#pragma once

#include <cstddef>
#include <cstdint>

class BitReader {
public:
    BitReader(const uint8_t* bytes, size_t count) : next_(bytes), left_(bytes ? count : 0) {}

    // n in 0..32. Returns 0 and fails when fewer than n bits remain.
    uint32_t ReadBits(unsigned n);
    void SkipBits(unsigned n) { ReadBits(n); }
    // Unsigned Exp-Golomb. Codes with more than 31 leading zeros do not fit
    // 32 bits and fail the reader.
    uint32_t ReadUe();
    // Signed Exp-Golomb: k = ue; (k + 1) / 2 for odd k, -(k / 2) for even k.
    int32_t ReadSe();

    // True once a read ran past the data or met an oversized code.
    bool Failed() const { return failed_; }

private:
    bool Refill();

    const uint8_t* next_;     ///< next byte to load into the cache
    size_t left_;             ///< bytes not yet loaded
    uint32_t cache_ = 0;      ///< pending bits, left-aligned
    unsigned cacheBits_ = 0;  ///< valid bits at the top of cache_
    bool failed_ = false;
};
