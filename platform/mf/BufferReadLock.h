// A host's read of a media buffer's bytes, held until destroyed. A 2-D buffer
// is locked for reading only (IMF2DBuffer2::Lock2DSize), so that a buffer
// sharing its bytes with a decoder's reference picture is read in place
// instead of being copied as a writable lock would have it; other buffers
// are locked with Lock.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/mf/MfBuffer.h"

class BufferReadLock {
public:
    explicit BufferReadLock(IMFMediaBuffer* buffer);
    ~BufferReadLock();
    BufferReadLock(const BufferReadLock&) = delete;
    BufferReadLock& operator=(const BufferReadLock&) = delete;

    // S_OK, or why the buffer could not be locked (then Data is null).
    HRESULT Result() const { return result_; }
    const BYTE* Data() const { return data_; }
    // The buffer's current length, in bytes.
    DWORD Length() const { return length_; }

private:
    ComPtr<IMFMediaBuffer> buffer_;  ///< locked with Lock, when image_ is null
    ComPtr<IMF2DBuffer2> image_;     ///< locked with Lock2DSize
    const BYTE* data_ = nullptr;
    DWORD length_ = 0;
    HRESULT result_ = E_POINTER;
};
