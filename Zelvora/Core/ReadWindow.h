// The engine's output while a read is being filled: the muxer's bytes go
// straight into the reader's buffer, and only what does not fit goes to the
// spill stream, where the next read finds it. Positions are those of one
// continuous output: [0, size) is the reader's buffer, size and on the spill.
// Behaves as the spill alone would (zero-filled extension on a seek beyond
// the end; a write either stored whole or not at all).
#pragma once

#include <cstdint>

#include "Zelvora/base/MemoryStream.h"

class ReadWindow {
public:
    // destination must stay valid until Close; spill must be empty.
    void Open(uint8_t* destination, uint32_t size, MemoryStream* spill);
    // Returns the bytes that went into the reader's buffer; the spill's
    // position is back at its start.
    uint32_t Close();
    bool IsOpen() const { return spill != nullptr; }

    uint32_t Write(const void* bytes, uint32_t count);
    bool Seek(uint32_t position);
    uint32_t Tell() const { return position; }
    // Bytes written so far, in the buffer and the spill.
    uint32_t Length() const;

private:
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    uint32_t length = 0;       ///< bytes valid in buffer
    uint32_t position = 0;     ///< over buffer and spill
    MemoryStream* spill = nullptr;  ///< not owned; null while closed
};
