/*
 * Serializes EBML elements to a sink as an ID, a size and a payload. Simple elements know their
 * size up front, while a master is started with an unknown-size placeholder, filled by further
 * writes to the same sink, and patched when it ends. Nested masters must therefore end innermost
 * first, which scoped EbmlMaster objects do by themselves. The sink must outlive any master still
 * open on it.
 */
#include "Zelvora/mux/EbmlWriter.h"

#include <bit>
#include <cstring>

namespace {

bool WriteAll(MuxerSink* sink, const void* bytes, uint32_t count) {
    // An empty payload succeeds without touching the sink, so its pointer may be null.
    if (count == 0) {
        return true;
    }
    return sink->Write(bytes, count) == static_cast<int32_t>(count);
}

// value as n big-endian bytes (n <= 8) into out.
void BigEndian(uint64_t value, int n, uint8_t* out) {
    for (int i = n - 1; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

bool WriteSize(MuxerSink* sink, uint64_t size) {
    return WriteVint(sink, size, 0);
}

}  // namespace

EbmlMaster::~EbmlMaster() {
    EndMaster(this);
}

bool WriteElementId(MuxerSink* sink, uint32_t id) {
    // The ID already contains its length marker and goes out as is: 0x4286 starts with 0x42, whose
    // marker means 2 bytes, matching its width.
    const int length = ebml::IdLength(id);
    if (sink == nullptr || length == 0) {
        return false;
    }
    uint8_t bytes[4];
    BigEndian(id, length, bytes);
    return WriteAll(sink, bytes, static_cast<uint32_t>(length));
}

bool WriteVint(MuxerSink* sink, uint64_t value, int length) {
    if (sink == nullptr || length < 0 || length > 8) {
        return false;
    }
    if (length == 0) {
        length = ebml::VintLength(value);
        if (length > 8) {
            return false;
        }
    } else if (value > ebml::MaxVintValue(length)) {
        return false;  // would spill into the length marker
    }
    uint8_t bytes[8];
    // The marker bit sits just above the 7 * length value bits: 5 in one byte becomes 85, and 500
    // in two becomes 41 F4.
    BigEndian(value | (uint64_t{1} << (7 * length)), length, bytes);
    return WriteAll(sink, bytes, static_cast<uint32_t>(length));
}

bool WriteUInt(MuxerSink* sink, uint32_t id, uint64_t value) {
    const int n = ebml::UIntLength(value);
    uint8_t bytes[9];
    // n is at most 8, so the size always fits one byte: 300 is written as 82 01 2C, and 0 still
    // takes one payload byte, 81 00.
    bytes[0] = static_cast<uint8_t>(0x80 + n);
    BigEndian(value, n, bytes + 1);
    return WriteElementId(sink, id) && WriteAll(sink, bytes, static_cast<uint32_t>(n + 1));
}

bool WriteFloat(MuxerSink* sink, uint32_t id, double value) {
    uint8_t bytes[9];
    bytes[0] = 0x88;
    BigEndian(std::bit_cast<uint64_t>(value), 8, bytes + 1);
    return WriteElementId(sink, id) && WriteAll(sink, bytes, sizeof bytes);
}

bool WriteBinary(MuxerSink* sink, uint32_t id, const void* bytes, uint32_t count) {
    if (count != 0 && bytes == nullptr) {
        return false;
    }
    return WriteElementId(sink, id) && WriteSize(sink, count) && WriteAll(sink, bytes, count);
}

bool WriteBlock(MuxerSink* sink, uint32_t id, const void* const parts[2],
                const uint32_t lengths[2]) {
    if ((lengths[0] != 0 && parts[0] == nullptr) || (lengths[1] != 0 && parts[1] == nullptr)) {
        return false;
    }
    // The sum is widened to 64 bits so that two large lengths cannot wrap.
    return WriteElementId(sink, id) && WriteSize(sink, uint64_t{lengths[0]} + lengths[1]) &&
           WriteAll(sink, parts[0], lengths[0]) && WriteAll(sink, parts[1], lengths[1]);
}

// A closed master has a null sink, so writing through it returns false; the same holds for the
// overloads below.
bool WriteUInt(EbmlMaster& master, uint32_t id, uint64_t value) {
    return WriteUInt(master.sink, id, value);
}

bool WriteFloat(EbmlMaster& master, uint32_t id, double value) {
    return WriteFloat(master.sink, id, value);
}

bool WriteBinary(EbmlMaster& master, uint32_t id, const void* bytes, uint32_t count) {
    return WriteBinary(master.sink, id, bytes, count);
}

bool WriteBlock(EbmlMaster& master, uint32_t id, const void* const parts[2],
                const uint32_t lengths[2]) {
    return WriteBlock(master.sink, id, parts, lengths);
}

void StartMaster(EbmlMaster* master, MuxerSink* sink, uint32_t id, uint64_t sizeHint) {
    if (sink == nullptr) {
        return;
    }
    // One byte holds sizes up to 126, so a hint of 200 takes two and the placeholder is 7F FF.
    int width = sizeHint == 0 ? 8 : ebml::VintLength(sizeHint);
    if (width > 8) {
        width = 8;
    }
    uint8_t placeholder[8];
    std::memset(placeholder, 0xFF, sizeof placeholder);
    placeholder[0] = ebml::UnknownSizeLead(width);
    WriteElementId(sink, id);
    WriteAll(sink, placeholder, static_cast<uint32_t>(width));
    master->sink = sink;
    // The position is taken after the placeholder, so the ID and size field are not counted in the
    // element's size.
    master->dataStart = sink->Tell();
    master->sizeLength = width;
}

void EndMaster(EbmlMaster* master) {
    MuxerSink* sink = master->sink;
    if (sink == nullptr) {
        return;
    }
    // Cleared before the early return below, so the master is closed on every path and its
    // destructor does not patch again.
    master->sink = nullptr;
    const int64_t end = sink->Tell();
    const int64_t size = end - master->dataStart;
    if (size < 0 || static_cast<uint64_t>(size) > ebml::MaxVintValue(master->sizeLength)) {
        return;  // a size that does not fit would corrupt the field: keep it unknown
    }
    if (sink->Seek(master->dataStart - master->sizeLength) > 0) {
        // The original width is kept so the content need not move: size 5 in 8 bytes is 01, six
        // zero bytes, then 05.
        WriteVint(sink, static_cast<uint64_t>(size), master->sizeLength);
        // Without this return to the end, the next element would overwrite the content.
        sink->Seek(end);
    }
}
