/*
 * Moves bytes through the slots with two indices. Store advances writeIndex_, sealing slots as
 * they reach slotBytes_; Read and Skip advance readIndex_, and each sealed slot they leave behind
 * is emptied and made writable, which is what lets a stopped writer go on. unread_ is adjusted
 * along with the bytes, and CheckInvariants recounts it from the slots after an operation has
 * changed them. Slot buffers are obtained lazily by SlotBuffer::Append and end up in the pool or
 * back with the C allocator.
 */
#include "Zelvora/source/BufferRing.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

bool SlotBuffer::Append(const uint8_t* data, uint32_t n, uint32_t minCapacity, SlotBufferPool* pool) {
    if (n == 0) return true;
    uint64_t end = uint64_t{length_} + n;
    if (end > UINT32_MAX) return false;
    uint32_t need = std::max(static_cast<uint32_t>(end), minCapacity);
    // Only a slot without a buffer asks the pool, and only when the sizes match exactly;
    // otherwise, or when the pool has none to give, need stays above capacity_ and the allocation
    // below runs.
    if (capacity_ == 0 && pool && pool->BufferBytes() == need) {
        if (uint8_t* kept = pool->Take()) {
            data_.reset(kept);
            capacity_ = need;
        }
    }
    if (need > capacity_) {
        // A fresh buffer for n bytes is (n rounded down to a multiple of 4) + 8.
        size_t bytes = (size_t{need} & ~size_t{3}) + 8;
        // With no buffer yet, realloc acts as malloc. On success it has already disposed of the
        // old block, so data_ must release that pointer before reset, or it would be freed twice.
        auto* grown = static_cast<uint8_t*>(std::realloc(data_.get(), bytes));
        if (!grown) return false;  // the old buffer and its bytes stay
        (void)data_.release();
        data_.reset(grown);
        // Records need, not the allocated size, so that Free can match it against the pool's
        // buffer size. Rounding down drops at most 3 bytes and the added 8 cover them: a need of
        // 1027 allocates 1032.
        capacity_ = need;
    }
    std::memcpy(data_.get() + length_, data, n);
    length_ = static_cast<uint32_t>(end);
    return true;
}

void SlotBuffer::Free(SlotBufferPool* pool) {
    // A buffer that grew by overflow no longer has the pool's size and is freed instead.
    if (pool && capacity_ == pool->BufferBytes())
        pool->Give(data_.release());
    else
        data_.reset();
    capacity_ = length_ = 0;
}

BufferRing::~BufferRing() {
    for (uint32_t i = 0; slots_ && i < count_; ++i) slots_[i].buffer.Free(pool_.get());
}

bool BufferRing::Create(uint32_t slotBytes, uint32_t count, std::shared_ptr<SlotBufferPool> pool) {
    if (slots_ || slotBytes < 1024 || count < 2 || uint64_t{slotBytes} * count > kMaxRingBytes) return false;
    slots_.reset(new (std::nothrow) RingSlot[size_t{count} + 1]);
    if (!slots_) return false;
    pool_ = std::move(pool);
    slotBytes_ = slotBytes;
    count_ = count;
    readIndex_ = writeIndex_ = 0;
    CheckInvariants();
    return true;
}

bool BufferRing::Append(RingSlot& slot, const uint8_t* data, uint32_t n) {
    // A slot keeps its buffer when emptied: sized once to a whole slot, it
    // takes every later fill without reallocating.
    if (!slot.buffer.Append(data, n, slotBytes_, pool_.get())) return false;
    // Counted only after the bytes are in the slot, so a failed allocation leaves unread_ true.
    unread_ += n;
    return true;
}

void BufferRing::Empty(RingSlot& slot) {
    slot.buffer.Clear();
    slot.readOffset = 0;
    slot.writable = 1;
}

bool BufferRing::Store(const uint8_t* data, uint32_t n) {
    if (!slots_ || n == 0) return slots_ != nullptr;
    RingSlot* current = &slots_[writeIndex_];
    if (!current->writable) return false;
    uint32_t next = Next(writeIndex_);
    bool ok = true;
    // Splits only when the chunk does not fit and the next slot is open. With slots of 1024 bytes,
    // 1000 held and 100 arriving, 24 bytes fill and seal this slot and 76 go to the next. When the
    // next slot is sealed, the else branch puts the whole chunk here and lets the slot grow.
    if (current->buffer.Length() + uint64_t{n} > slotBytes_ && slots_[next].writable) {
        // Fill the current slot, then spread the rest over the following ones.
        uint32_t fit = slotBytes_ - current->buffer.Length();
        ok = Append(*current, data, fit);
        current->writable = 0;
        writeIndex_ = next;
        uint32_t done = fit;
        while (ok && done < n) {
            current = &slots_[writeIndex_];
            uint32_t rest = n - done;
            if (!slots_[Next(writeIndex_)].writable) {
                // Nowhere to go next: this slot takes the overflow. Once sealed,
                // the writer moves on to the (sealed) next slot and waits there:
                // staying on this one would let the next chunk land in a slot
                // the reader has already passed.
                ok = Append(*current, data + done, rest);
                if (current->buffer.Length() >= slotBytes_) {
                    current->writable = 0;
                    writeIndex_ = Next(writeIndex_);
                }
                break;
            }
            uint32_t piece = std::min(rest, slotBytes_ - current->buffer.Length());
            ok = Append(*current, data + done, piece);
            done += piece;
            if (current->buffer.Length() >= slotBytes_) {
                current->writable = 0;
                writeIndex_ = Next(writeIndex_);
            }
        }
    } else {
        ok = Append(*current, data, n);
        // An exact fit seals the slot at once. If the next slot is still sealed, writeIndex_ now
        // rests on it and Full() becomes true.
        if (current->buffer.Length() >= slotBytes_) {
            current->writable = 0;
            writeIndex_ = next;
        }
    }
    CheckInvariants();
    return ok;
}

uint32_t BufferRing::Room() const {
    if (!slots_ || Full()) return 0;
    // Uses the slot's length, not its unread bytes: what the reader has consumed from the open
    // slot is not free space until the slot is emptied.
    uint64_t room = slotBytes_ - slots_[writeIndex_].buffer.Length();
    for (uint32_t i = Next(writeIndex_); i != writeIndex_ && slots_[i].writable; i = Next(i)) room += slotBytes_;
    return static_cast<uint32_t>(std::min<uint64_t>(room, UINT32_MAX));
}

uint32_t BufferRing::Available() const {
    if (!slots_) return 0;
    uint64_t total = 0;
    // Does not wrap. With 4 slots, readIndex_ 3 and the writer in slot 1, only slot 3 is counted;
    // slots 0 and 1 show up once Read has finished slot 3 and moved readIndex_ to 0.
    for (uint32_t i = readIndex_; i < count_; ++i) {
        const RingSlot& slot = slots_[i];
        if (slot.buffer.Length() == 0) break;
        total += slot.buffer.Length() - slot.readOffset;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

uint32_t BufferRing::Read(uint8_t* destination, uint32_t count) {
    if (!slots_ || !destination || count == 0) return 0;
    uint32_t copied = 0;
    for (uint32_t i = readIndex_; i < count_ && copied < count; ++i) {
        RingSlot& slot = slots_[i];
        uint32_t unconsumed = slot.buffer.Length() - slot.readOffset;
        if (slot.buffer.Length() == 0 || unconsumed == 0) break;
        uint32_t n = std::min(unconsumed, count - copied);
        std::memcpy(destination + copied, slot.buffer.Data() + slot.readOffset, n);
        slot.readOffset += n;
        copied += n;
        unread_ -= n;
        // Only a sealed slot is recycled. A drained open slot keeps its length and readOffset,
        // because the writer continues at that length and the reader at that offset.
        if (!slot.writable && slot.readOffset == slot.buffer.Length()) {
            Empty(slot);
            readIndex_ = Next(i);
        } else {
            break;  // count satisfied, or the writer's slot is drained
        }
    }
    CheckInvariants();
    return copied;
}

bool BufferRing::Skip(uint32_t n) {
    if (!slots_ || n == 0 || n >= Available()) return false;
    uint32_t left = n;
    uint32_t target = readIndex_;
    // This search changes nothing, so a refusal leaves the ring as it was. With two full, unread
    // slots of 1024 bytes and more data behind them, skipping 1500 passes the first and leaves 476
    // for the second; skipping 2048 meets left == unconsumed in the second and fails.
    for (;; ++target) {
        if (target >= count_) return false;
        const RingSlot& slot = slots_[target];
        uint32_t unconsumed = slot.buffer.Length() - slot.readOffset;
        if (left < unconsumed) break;
        if (left == unconsumed) return false;  // would end exactly at the slot's end
        left -= unconsumed;
    }
    for (uint32_t i = readIndex_; i < target; ++i) Empty(slots_[i]);
    slots_[target].readOffset += left;
    readIndex_ = target;
    unread_ -= n;
    CheckInvariants();
    return true;
}

void BufferRing::Reset() {
    if (!slots_) return;
    for (uint32_t i = 0; i < count_; ++i) Empty(slots_[i]);
    readIndex_ = writeIndex_ = 0;
    unread_ = 0;
    CheckInvariants();
}

void BufferRing::ReleaseConsumed() {
    for (uint32_t i = 0; slots_ && i < count_; ++i) {
        RingSlot& slot = slots_[i];
        // Slots released below have no unread bytes, so unread_ and both indices stay valid
        // without adjustment.
        if (slot.readOffset < slot.buffer.Length()) continue;  // unread bytes stay
        slot.buffer.Free(pool_.get());
        slot.readOffset = 0;
        slot.writable = 1;
    }
    CheckInvariants();
}

uint64_t BufferRing::MemoryBytes() const {
    uint64_t total = 0;
    for (uint32_t i = 0; slots_ && i < count_; ++i) total += slots_[i].buffer.Capacity();
    return total;
}

uint64_t BufferRing::HeldBytes() const {
    uint64_t total = 0;
    for (uint32_t i = 0; slots_ && i < count_; ++i) total += slots_[i].buffer.Length();
    return total;
}

// With NDEBUG defined the asserts vanish and the walk has no effect; the void casts then keep the
// variables from being reported as unused.
void BufferRing::CheckInvariants() const {
    if (!slots_) return;
    assert(readIndex_ < count_ && writeIndex_ < count_);
    uint64_t unread = 0;
    for (uint32_t i = 0; i < count_; ++i) {
        const RingSlot& slot = slots_[i];
        assert(slot.readOffset <= slot.buffer.Length());
        unread += slot.buffer.Length() - slot.readOffset;
        if (slot.writable && i != writeIndex_) assert(slot.buffer.Length() == 0 && slot.readOffset == 0);
        if (!slot.writable) {
            assert(slot.buffer.Length() >= slotBytes_);
            assert(slot.readOffset < slot.buffer.Length());
        }
        (void)slot;
    }
    assert(unread == unread_);
    (void)unread;
}
