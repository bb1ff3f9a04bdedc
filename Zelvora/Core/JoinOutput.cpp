/*
 * Writes, seeks and position queries go to the read window while it is open and to the output
 * buffer otherwise, whereas CopyOut reads the buffer directly.
 */
#include "Zelvora/Core/JoinOutput.h"

uint32_t JoinOutput::WriteOutput(const void* bytes, uint32_t count) {
    return window_.IsOpen() ? window_.Write(bytes, count) : buffer_.Write(bytes, count);
}

bool JoinOutput::SeekOutput(int64_t position) {
    if (position < 0 || position > UINT32_MAX) return false;
    const auto p = static_cast<uint32_t>(position);
    return window_.IsOpen() ? window_.Seek(p) : buffer_.Seek(p);
}

int64_t JoinOutput::TellOutput() {
    return window_.IsOpen() ? window_.Tell() : buffer_.Position();
}

uint32_t JoinOutput::MuxedLength() const {
    return window_.IsOpen() ? window_.Length() : buffer_.Length();
}

uint32_t JoinOutput::CopyOut(uint8_t* destination, uint32_t count) {
    uint32_t n = buffer_.Read(destination, count, false);
    // Emptied once used up, since OpenWindow needs an empty buffer before the next read.
    if (buffer_.Position() >= buffer_.Length()) buffer_.SetLength(0);
    return n;
}
