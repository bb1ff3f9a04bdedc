// Memory for decoded pictures and NV12 payloads: blocks that a pool hands out
// again and again, so each costs its page faults once. Blocks of half a huge
// page or more are mapped on huge pages of their own (asked for, not
// required): a 4K picture then costs a handful of page faults instead of
// four thousand, and copies through it miss the TLB less.
#pragma once

#include <cstddef>
#include <memory>

extern "C" {
#include <libavutil/buffer.h>
}

// size bytes, zero-filled, starting at least 64-byte aligned; null when out
// of memory.
AVBufferRef* AllocatePictureBlock(size_t size);

// Gives a pool up; blocks still held live on until they are released.
struct PictureBlockPoolDeleter {
    void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
};
using PictureBlockPool = std::unique_ptr<AVBufferPool, PictureBlockPoolDeleter>;

// A pool of size-byte blocks made by AllocatePictureBlock; empty when out of
// memory.
PictureBlockPool CreatePictureBlockPool(size_t size);
