// A growable byte buffer with one position shared by reads and writes.
//
//   0 <= position <= length <= capacity        (all in bytes, 32-bit)
//   [0, length) holds valid bytes; position is where the next Read or Write
//   starts. An empty stream has no buffer and all three counters 0.
//
// Buffers come from the C allocator. A fresh buffer for n bytes takes
// (n rounded down to a multiple of 4) + 8 bytes and records capacity n; a
// grown buffer is reallocated to exactly the size the write needs (no
// doubling). Not locked: the owner serialises access.
#pragma once

#include <cstddef>
#include <cstdint>

class MemoryStream {
public:
    MemoryStream() = default;
    ~MemoryStream();
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
    MemoryStream(MemoryStream&& other) noexcept;
    MemoryStream& operator=(MemoryStream&& other) noexcept;

    // Copies up to count bytes from position into destination and returns how
    // many were copied (0 at the end, for a null destination or count 0).
    // With peek the position stays where it was.
    uint32_t Read(void* destination, uint32_t count, bool peek);
    // Stores count bytes at position, moving it past them and extending the
    // length as needed. Returns count, or 0 when nothing was stored (null
    // source, count 0, allocation failure, or an end beyond 4 GiB - 1); on 0
    // the stream is unchanged.
    uint32_t Write(const void* source, uint32_t count);
    // n <= length: truncates and moves the position to n (also when it was
    // before n). n > length: extends with zero bytes, position kept.
    bool SetLength(uint32_t n);
    // Moves the position to p, first extending the stream with zero bytes when
    // p lies beyond its length.
    bool Seek(uint32_t p);
    // Makes the buffer hold at least n bytes, keeping length, position and
    // contents, so that writes up to n bytes need no further allocation.
    bool EnsureCapacity(uint32_t n) { return Grow(n); }

    const uint8_t* Data() const { return data_; }
    uint8_t* Data() { return data_; }
    uint32_t Capacity() const { return capacity_; }
    uint32_t Position() const { return position_; }
    uint32_t Length() const { return length_; }

    // Size the C allocator is asked for when a fresh buffer of n bytes is made.
    static constexpr size_t FreshAllocationSize(uint32_t n) { return (size_t{n} & ~size_t{3}) + 8; }

private:
    // Ensures a buffer of at least n bytes, replacing (not preserving) a
    // smaller one. Used only while the stream holds no data. Returns whether a
    // buffer exists.
    bool Reserve(uint32_t n);
    // Ensures a buffer of at least n bytes, preserving its contents; bytes
    // added by the growth read as zero. A failed growth keeps the old buffer
    // and its data. Returns whether a buffer of n bytes exists.
    bool Grow(uint32_t n);
    void Free();

    uint8_t* data_ = nullptr;  ///< owned, from malloc/realloc
    uint32_t capacity_ = 0;    ///< bytes the buffer is known to hold
    uint32_t position_ = 0;    ///< offset of the next read or write
    uint32_t length_ = 0;      ///< number of valid bytes
};
