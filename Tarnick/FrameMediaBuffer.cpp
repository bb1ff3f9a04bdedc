#include "Tarnick/FrameMediaBuffer.h"

#include <atomic>
#include <cstring>
#include <new>

#include "platform/mf/MfError.h"

namespace {

class FrameMediaBuffer final : public IMFMediaBuffer, public IMF2DBuffer2 {
public:
    FrameMediaBuffer(AVBufferRef* block, DWORD length, LONG pitch)
        : block_(block), length_(length), current_(length), pitch_(pitch) {}
    ~FrameMediaBuffer() { av_buffer_unref(&block_); }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMFMediaBuffer) {
            *object = static_cast<IMFMediaBuffer*>(this);
        } else if (riid == IID_IMF2DBuffer || riid == IID_IMF2DBuffer2) {
            *object = static_cast<IMF2DBuffer2*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ref_.Add(); }
    ULONG Release() override {
        ULONG left = ref_.Release();
        if (left == 0) delete this;
        return left;
    }

    HRESULT Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override {
        if (!buffer) return E_POINTER;
        *buffer = block_->data;
        if (maxLength) *maxLength = length_;
        if (currentLength) *currentLength = current_.load();
        return S_OK;
    }
    HRESULT Unlock() override { return S_OK; }
    HRESULT GetCurrentLength(DWORD* length) override {
        if (!length) return E_POINTER;
        *length = current_.load();
        return S_OK;
    }
    HRESULT SetCurrentLength(DWORD length) override {
        if (length > length_) return E_INVALIDARG;
        current_.store(length);
        return S_OK;
    }
    HRESULT GetMaxLength(DWORD* length) override {
        if (!length) return E_POINTER;
        *length = length_;
        return S_OK;
    }

    HRESULT Lock2D(BYTE** scanline0, LONG* pitch) override {
        if (!scanline0 || !pitch) return E_POINTER;
        *scanline0 = block_->data;
        *pitch = pitch_;
        return S_OK;
    }
    HRESULT Lock2DSize(MF2DBuffer_LockFlags, BYTE** scanline0, LONG* pitch, BYTE** start,
                       DWORD* length) override {
        if (!start || !length) return E_POINTER;
        HRESULT hr = Lock2D(scanline0, pitch);
        if (FAILED(hr)) return hr;
        *start = block_->data;
        *length = length_;
        return S_OK;
    }
    HRESULT Copy2DTo(IMF2DBuffer2* destination) override {
        if (!destination) return E_POINTER;
        return destination->ContiguousCopyFrom(block_->data, length_);
    }
    HRESULT Unlock2D() override { return S_OK; }
    HRESULT GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) override {
        return Lock2D(scanline0, pitch);
    }
    HRESULT IsContiguousFormat(BOOL* contiguous) override {
        if (!contiguous) return E_POINTER;
        *contiguous = 1;
        return S_OK;
    }
    HRESULT GetContiguousLength(DWORD* length) override { return GetMaxLength(length); }
    HRESULT ContiguousCopyTo(BYTE* destination, DWORD destinationLength) override {
        if (!destination) return E_POINTER;
        if (destinationLength < length_) return E_INVALIDARG;
        std::memcpy(destination, block_->data, length_);
        return S_OK;
    }
    HRESULT ContiguousCopyFrom(const BYTE* source, DWORD sourceLength) override {
        if (!source) return E_POINTER;
        if (sourceLength < length_) return E_INVALIDARG;
        // The decoder may still read this picture: write into a copy of our own.
        if (av_buffer_make_writable(&block_) < 0) return E_OUTOFMEMORY;
        std::memcpy(block_->data, source, length_);
        return S_OK;
    }

private:
    RefCount ref_;
    AVBufferRef* block_;  ///< one reference; at least length_ bytes
    const DWORD length_;  ///< bytes of the payload
    std::atomic<DWORD> current_;
    const LONG pitch_;  ///< bytes per luma row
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
    auto* b = new (std::nothrow) FrameMediaBuffer(block, length, pitch);
    if (!b) {
        av_buffer_unref(&block);
        return E_OUTOFMEMORY;
    }
    *buffer = b;
    return S_OK;
}
