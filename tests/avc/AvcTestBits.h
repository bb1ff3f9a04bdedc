// Test-side H.264 bit writing: an MSB-first writer with Exp-Golomb codes, an
// emulation-prevention inserter, and the NAL units of Annex-B files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Packs bits most significant first. used_ counts the bits written so far, and a new zero byte is
// appended whenever it is a multiple of 8, so Bit only ever has to set ones.
class BitWriter {
public:
    void Bits(unsigned n, uint64_t value) {
        for (unsigned i = n; i-- > 0;) {
            Bit((value >> i) & 1);
        }
    }
    void Bit(unsigned b) {
        if (used_ % 8 == 0) {
            bytes_.push_back(0);
        }
        if (b) {
            bytes_.back() |= static_cast<uint8_t>(0x80 >> (used_ % 8));
        }
        ++used_;
    }
    // Writes v + 1 in binary, preceded by as many zeros as it has bits after its top one: v = 3
    // gives code 4 and len 2, so 00100. The sum is 64-bit so that the largest v does not wrap to
    // 0.
    void Ue(uint32_t v) {
        const uint64_t code = uint64_t{v} + 1;
        unsigned len = 0;
        while ((code >> len) > 1) {
            ++len;
        }
        Bits(len, 0);
        Bits(len + 1, code);
    }
    // Positive values take the odd codes and the rest the even ones: 2 becomes 3, -1 becomes 2, 0
    // stays 0.
    void Se(int32_t v) {
        Ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * int64_t{v}));
    }
    // rbsp_trailing_bits
    std::vector<uint8_t> Finish() {
        // The stop bit is written even when the data is byte-aligned, which then adds a whole 0x80
        // byte.
        Bit(1);
        while (used_ % 8) {
            Bit(0);
        }
        return bytes_;
    }

private:
    std::vector<uint8_t> bytes_;
    unsigned used_ = 0;
};

// Inserts 0x03 wherever two zero bytes are followed by a byte <= 3.
inline std::vector<uint8_t> AddEmulationPrevention(const std::vector<uint8_t>& rbsp) {
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            // The inserted byte breaks the run, so four zeros become 00 00 03 00 00.
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// NAL units (without start codes) of an Annex-B byte stream.
inline std::vector<std::vector<uint8_t>> SplitAnnexB(const std::string& data) {
    std::vector<std::vector<uint8_t>> units;
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    const size_t n = data.size();
    // npos means that no start code was seen yet; bytes before the first one belong to no unit.
    size_t start = std::string::npos;
    size_t i = 0;
    while (i + 3 <= n) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = i;
                // Zeros before a start code are not part of the unit, such as the first byte of a
                // four-byte 00 00 00 01.
                while (end > start && p[end - 1] == 0) {
                    --end;
                }
                units.emplace_back(p + start, p + end);
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != std::string::npos && start < n) {
        units.emplace_back(p + start, p + n);
    }
    return units;
}
