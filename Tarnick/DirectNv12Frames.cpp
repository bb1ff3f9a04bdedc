#include "Tarnick/DirectNv12Frames.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "Tarnick/PictureBlocks.h"

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/macros.h>
}

// The start of every block the pool made. Blocks are made on decoding threads
// and looked up on the engine's thread. Once the pool exists it owns this
// record and frees it after it has been given up and its last block is back.
struct Nv12BlockRegistry {
    std::mutex mutex;
    std::vector<const uint8_t*> starts;
};

namespace {

// Decoders read a little past a plane's end (FFmpeg's own pools add as much).
constexpr size_t kPlanePadding = 16 + 64 + 64;  // bytes

// Zeroed like FFmpeg's own picture pools, so that a picture the decoder did
// not finish shows the same bytes as FFmpeg's.
AVBufferRef* AllocateBlock(void* opaque, size_t size) {
    AVBufferRef* block = AllocatePictureBlock(size);
    if (!block) return nullptr;
    auto* registry = static_cast<Nv12BlockRegistry*>(opaque);
    std::lock_guard<std::mutex> lock(registry->mutex);
    try {
        registry->starts.push_back(block->data);
    } catch (const std::bad_alloc&) {
        av_buffer_unref(&block);
    }
    return block;
}

void FreeRegistry(void* opaque) {
    delete static_cast<Nv12BlockRegistry*>(opaque);
}

// The chroma planes FFmpeg's alignment rules ask of context for a picture of
// layout's size, placed behind the NV12 payload; false when those rules give
// the luma plane a line size other than the width (or rows wider than it).
bool PlanChroma(AVCodecContext* context, const Nv12Layout& layout,
                DirectNv12Frames::ChromaPlanes* planes) {
    int w = layout.width, h = layout.height;
    int align[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(context, &w, &h, align);
    int linesize[4] = {};
    if (av_image_fill_linesizes(linesize, AV_PIX_FMT_YUV420P, w) < 0) return false;
    if (linesize[0] != layout.width || linesize[1] != linesize[2]) return false;
    for (int i = 0; i < 3; ++i) {
        if (align[i] > 0 && linesize[i] % align[i] != 0) return false;
    }
    const size_t planeBytes = static_cast<size_t>(linesize[1]) * ((h + 1) / 2) + kPlanePadding;
    const size_t dataAlign = static_cast<size_t>(std::max<int>(64, av_cpu_max_align()));
    planes->pitch = linesize[1];
    planes->u = FFALIGN(layout.TotalBytes() + kPlanePadding, dataAlign);
    planes->v = FFALIGN(planes->u + planeBytes, dataAlign);
    planes->blockSize = planes->v + planeBytes;
    return true;
}

}  // namespace

bool DirectNv12Frames::Suits(const AVCodec* codec) {
    if (!codec || !(codec->capabilities & AV_CODEC_CAP_DR1)) return false;
    return codec->id == AV_CODEC_ID_H264 || codec->id == AV_CODEC_ID_HEVC;
}

bool DirectNv12Frames::Attach(AVCodecContext* context, Nv12Layout layout) {
    Detach();
    if (layout.width <= 0 || layout.height <= 0) return false;
    blocks_ = new (std::nothrow) Nv12BlockRegistry();
    if (!blocks_) return false;
    layout_ = layout;
    context->opaque = this;
    context->get_buffer2 = GetBuffer;
#if FF_API_THREAD_SAFE_CALLBACKS
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
    context->thread_safe_callbacks = 1;
    _Pragma("GCC diagnostic pop")
#endif
    return true;
}

void DirectNv12Frames::Detach() {
    if (pool_) {
        av_buffer_pool_uninit(&pool_);  // frees the registry with the last block
    } else {
        delete blocks_;
    }
    pool_ = nullptr;
    blocks_ = nullptr;
    planes_ = ChromaPlanes();
}

AVBufferRef* DirectNv12Frames::NewBlock(AVCodecContext* context, ChromaPlanes* planes) {
    if (!PlanChroma(context, layout_, planes)) return nullptr;
    if (!pool_) {
        pool_ = av_buffer_pool_init2(planes->blockSize, blocks_, AllocateBlock, FreeRegistry);
        if (!pool_) return nullptr;
        planes_ = *planes;
    }
    if (planes->blockSize != planes_.blockSize) return nullptr;  // rules changed: not ours
    AVBufferRef* block = av_buffer_pool_get(pool_);
    if (block && reinterpret_cast<uintptr_t>(block->data) % av_cpu_max_align() != 0)
        av_buffer_unref(&block);
    return block;
}

int DirectNv12Frames::GetBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
    auto* self = static_cast<DirectNv12Frames*>(context->opaque);
    const Nv12Layout& l = self->layout_;
    ChromaPlanes planes;
    AVBufferRef* block = nullptr;
    if (self->enabled_.load(std::memory_order_relaxed) && frame->format == AV_PIX_FMT_YUV420P &&
        frame->width == l.width && frame->height == l.height) {
        block = self->NewBlock(context, &planes);
    }
    if (!block) return avcodec_default_get_buffer2(context, frame, flags);
    frame->buf[0] = block;
    frame->data[0] = block->data;
    frame->data[1] = block->data + planes.u;
    frame->data[2] = block->data + planes.v;
    frame->linesize[0] = l.width;
    frame->linesize[1] = frame->linesize[2] = planes.pitch;
    frame->extended_data = frame->data;
    return 0;
}

AVBufferRef* DirectNv12Frames::BlockOf(const AVFrame* frame) const {
    // The registry, not the pool: the pool is made on a decoding thread.
    if (!blocks_ || !frame->buf[0] || frame->data[0] != frame->buf[0]->data ||
        frame->width != layout_.width || frame->height != layout_.height ||
        frame->linesize[0] != layout_.width) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(blocks_->mutex);
    auto& starts = blocks_->starts;
    bool ours = std::find(starts.begin(), starts.end(), frame->data[0]) != starts.end();
    return ours ? frame->buf[0] : nullptr;
}
