// EBML element encoding onto a MuxerSink. Element IDs are passed as the 32-bit
// number that holds the ID's bytes including its length marker (0x1A45DFA3,
// 0x4286, 0xAE, ...). Value writers return false on an invalid ID, a size that
// needs more than 8 bytes, or a short write; bytes already written stay.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Zelvora/mux/MuxerSink.h"

namespace ebml {

// Width in bytes of an element ID, from the marker bit of its first non-zero
// byte; 0 for an invalid ID (0, no marker in the top four bits, or a marker
// that disagrees with the number of bytes).
constexpr int IdLength(uint32_t id) {
    int bytes = 4;
    while (bytes > 0 && (id >> (8 * (bytes - 1))) == 0) {
        --bytes;
    }
    if (bytes == 0) {
        return 0;
    }
    const uint32_t first = id >> (8 * (bytes - 1));
    int marked = 0;
    for (int length = 1; length <= 4; ++length) {
        if (first & (0x100u >> length)) {
            marked = length;
            break;
        }
    }
    return marked == bytes ? bytes : 0;
}

// The largest value a variable-length integer of width bytes can carry; the
// all-ones pattern is reserved for "unknown size".
constexpr uint64_t MaxVintValue(int width) {
    return (uint64_t{1} << (7 * width)) - 2;
}

// The fewest bytes (1..8) that encode value, or 9 when 8 are not enough.
constexpr int VintLength(uint64_t value) {
    for (int width = 1; width <= 8; ++width) {
        if (value <= MaxVintValue(width)) {
            return width;
        }
    }
    return 9;
}

// First byte of an unknown-size field of width bytes (FF, 7F, ..., 01); the
// rest of the field is FF.
constexpr uint8_t UnknownSizeLead(int width) {
    return static_cast<uint8_t>(0x1FF >> width);
}

// Fewest bytes that hold value as a big-endian unsigned integer (1..8).
constexpr int UIntLength(uint64_t value) {
    int n = 1;
    while (n < 8 && (value >> (8 * n)) != 0) {
        ++n;
    }
    return n;
}

}  // namespace ebml

// One open master element. Destroying it while it is open closes it
// (EndMaster), so a master opened on a scope gets its size on every way out.
struct EbmlMaster {
    EbmlMaster() = default;
    ~EbmlMaster();
    EbmlMaster(const EbmlMaster&) = delete;
    EbmlMaster& operator=(const EbmlMaster&) = delete;

    MuxerSink* sink = nullptr;  ///< not owned; null once closed
    int64_t dataStart = 0;      ///< sink position just after the size placeholder
    int32_t sizeLength = 0;     ///< width of the size placeholder, 1..8
};

bool WriteElementId(MuxerSink* sink, uint32_t id);
// length 0: the fewest bytes. An explicit length must hold the value
// (at most 2^(7 * length) - 2), otherwise nothing is written.
bool WriteVint(MuxerSink* sink, uint64_t value, int length);
bool WriteUInt(MuxerSink* sink, uint32_t id, uint64_t value);
// Always an 8-byte IEEE-754 double.
bool WriteFloat(MuxerSink* sink, uint32_t id, double value);
// Also for strings: pass their length, no terminator.
bool WriteBinary(MuxerSink* sink, uint32_t id, const void* bytes, uint32_t count);
// One element whose payload is parts[0] then parts[1].
bool WriteBlock(MuxerSink* sink, uint32_t id, const void* const parts[2],
                const uint32_t lengths[2]);

bool WriteUInt(EbmlMaster& master, uint32_t id, uint64_t value);
bool WriteFloat(EbmlMaster& master, uint32_t id, double value);
bool WriteBinary(EbmlMaster& master, uint32_t id, const void* bytes, uint32_t count);
bool WriteBlock(EbmlMaster& master, uint32_t id, const void* const parts[2],
                const uint32_t lengths[2]);

// Writes the ID and an unknown-size placeholder whose width follows sizeHint
// (0: 8 bytes, else the fewest bytes that hold sizeHint) and records the
// position of the content. The hint is a promise: the content must fit the
// width. Write results are not checked here. master must not be open.
void StartMaster(EbmlMaster* master, MuxerSink* sink, uint32_t id, uint64_t sizeHint);
// Patches the size by seeking back. When the sink refuses the seek, or the
// content broke the hint's promise, the placeholder stays and the element keeps
// its unknown size; the output position is the end of the content either way.
// The master is closed afterwards; closing a closed master does nothing.
void EndMaster(EbmlMaster* master);
