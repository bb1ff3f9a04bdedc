#include "platform/mf/MfBuffer.h"

#include <atomic>
#include <cstdlib>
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

class MemoryBuffer final : public IMFMediaBuffer, public IMF2DBuffer2 {
public:
    // pitch 0: a plain memory buffer without the 2D interface.
    MemoryBuffer(BYTE* data, DWORD maxLength, LONG pitch)
        : data_(data), maxLength_(maxLength), pitch_(pitch) {}
    ~MemoryBuffer() { std::free(data_); }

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
        locks_.fetch_add(1);
        *buffer = data_;
        if (maxLength) *maxLength = maxLength_;
        if (currentLength) *currentLength = currentLength_.load();
        return S_OK;
    }
    HRESULT Unlock() override {
        int held = locks_.load();
        while (held > 0 && !locks_.compare_exchange_weak(held, held - 1)) {
        }
        return held > 0 ? S_OK : E_FAIL;  // unbalanced Unlock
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
        locks_.fetch_add(1);
        *scanline0 = data_;
        *pitch = pitch_;
        return S_OK;
    }
    HRESULT Lock2DSize(MF2DBuffer_LockFlags, BYTE** scanline0, LONG* pitch, BYTE** start,
                       DWORD* length) override {
        if (!start || !length) return E_POINTER;
        HRESULT hr = Lock2D(scanline0, pitch);
        if (FAILED(hr)) return hr;
        *start = data_;
        *length = maxLength_;
        return S_OK;
    }
    HRESULT Copy2DTo(IMF2DBuffer2* destination) override {
        if (!destination) return E_POINTER;
        return destination->ContiguousCopyFrom(data_, maxLength_);
    }
    HRESULT Unlock2D() override { return Unlock(); }
    HRESULT GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) override {
        if (!scanline0 || !pitch) return E_POINTER;
        if (locks_.load() == 0) return MF_E_UNEXPECTED;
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
        std::memcpy(destination, data_, maxLength_);
        return S_OK;
    }
    HRESULT ContiguousCopyFrom(const BYTE* source, DWORD sourceLength) override {
        if (!source) return E_POINTER;
        if (sourceLength < maxLength_) return E_INVALIDARG;
        std::memcpy(data_, source, maxLength_);
        return S_OK;
    }

    void SetInitialLength(DWORD length) { currentLength_.store(length); }

private:
    RefCount ref_;
    BYTE* data_;                           ///< owned, 16-byte aligned
    const DWORD maxLength_;                ///< bytes
    const LONG pitch_;                     ///< bytes per luma row; 0 for a plain buffer
    std::atomic<DWORD> currentLength_{0};  ///< bytes of valid data
    std::atomic<int> locks_{0};
};

HRESULT NewBuffer(DWORD maxLength, LONG pitch, IMFMediaBuffer** buffer) {
    BYTE* data = AllocateAligned(maxLength);
    if (!data) return E_OUTOFMEMORY;
    auto* b = new (std::nothrow) MemoryBuffer(data, maxLength, pitch);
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
