// A positioned byte stream as the part demuxer sees it: read, seek, tell and
// size of the bytes of one part.
#pragma once

#include <cstdint>

class PartDataSource;

class IOCallback {
public:
    // Bytes read; 0 at the end of the part or on error (the byte count does
    // not tell them apart; PartSourceIO records which).
    virtual uint32_t Read(void* buffer, uint32_t size) = 0;
    virtual uint32_t Write(const void* buffer, uint32_t size) = 0;
    // whence: SEEK_SET or SEEK_CUR. Returns whether the position moved.
    virtual bool Seek(int64_t offset, int whence) = 0;
    virtual int64_t Tell() = 0;
    // Total size of the part in bytes; 0 when unknown.
    virtual int64_t Size() { return 0; }
    // Whether the stream was cancelled: a Read of 0 bytes then means that,
    // and FFmpeg's own waits give up (its interrupt callback asks this).
    virtual bool Interrupted() { return false; }
    virtual PartDataSource* Source() { return nullptr; }
    virtual ~IOCallback() = default;
};
