#include "Zelvora/source/BufferRing.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

bool BufferRing::Create(uint32_t slotBytes, uint32_t count) {
    if (slots_ || slotBytes < 1024 || count < 2) return false;
    slots_.reset(new (std::nothrow) RingSlot[size_t{count} + 1]);
    if (!slots_) return false;
    slotBytes_ = slotBytes;
    count_ = count;
    readIndex_ = writeIndex_ = 0;
    CheckInvariants();
    return true;
}

bool BufferRing::Append(RingSlot& slot, const uint8_t* data, uint32_t n) {
    if (n == 0) return true;
    // A slot keeps its buffer when emptied: sized once to a whole slot, it
    // takes every later fill without reallocating.
    if (slot.stream.Length() == 0 && !slot.stream.EnsureCapacity(slotBytes_)) return false;
    // Appends after whatever the slot holds, whatever the stream's position.
    slot.stream.Seek(slot.stream.Length());
    return slot.stream.Write(data, n) == n;
}

void BufferRing::Empty(RingSlot& slot) {
    slot.stream.SetLength(0);
    slot.readOffset = 0;
    slot.writable = 1;
}

bool BufferRing::Store(const uint8_t* data, uint32_t n) {
    if (!slots_ || n == 0) return slots_ != nullptr;
    RingSlot* current = &slots_[writeIndex_];
    if (!current->writable) return false;
    uint32_t next = Next(writeIndex_);
    bool ok = true;
    if (current->stream.Length() + uint64_t{n} > slotBytes_ && slots_[next].writable) {
        // Fill the current slot, then spread the rest over the following ones.
        uint32_t fit = slotBytes_ - current->stream.Length();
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
                if (current->stream.Length() >= slotBytes_) {
                    current->writable = 0;
                    writeIndex_ = Next(writeIndex_);
                }
                break;
            }
            uint32_t piece = std::min(rest, slotBytes_ - current->stream.Length());
            ok = Append(*current, data + done, piece);
            done += piece;
            if (current->stream.Length() >= slotBytes_) {
                current->writable = 0;
                writeIndex_ = Next(writeIndex_);
            }
        }
    } else {
        ok = Append(*current, data, n);
        if (current->stream.Length() >= slotBytes_) {
            current->writable = 0;
            writeIndex_ = next;
        }
    }
    CheckInvariants();
    return ok;
}

uint32_t BufferRing::Room() const {
    if (!slots_ || Full()) return 0;
    uint64_t room = slotBytes_ - slots_[writeIndex_].stream.Length();
    for (uint32_t i = Next(writeIndex_); i != writeIndex_ && slots_[i].writable; i = Next(i)) room += slotBytes_;
    return static_cast<uint32_t>(std::min<uint64_t>(room, UINT32_MAX));
}

uint32_t BufferRing::Available() const {
    if (!slots_) return 0;
    uint64_t total = 0;
    for (uint32_t i = readIndex_; i < count_; ++i) {
        const RingSlot& slot = slots_[i];
        if (slot.stream.Length() == 0) break;
        total += slot.stream.Length() - slot.readOffset;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX));
}

uint32_t BufferRing::Read(uint8_t* destination, uint32_t count) {
    if (!slots_ || !destination || count == 0) return 0;
    uint32_t copied = 0;
    for (uint32_t i = readIndex_; i < count_ && copied < count; ++i) {
        RingSlot& slot = slots_[i];
        uint32_t unconsumed = slot.stream.Length() - slot.readOffset;
        if (slot.stream.Length() == 0 || unconsumed == 0) break;
        uint32_t n = std::min(unconsumed, count - copied);
        std::memcpy(destination + copied, slot.stream.Data() + slot.readOffset, n);
        slot.readOffset += n;
        copied += n;
        if (!slot.writable && slot.readOffset == slot.stream.Length()) {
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
    for (;; ++target) {
        if (target >= count_) return false;
        const RingSlot& slot = slots_[target];
        uint32_t unconsumed = slot.stream.Length() - slot.readOffset;
        if (left < unconsumed) break;
        if (left == unconsumed) return false;  // would end exactly at the slot's end
        left -= unconsumed;
    }
    for (uint32_t i = readIndex_; i < target; ++i) Empty(slots_[i]);
    slots_[target].readOffset += left;
    readIndex_ = target;
    CheckInvariants();
    return true;
}

void BufferRing::Reset() {
    if (!slots_) return;
    for (uint32_t i = 0; i < count_; ++i) Empty(slots_[i]);
    readIndex_ = writeIndex_ = 0;
    CheckInvariants();
}

uint64_t BufferRing::HeldBytes() const {
    uint64_t total = 0;
    for (uint32_t i = 0; slots_ && i < count_; ++i) total += slots_[i].stream.Length();
    return total;
}

void BufferRing::CheckInvariants() const {
    if (!slots_) return;
    assert(readIndex_ < count_ && writeIndex_ < count_);
    for (uint32_t i = 0; i < count_; ++i) {
        const RingSlot& slot = slots_[i];
        assert(slot.readOffset <= slot.stream.Length());
        if (slot.writable && i != writeIndex_) assert(slot.stream.Length() == 0 && slot.readOffset == 0);
        if (!slot.writable) {
            assert(slot.stream.Length() >= slotBytes_);
            assert(slot.readOffset < slot.stream.Length());
        }
        (void)slot;
    }
}
