#include "Tarnick/FrameMediaBuffer.h"

#include <new>

namespace {

// One reference to a picture's block. Others hold it while FFmpeg's count
// of references is above ours: the decoder's reference pictures and queued
// frames, or another sample made from the same picture.
class PictureBlockRef final : public SharedBlock {
public:
    explicit PictureBlockRef(AVBufferRef* block) : block_(block) {}
    BYTE* Data() override { return block_->data; }
    bool HeldByOthers() override { return !av_buffer_is_writable(block_); }
    void Release() override { delete this; }

private:
    ~PictureBlockRef() { av_buffer_unref(&block_); }
    AVBufferRef* block_;
};

}  // namespace

HRESULT CreateFrameMediaBuffer(AVBufferRef* block, DWORD length, LONG pitch,
                               IMFMediaBuffer** buffer) {
    if (!buffer) {
        av_buffer_unref(&block);
        return E_POINTER;
    }
    *buffer = nullptr;
    if (!block || block->size < length) {
        av_buffer_unref(&block);
        return E_INVALIDARG;
    }
    auto* ref = new (std::nothrow) PictureBlockRef(block);
    if (!ref) {
        av_buffer_unref(&block);
        return E_OUTOFMEMORY;
    }
    return CreateSharedBlock2DBuffer(ref, length, pitch, buffer);
}
