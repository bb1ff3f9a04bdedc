/*
 * Keeps returned buffers in a stack under one mutex, so Take hands out the one given back last.
 */
#include "Zelvora/source/SlotBufferPool.h"

#include <cstdlib>
#include <new>

SlotBufferPool::SlotBufferPool(uint32_t bufferBytes, uint64_t capBytes)
    : bufferBytes_(bufferBytes), capBytes_(capBytes < kMaxKeptBytes ? capBytes : kMaxKeptBytes) {}

SlotBufferPool::~SlotBufferPool() {
    for (uint8_t* buffer : kept_) std::free(buffer);
}

uint8_t* SlotBufferPool::Take() {
    std::lock_guard lock(mutex_);
    if (kept_.empty()) return nullptr;
    uint8_t* buffer = kept_.back();
    kept_.pop_back();
    return buffer;
}

void SlotBufferPool::Give(uint8_t* buffer) {
    if (!buffer) return;
    {
        std::lock_guard lock(mutex_);
        // Counts the buffer about to be added: with 64 KiB buffers and a 1 MiB cap the 16th is
        // kept and the 17th freed.
        if ((kept_.size() + 1) * uint64_t{bufferBytes_} <= capBytes_) {
            try {
                kept_.push_back(buffer);
                return;
            } catch (const std::bad_alloc&) {
            }
        }
    }
    // Reached when the cap is full or the vector cannot grow.
    std::free(buffer);
}

uint64_t SlotBufferPool::KeptBytes() {
    std::lock_guard lock(mutex_);
    return kept_.size() * uint64_t{bufferBytes_};
}
