/*
 * Holds a media buffer locked for reading from construction to destruction, preferring the 2D
 * interface and falling back to a plain Lock. A failed step leaves its code in result_ and no lock
 * held.
 */
#include "platform/mf/BufferReadLock.h"

BufferReadLock::BufferReadLock(IMFMediaBuffer* buffer) {
    if (!buffer) return;
    DWORD current = 0;
    result_ = buffer->GetCurrentLength(&current);
    if (FAILED(result_)) return;
    ComPtr<IMF2DBuffer2> image;
    if (SUCCEEDED(buffer->QueryInterface(IID_IMF2DBuffer2,
                                         reinterpret_cast<void**>(image.GetAddressOf())))) {
        BYTE* scanline0 = nullptr;
        BYTE* start = nullptr;
        LONG pitch = 0;
        DWORD size = 0;
        result_ = image->Lock2DSize(MF2DBuffer_LockFlags_Read, &scanline0, &pitch, &start, &size);
        if (FAILED(result_)) return;
        image_ = image;
        data_ = start;
        // Clamped so that readers stay inside the locked memory.
        length_ = current < size ? current : size;
        return;
    }
    BYTE* data = nullptr;
    DWORD max = 0;
    result_ = buffer->Lock(&data, &max, nullptr);
    if (FAILED(result_)) return;
    buffer_ = buffer;
    data_ = data;
    length_ = current < max ? current : max;
}

BufferReadLock::~BufferReadLock() {
    // Only the pointer whose lock succeeded was set, so at most one unlock runs.
    if (image_) image_->Unlock2D();
    if (buffer_) buffer_->Unlock();
}
