// Ring slot buffers kept between the transfers of one playlist. A ring that
// is done with a buffer gives it back here and the next transfer's ring
// takes it, so the parts after the first touch no fresh memory (no page
// faults for every part) and the buffers all parts use together stay within
// the pool's cap plus what the live rings hold. Shared by the table's
// sources and their downloaders, which may outlive the table.
//
// Thread-safe: its mutex is a leaf lock (rings give and take under their
// transfer's mutex).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

class SlotBufferPool {
public:
    // The most one pool (one stream's) keeps, whatever it is asked for: the
    // size of the largest ring a playlist may ask for.
    static constexpr uint64_t kMaxKeptBytes = 64ull * 1024 * 1024;

    // bufferBytes: the size of every buffer kept; capBytes: the most kept at
    // once (at most kMaxKeptBytes).
    SlotBufferPool(uint32_t bufferBytes, uint64_t capBytes);
    ~SlotBufferPool();
    SlotBufferPool(const SlotBufferPool&) = delete;
    SlotBufferPool& operator=(const SlotBufferPool&) = delete;

    uint32_t BufferBytes() const { return bufferBytes_; }
    // A kept buffer of BufferBytes() bytes, or null when none is left.
    uint8_t* Take();
    // Keeps a buffer of BufferBytes() bytes (from the C allocator) while
    // below the cap, else frees it.
    void Give(uint8_t* buffer);
    // For tests: bytes kept now.
    uint64_t KeptBytes();

private:
    const uint32_t bufferBytes_;
    const uint64_t capBytes_;
    std::mutex mutex_;
    std::vector<uint8_t*> kept_;
};
