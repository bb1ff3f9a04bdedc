// A MuxerSink over a real MemoryStream, the way the muxer's header capture
// works, with switches for the sinks' refusals: seeks refused (as while the
// muxer finishes) and a byte budget after which writes come up short.
#pragma once

#include <cstdint>
#include <string>

#include "Zelvora/base/MemoryStream.h"
#include "Zelvora/mux/MuxerSink.h"

class MemorySink : public MuxerSink {
public:
    int32_t Write(const void* bytes, uint32_t count) override {
        uint32_t allowed = count;
        if (budget >= 0 && allowed > static_cast<uint64_t>(budget)) {
            allowed = static_cast<uint32_t>(budget);
        }
        const uint32_t written = allowed == 0 ? 0 : stream.Write(bytes, allowed);
        if (budget >= 0) {
            budget -= written;
        }
        return static_cast<int32_t>(written);
    }
    int64_t Tell() override { return stream.Position(); }
    int64_t Seek(int64_t position) override {
        if (refuseSeeks || position < 0 || position > UINT32_MAX ||
            !stream.Seek(static_cast<uint32_t>(position))) {
            return -1;
        }
        return stream.Position();
    }

    std::string Bytes() const {
        return std::string(reinterpret_cast<const char*>(stream.Data()), stream.Length());
    }

    MemoryStream stream;
    bool refuseSeeks = false;
    int64_t budget = -1;  ///< bytes still accepted; -1: no limit
};

// "1A 45 DF A3" -> bytes.
inline std::string Hex(const std::string& text) {
    std::string out;
    unsigned value = 0;
    int digits = 0;
    for (char c : text) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        if (d < 0) continue;
        value = value * 16 + static_cast<unsigned>(d);
        if (++digits == 2) {
            out.push_back(static_cast<char>(value));
            value = 0;
            digits = 0;
        }
    }
    return out;
}

// bytes -> "1A 45 DF A3", for failure messages.
inline std::string ToHex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}
