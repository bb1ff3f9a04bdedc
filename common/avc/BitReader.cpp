/*
 * Serves bits from a 32-bit cache that Refill loads up to four bytes at a time. ReadUe and ReadSe
 * build on ReadBits, so the failure it records stops them too.
 */
#include "common/avc/BitReader.h"

bool BitReader::Refill() {
    if (left_ == 0) {
        return false;
    }
    const size_t take = left_ < 4 ? left_ : 4;
    cache_ = 0;
    for (size_t i = 0; i < take; ++i) {
        cache_ |= uint32_t{next_[i]} << (24 - 8 * i);
    }
    next_ += take;
    left_ -= take;
    cacheBits_ = static_cast<unsigned>(8 * take);
    return true;
}

uint32_t BitReader::ReadBits(unsigned n) {
    if (failed_) {
        return 0;
    }
    uint64_t value = 0;
    while (n > 0) {
        if (cacheBits_ == 0 && !Refill()) {
            failed_ = true;
            return 0;
        }
        const unsigned take = n < cacheBits_ ? n : cacheBits_;
        // take is 1 to 32. A 32-bit value cannot be shifted by 32, so value has 64 bits and the
        // cache gets its own case below.
        value = (value << take) | (cache_ >> (32 - take));
        cache_ = take == 32 ? 0 : cache_ << take;
        cacheBits_ -= take;
        n -= take;
    }
    return static_cast<uint32_t>(value);
}

uint32_t BitReader::ReadUe() {
    unsigned zeros = 0;
    while (ReadBits(1) == 0) {
        if (failed_) {
            return 0;
        }
        if (++zeros > 31) {
            failed_ = true;
            return 0;
        }
    }
    const uint32_t rest = ReadBits(zeros);
    if (failed_) {
        return 0;
    }
    // The bits 00101 give zeros = 2 and rest = 1, so the result is 4 - 1 + 1 = 4, which ReadSe
    // turns into -2.
    return static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + rest);
}

int32_t BitReader::ReadSe() {
    const uint32_t k = ReadUe();
    if (k & 1) {
        return static_cast<int32_t>((k >> 1) + 1);
    }
    return -static_cast<int32_t>(k >> 1);
}
