// The byte output of the EBML writer. Positions are absolute byte offsets of
// the output.
#pragma once

#include <cstdint>

class MuxerSink {
public:
    // Returns the number of bytes written; anything but count is a short write.
    virtual int32_t Write(const void* bytes, uint32_t count) = 0;
    virtual int64_t Tell() = 0;
    // Returns the new position, or -1 when the seek is refused.
    virtual int64_t Seek(int64_t position) = 0;
    virtual ~MuxerSink() = default;
};
