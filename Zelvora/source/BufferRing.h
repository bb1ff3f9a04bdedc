// The downloader's ring of fixed-size slots: the request thread appends the
// response body, the reader consumes it in order. No locking here: the
// downloader calls every operation under its ring lock.
//
//        readIndex                     writeIndex
//            v                             v
//   +------+------+------+------+------+------+------+------+
//   | free | SEAL | SEAL | SEAL | SEAL | open | free | free |
//   +------+------+------+------+------+------+------+------+
//            [==readOffset==|.....unconsumed......|
//
//   slot i: stream holds [0, length) bytes, readOffset <= length of them are
//   consumed. A sealed slot (writable 0) is full (length >= slotBytes, more
//   only for the last slot before a sealed one) and waits for the reader; an
//   open slot (writable 1) may still be appended to.
//
// Invariants (CheckInvariants asserts them):
//   - readIndex, writeIndex < count;
//   - readOffset <= length in every slot;
//   - a writable slot other than the one at writeIndex is empty
//     (length 0, readOffset 0): only the writer's slot holds data while open;
//   - a sealed slot holds data that is not yet fully consumed;
//   - the ring is full exactly when the slot at writeIndex is sealed; the
//     writer then waits (the downloader's gate) until a read frees it;
//   - bytes leave in the order they came: walking from readIndex, sealed
//     slots first, then the writer's open slot.
// Memory: a Store of more than Room() bytes lets a slot whose successor is
// sealed grow past slotBytes (the overflow); storing at most Room() at a time
// keeps the ring within count x slotBytes.
#pragma once

#include <cstdint>
#include <memory>

#include "Zelvora/base/MemoryStream.h"

struct RingSlot {
    MemoryStream stream;     ///< the slot's bytes; its length is the slot's length
    uint32_t readOffset = 0;  ///< bytes of stream already consumed
    uint8_t writable = 1;    ///< 1 while the writer may append; 0 once sealed
};

class BufferRing {
public:
    BufferRing() = default;
    BufferRing(const BufferRing&) = delete;
    BufferRing& operator=(const BufferRing&) = delete;

    // Allocates count empty, writable slots of slotBytes each. False on bad
    // geometry (slotBytes < 1024, count < 2), a second call, or no memory.
    bool Create(uint32_t slotBytes, uint32_t count);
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
    // Copies up to count bytes from readIndex on, never past the last slot of
    // the array in one call; frees fully consumed sealed slots. Returns the
    // bytes copied.
    uint32_t Read(uint8_t* destination, uint32_t count);
    // Drops n bytes; only when n < Available() and the target falls strictly
    // inside a slot's unconsumed bytes (ending exactly at a slot's end fails).
    bool Skip(uint32_t n);
    // Empties every slot and makes it writable; both indices to 0.
    void Reset();

    uint32_t SlotBytes() const { return slotBytes_; }
    uint32_t Count() const { return count_; }
    uint32_t ReadIndex() const { return readIndex_; }
    uint32_t WriteIndex() const { return writeIndex_; }
    const RingSlot& Slot(uint32_t i) const { return slots_[i]; }
    // Bytes held in all slots (consumed ones included), for memory checks.
    uint64_t HeldBytes() const;
    void CheckInvariants() const;

private:
    uint32_t Next(uint32_t i) const { return i + 1 == count_ ? 0 : i + 1; }
    bool Append(RingSlot& slot, const uint8_t* data, uint32_t n);
    void Empty(RingSlot& slot);

    std::unique_ptr<RingSlot[]> slots_;  ///< count + 1 entries; the last is never used
    uint32_t slotBytes_ = 0;  ///< bytes per slot before it is sealed
    uint32_t count_ = 0;      ///< slots in use
    uint32_t readIndex_ = 0;  ///< slot the reader consumes next
    uint32_t writeIndex_ = 0;  ///< slot the writer fills
};
