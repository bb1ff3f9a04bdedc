#include "platform/mf/MfBuffer.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "platform/mf/MfError.h"
#include "platform/mf/MfGuids.h"

namespace {

// Byte storage aligned for 16-byte vector loads; rounded up so that a final
// 16-byte load of the last piece stays inside the allocation.
BYTE* AllocateAligned(size_t bytes) {
    size_t rounded = (bytes + 15) / 16 * 16;
    return static_cast<BYTE*>(std::aligned_alloc(16, rounded ? rounded : 16));
}

// One buffer for every kind: plain memory, an NV12 image of its own, or an
// image over a shared block.
class MediaBuffer final : public IMFMediaBuffer, public IMF2DBuffer2 {
public:
    // pitch 0: a plain memory buffer without the 2D interfaces. data: owned
    // memory when block is null, else block's.
    MediaBuffer(BYTE* data, SharedBlock* block, DWORD maxLength, LONG pitch)
        : data_(data), block_(block), maxLength_(maxLength), pitch_(pitch) {}
    ~MediaBuffer() {
        if (block_) {
            block_->Release();
        } else {
            std::free(data_);
        }
    }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMFMediaBuffer) {
            *object = static_cast<IMFMediaBuffer*>(this);
        } else if ((riid == IID_IMF2DBuffer || riid == IID_IMF2DBuffer2) && pitch_ > 0) {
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
        HRESULT hr = Acquire(MF2DBuffer_LockFlags_ReadWrite, buffer);
        if (FAILED(hr)) return hr;
        if (maxLength) *maxLength = maxLength_;
        if (currentLength) *currentLength = currentLength_.load();
        return S_OK;
    }
    HRESULT Unlock() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (locks_ == 0) return E_FAIL;  // unbalanced
        if (--locks_ == 0) lockAccess_ = 0;
        return S_OK;
    }
    HRESULT GetCurrentLength(DWORD* length) override {
        if (!length) return E_POINTER;
        *length = currentLength_.load();
        return S_OK;
    }
    HRESULT SetCurrentLength(DWORD length) override {
        if (length > maxLength_) return E_INVALIDARG;
        currentLength_.store(length);
        return S_OK;
    }
    HRESULT GetMaxLength(DWORD* length) override {
        if (!length) return E_POINTER;
        *length = maxLength_;
        return S_OK;
    }

    HRESULT Lock2D(BYTE** scanline0, LONG* pitch) override {
        if (!scanline0 || !pitch) return E_POINTER;
        HRESULT hr = Acquire(MF2DBuffer_LockFlags_ReadWrite, scanline0);
        if (SUCCEEDED(hr)) *pitch = pitch_;
        return hr;
    }
    HRESULT Unlock2D() override { return Unlock(); }
    HRESULT GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) override {
        if (!scanline0 || !pitch) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        if (locks_ == 0) return MF_E_UNEXPECTED;
        *scanline0 = data_;
        *pitch = pitch_;
        return S_OK;
    }
    HRESULT IsContiguousFormat(BOOL* contiguous) override {
        if (!contiguous) return E_POINTER;
        *contiguous = 1;
        return S_OK;
    }
    HRESULT GetContiguousLength(DWORD* length) override { return GetMaxLength(length); }
    HRESULT ContiguousCopyTo(BYTE* destination, DWORD destinationLength) override {
        if (!destination) return E_POINTER;
        if (destinationLength < maxLength_) return E_INVALIDARG;
        // Under the mutex: a write that swaps the bytes for a copy waits.
        std::lock_guard<std::mutex> lock(mutex_);
        std::memcpy(destination, data_, maxLength_);
        return S_OK;
    }
    HRESULT ContiguousCopyFrom(const BYTE* source, DWORD sourceLength) override {
        if (!source) return E_POINTER;
        if (sourceLength < maxLength_) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(mutex_);
        if (locks_ > 0 && !(lockAccess_ & MF2DBuffer_LockFlags_Write)) return MF_E_INVALIDREQUEST;
        HRESULT hr = OwnBytes();
        if (FAILED(hr)) return hr;
        std::memcpy(data_, source, maxLength_);
        return S_OK;
    }

    HRESULT Lock2DSize(MF2DBuffer_LockFlags flags, BYTE** scanline0, LONG* pitch, BYTE** start,
                       DWORD* length) override {
        if (!scanline0 || !pitch || !start || !length) return E_POINTER;
        if (flags != MF2DBuffer_LockFlags_Read && flags != MF2DBuffer_LockFlags_Write &&
            flags != MF2DBuffer_LockFlags_ReadWrite) {
            return E_INVALIDARG;
        }
        HRESULT hr = Acquire(flags, start);
        if (FAILED(hr)) return hr;
        *scanline0 = *start;
        *pitch = pitch_;
        *length = maxLength_;
        return S_OK;
    }
    HRESULT Copy2DTo(IMF2DBuffer2* destination) override {
        if (!destination) return E_POINTER;
        if (destination == static_cast<IMF2DBuffer2*>(this)) return S_OK;
        DWORD theirs = 0;
        HRESULT hr = destination->GetContiguousLength(&theirs);
        if (FAILED(hr)) return hr;
        if (theirs != maxLength_) return E_INVALIDARG;  // another image size
        // A read lock keeps the bytes in place without holding the mutex
        // while the destination takes its own.
        BYTE* data = nullptr;
        hr = Acquire(MF2DBuffer_LockFlags_Read, &data);
        if (FAILED(hr)) return hr;
        hr = destination->ContiguousCopyFrom(data, maxLength_);
        Unlock();
        return hr;
    }

    void SetInitialLength(DWORD length) { currentLength_.store(length); }

private:
    // Takes one lock of the given access and gives the bytes.
    HRESULT Acquire(DWORD access, BYTE** data) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (locks_ > 0 && lockAccess_ != MF2DBuffer_LockFlags_ReadWrite && lockAccess_ != access)
            return MF_E_INVALIDREQUEST;
        if (access & MF2DBuffer_LockFlags_Write) {
            HRESULT hr = OwnBytes();
            if (FAILED(hr)) return hr;
        }
        if (locks_++ == 0) lockAccess_ = access;
        *data = data_;
        return S_OK;
    }

    // Before a write: a block that others still hold is replaced by a copy
    // of our own. mutex_ held. It never swaps the bytes under a lock: a lock
    // that allows writing made them ours already (nobody can take a block
    // the buffer alone holds), and a read-only lock refuses writes.
    HRESULT OwnBytes() {
        if (!block_ || !block_->HeldByOthers()) return S_OK;
        BYTE* copy = AllocateAligned(maxLength_);
        if (!copy) return E_OUTOFMEMORY;
        std::memcpy(copy, data_, maxLength_);
        block_->Release();
        block_ = nullptr;
        data_ = copy;
        return S_OK;
    }

    RefCount ref_;
    std::mutex mutex_;       ///< guards data_, block_, locks_ and lockAccess_
    BYTE* data_;             ///< owned and 16-byte aligned when block_ is null, else block_'s
    SharedBlock* block_;     ///< one reference, or null
    const DWORD maxLength_;  ///< bytes
    const LONG pitch_;       ///< bytes per luma row; 0 for a plain buffer
    std::atomic<DWORD> currentLength_{0};  ///< bytes of valid data
    int locks_ = 0;                        ///< locks held
    DWORD lockAccess_ = 0;                 ///< MF2DBuffer_LockFlags of the held locks; 0 when none
};

HRESULT NewBuffer(DWORD maxLength, LONG pitch, IMFMediaBuffer** buffer) {
    BYTE* data = AllocateAligned(maxLength);
    if (!data) return E_OUTOFMEMORY;
    auto* b = new (std::nothrow) MediaBuffer(data, nullptr, maxLength, pitch);
    if (!b) {
        std::free(data);
        return E_OUTOFMEMORY;
    }
    if (pitch > 0) b->SetInitialLength(maxLength);
    *buffer = b;
    return S_OK;
}

}  // namespace

HRESULT MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer) {
    if (!buffer) return E_POINTER;
    *buffer = nullptr;
    return NewBuffer(maxLength, 0, buffer);
}

HRESULT MFCreate2DMediaBuffer(DWORD width, DWORD height, DWORD fourcc, BOOL bottomUp,
                              IMFMediaBuffer** buffer) {
    if (!buffer) return E_POINTER;
    *buffer = nullptr;
    if (fourcc != MakeFourCC('N', 'V', '1', '2') || bottomUp) return MF_E_INVALIDMEDIATYPE;
    if (width == 0 || height == 0 || width > 0x4000 || height > 0x4000) return E_INVALIDARG;
    // Odd sizes round the chroma plane up: ceil(width / 2) pairs on ceil(height / 2) rows.
    DWORD chroma = 2 * ((width + 1) / 2) * ((height + 1) / 2);
    return NewBuffer(width * height + chroma, static_cast<LONG>(width), buffer);
}

HRESULT CreateSharedBlock2DBuffer(SharedBlock* block, DWORD length, LONG pitch,
                                  IMFMediaBuffer** buffer) {
    if (!block) return E_POINTER;
    if (!buffer || pitch <= 0) {
        block->Release();
        return buffer ? E_INVALIDARG : E_POINTER;
    }
    *buffer = nullptr;
    auto* b = new (std::nothrow) MediaBuffer(block->Data(), block, length, pitch);
    if (!b) {
        block->Release();
        return E_OUTOFMEMORY;
    }
    b->SetInitialLength(length);
    *buffer = b;
    return S_OK;
}

HRESULT MFCopyImage(BYTE* destination, LONG destinationStride, const BYTE* source,
                    LONG sourceStride, DWORD widthInBytes, DWORD lines) {
    if (!destination || !source) return E_POINTER;
    if (destinationStride == sourceStride && static_cast<DWORD>(sourceStride) == widthInBytes) {
        std::memcpy(destination, source, static_cast<size_t>(widthInBytes) * lines);
        return S_OK;
    }
    for (DWORD y = 0; y < lines; ++y) {
        std::memcpy(destination, source, widthInBytes);
        destination += destinationStride;
        source += sourceStride;
    }
    return S_OK;
}
