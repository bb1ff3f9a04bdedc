#include "Tarnick/PictureBlocks.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

extern "C" {
#include <libavutil/macros.h>
}

namespace {

constexpr size_t kHugePage = 2 << 20;  // bytes

// A block mapped on its own: the start of its huge pages and their length.
struct BlockMapping {
    uint8_t* start;
    size_t length;  ///< bytes, whole huge pages
};

void UnmapBlock(void* opaque, uint8_t*) {
    auto* mapping = static_cast<BlockMapping*>(opaque);
    munmap(mapping->start, mapping->length);
    delete mapping;
}

// size bytes on whole huge pages of their own, zero-filled by the kernel.
AVBufferRef* MapBlock(size_t size) {
    const size_t length = FFALIGN(size, kHugePage);
    auto* mapping = new (std::nothrow) BlockMapping{nullptr, length};
    if (!mapping) return nullptr;
    // One huge page more than needed, so that a huge-page boundary falls inside.
    void* base = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        delete mapping;
        return nullptr;
    }
    auto* bytes = static_cast<uint8_t*>(base);
    const size_t head =
        FFALIGN(reinterpret_cast<uintptr_t>(bytes), kHugePage) - reinterpret_cast<uintptr_t>(bytes);
    mapping->start = bytes + head;
    if (head) munmap(bytes, head);
    if (kHugePage - head) munmap(mapping->start + length, kHugePage - head);
    madvise(mapping->start, length, MADV_HUGEPAGE);
    AVBufferRef* block = av_buffer_create(mapping->start, size, UnmapBlock, mapping, 0);
    if (!block) UnmapBlock(mapping, nullptr);
    return block;
}

}  // namespace

AVBufferRef* AllocatePictureBlock(size_t size) {
    return size >= kHugePage / 2 ? MapBlock(size) : av_buffer_allocz(size);
}

PictureBlockPool CreatePictureBlockPool(size_t size) {
    return PictureBlockPool(av_buffer_pool_init(size, AllocatePictureBlock));
}
