// Reading a structured fuzz input front to back. Running out is no error: a
// value read past the end is 0 and a byte run is cut short, so every input
// means something.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), left_(data ? size : 0) {}

    size_t Left() const { return left_; }
    uint8_t Byte() {
        if (left_ == 0) return 0;
        --left_;
        return *data_++;
    }
    uint16_t U16() {  // little-endian
        uint16_t low = Byte();
        return static_cast<uint16_t>(low | (Byte() << 8));
    }
    std::string_view Bytes(size_t count) {
        count = std::min(count, left_);
        std::string_view run(reinterpret_cast<const char*>(data_), count);
        data_ += count;
        left_ -= count;
        return run;
    }
    std::string_view Rest() { return Bytes(left_); }

private:
    const uint8_t* data_;
    size_t left_;
};
