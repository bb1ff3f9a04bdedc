// A transfer's ring of fixed-size slots: the transfer thread appends the
// response body, the reader consumes it in order. No locking here: the
// transfer (HttpDownloader) calls every operation under its mutex.
//
//   HTTP layer's read buffer --Store (copy 1)--> ring --Read (copy 2)--> reader's buffer
//
//        readIndex                     writeIndex
//            v                             v
//   +------+------+------+------+------+------+------+------+
//   | free | SEAL | SEAL | SEAL | SEAL | open | free | free |
//   +------+------+------+------+------+------+------+------+
//            [==readOffset==|.....unconsumed......|
//            \___________ Available() ____________/ \_Room()_/
//
//   slot i: buffer holds [0, length) bytes, readOffset <= length of them are
//   consumed. A sealed slot (writable 0) is full (length >= slotBytes, more
//   only for the last slot before a sealed one) and waits for the reader; an
//   open slot (writable 1) may still be appended to. Room() is what the
//   writer may still store without any slot growing past slotBytes: the free
//   end of its slot and the free slots after it, up to the first sealed one.
//
// Invariants (CheckInvariants asserts them):
//   - readIndex, writeIndex < count;
//   - readOffset <= length in every slot;
//   - a writable slot other than the one at writeIndex is empty
//     (length 0, readOffset 0): only the writer's slot holds data while open;
//   - a sealed slot holds data that is not yet fully consumed;
//   - the ring is full exactly when the slot at writeIndex is sealed; the
//     writer then waits (the transfer holds its request) until a read frees it;
//   - bytes leave in the order they came: walking from readIndex, sealed
//     slots first, then the writer's open slot;
//   - Unread() is the sum of (length - readOffset) over all slots.
// Memory: a slot takes its buffer (slotBytes) when it is first written and
// keeps it while the transfer runs, so refills allocate nothing; once the
// body has ended, ReleaseConsumed gives back the buffer of every slot read to
// its end (the downloader calls it then and after each read), to the pool of
// the playlist when there is one, so that the next part's ring reuses it. A Store of more than Room() bytes lets
// a slot whose successor is sealed grow past slotBytes (the overflow); the
// downloader holds the transfer while Room() is below one network read, so
// the ring stays within count x slotBytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Zelvora/source/SlotBufferPool.h"

// The bytes of one slot: a C-allocator buffer that is written before it is
// read, so it is never cleared (a ring refills megabytes per part).
class SlotBuffer {
public:
    const uint8_t* Data() const { return data_.get(); }
    uint32_t Length() const { return length_; }
    uint32_t Capacity() const { return capacity_; }
    // Appends n bytes; the buffer is made at least minCapacity bytes first
    // (taken from pool when it keeps buffers of that size) and grows
    // (keeping its bytes) only when they do not fit. False, with nothing
    // appended, when memory runs out.
    bool Append(const uint8_t* data, uint32_t n, uint32_t minCapacity, SlotBufferPool* pool);
    void Clear() { length_ = 0; }
    // Gives the buffer to pool when it keeps buffers of its size, else frees it.
    void Free(SlotBufferPool* pool);

private:
    struct FreeBytes {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, FreeBytes> data_;
    uint32_t capacity_ = 0;
    uint32_t length_ = 0;
};

struct RingSlot {
    SlotBuffer buffer;        ///< the slot's bytes; its length is the slot's length
    uint32_t readOffset = 0;  ///< bytes of buffer already consumed
    uint8_t writable = 1;     ///< 1 while the writer may append; 0 once sealed
};

class BufferRing {
public:
    // The most one ring may hold (slotBytes x count): what a playlist's block
    // line may ask for at most, so that input cannot make the memory grow.
    static constexpr uint64_t kMaxRingBytes = 64ull * 1024 * 1024;

    BufferRing() = default;
    ~BufferRing();
    BufferRing(const BufferRing&) = delete;
    BufferRing& operator=(const BufferRing&) = delete;

    // Allocates count empty, writable slots of slotBytes each (their buffers
    // come with the first bytes, from pool when it keeps buffers of that
    // size, and go back to it). False on bad geometry (slotBytes < 1024,
    // count < 2, more than kMaxRingBytes in all), a second call, or no memory.
    bool Create(uint32_t slotBytes, uint32_t count, std::shared_ptr<SlotBufferPool> pool = nullptr);
    bool Exists() const { return slots_ != nullptr; }

    // Appends n bytes at the writer's slot, advancing over slots as they fill.
    // Returns false (nothing stored) when the writer's slot is sealed.
    bool Store(const uint8_t* data, uint32_t n);
    // The writer must wait: the slot at writeIndex is sealed.
    bool Full() const { return slots_ && !slots_[writeIndex_].writable; }
    // Bytes a Store can take without any slot growing past slotBytes: the
    // free part of the writer's slot plus the open slots after it. The
    // downloader reads no more than this from the network, which keeps the
    // ring within count x slotBytes.
    uint32_t Room() const;

    // Bytes readable from readIndex towards the end of the array, stopping at
    // the first empty slot (slots before readIndex are not counted).
    uint32_t Available() const;
    // Every byte stored and not yet read or skipped, wherever it lies.
    uint64_t Unread() const { return unread_; }
    // Copies up to count bytes from readIndex on, never past the last slot of
    // the array in one call; frees fully consumed sealed slots. Returns the
    // bytes copied.
    uint32_t Read(uint8_t* destination, uint32_t count);
    // Drops n bytes; only when n < Available() and the target falls strictly
    // inside a slot's unconsumed bytes (ending exactly at a slot's end fails).
    bool Skip(uint32_t n);
    // Empties every slot and makes it writable; both indices to 0. Slots keep
    // their buffers.
    void Reset();
    // Once the writer is done: empties every slot whose bytes have all been
    // read (the writer's open slot too) and frees the buffers of all empty
    // slots; a slot still holding unread bytes keeps its own.
    void ReleaseConsumed();

    uint32_t SlotBytes() const { return slotBytes_; }
    uint32_t Count() const { return count_; }
    uint32_t ReadIndex() const { return readIndex_; }
    uint32_t WriteIndex() const { return writeIndex_; }
    const RingSlot& Slot(uint32_t i) const { return slots_[i]; }
    // Bytes held in all slots (consumed ones included), for memory checks.
    uint64_t HeldBytes() const;
    // Bytes of slot buffers allocated, for memory checks.
    uint64_t MemoryBytes() const;
    void CheckInvariants() const;

private:
    uint32_t Next(uint32_t i) const { return i + 1 == count_ ? 0 : i + 1; }
    bool Append(RingSlot& slot, const uint8_t* data, uint32_t n);
    void Empty(RingSlot& slot);

    std::shared_ptr<SlotBufferPool> pool_;  ///< where slot buffers come from and go, or null
    std::unique_ptr<RingSlot[]> slots_;  ///< count + 1 entries; the last is never used
    uint32_t slotBytes_ = 0;  ///< bytes per slot before it is sealed
    uint32_t count_ = 0;      ///< slots in use
    uint32_t readIndex_ = 0;  ///< slot the reader consumes next
    uint32_t writeIndex_ = 0;  ///< slot the writer fills
    uint64_t unread_ = 0;      ///< bytes stored, not yet read or skipped
};
