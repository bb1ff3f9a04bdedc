// Media buffers: a block of bytes with a maximum and a current length, and the
// 2D variant that describes an image (scan line 0 and pitch). MFCopyImage
// copies an image between two pitches.
#pragma once

#include "platform/com/ComBase.h"

inline constexpr IID IID_IMFMediaBuffer = {
    0x045fa593, 0x8799, 0x42b8, {0xbc, 0x8d, 0x89, 0x68, 0xc6, 0x45, 0x35, 0x07}};
inline constexpr IID IID_IMF2DBuffer = {
    0x7dc9d5f9, 0x9ed9, 0x44ec, {0x9b, 0xbf, 0x06, 0x00, 0xbb, 0x58, 0x9f, 0xbb}};
inline constexpr IID IID_IMF2DBuffer2 = {
    0x33ae5ea6, 0x4316, 0x436f, {0x8d, 0xdd, 0xd7, 0x3d, 0x22, 0xf8, 0x29, 0xec}};

class IMFMediaBuffer : public IUnknown {
public:
    // The pointer stays valid until the matching Unlock (locks nest).
    virtual HRESULT Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetCurrentLength(DWORD* length) = 0;
    virtual HRESULT SetCurrentLength(DWORD length) = 0;  // E_INVALIDARG above the maximum
    virtual HRESULT GetMaxLength(DWORD* length) = 0;

protected:
    ~IMFMediaBuffer() = default;
};

class IMF2DBuffer : public IUnknown {
public:
    virtual HRESULT Lock2D(BYTE** scanline0, LONG* pitch) = 0;
    virtual HRESULT Unlock2D() = 0;
    virtual HRESULT GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) = 0;
    virtual HRESULT IsContiguousFormat(BOOL* contiguous) = 0;
    virtual HRESULT GetContiguousLength(DWORD* length) = 0;
    virtual HRESULT ContiguousCopyTo(BYTE* destination, DWORD destinationLength) = 0;
    virtual HRESULT ContiguousCopyFrom(const BYTE* source, DWORD sourceLength) = 0;

protected:
    ~IMF2DBuffer() = default;
};

enum MF2DBuffer_LockFlags : DWORD {
    MF2DBuffer_LockFlags_Read = 0x1,
    MF2DBuffer_LockFlags_Write = 0x2,
    MF2DBuffer_LockFlags_ReadWrite = 0x3,
};

class IMF2DBuffer2 : public IMF2DBuffer {
public:
    // Locks for reading, writing or both; *bufferStart and *bufferLength give
    // the whole block the image lives in. Unlocked with Unlock2D.
    virtual HRESULT Lock2DSize(MF2DBuffer_LockFlags flags, BYTE** scanline0, LONG* pitch,
                               BYTE** bufferStart, DWORD* bufferLength) = 0;
    virtual HRESULT Copy2DTo(IMF2DBuffer2* destination) = 0;

protected:
    ~IMF2DBuffer2() = default;
};

// Memory that a 2-D buffer holds without owning it outright, such as a
// decoded picture that a decoder may go on reading as a reference.
class SharedBlock {
public:
    virtual BYTE* Data() = 0;
    // Whether anyone besides the buffer may still read or write the bytes.
    virtual bool HeldByOthers() = 0;
    // The buffer lets go of the block; called once.
    virtual void Release() = 0;

protected:
    ~SharedBlock() = default;
};

// Every buffer below is its own memory to whoever holds it: a write never
// changes another buffer or what another holder of a shared block sees.
// Lock, Lock2D and Lock2DSize with the write flag are writable locks;
// Lock2DSize for reading only and ContiguousCopyTo read. Locks follow the
// platform's rules: a buffer locked for reading only cannot be locked for
// writing, nor one locked for writing only for reading (MF_E_INVALIDREQUEST);
// one locked for both takes either.

// A memory buffer of maxLength bytes (16-byte aligned), current length 0.
HRESULT MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer);
// An image buffer. Supported: 'NV12' top-down (luma then interleaved chroma,
// pitch = width; width × height × 3 / 2 bytes for even sizes, the chroma plane
// rounded up for odd ones). Other formats or bottom-up: MF_E_INVALIDMEDIATYPE.
// The current length starts at the image size.
HRESULT MFCreate2DMediaBuffer(DWORD width, DWORD height, DWORD fourcc, BOOL bottomUp,
                              IMFMediaBuffer** buffer);
// A 2-D buffer over the first length bytes of block, pitch bytes per luma
// row, current length length. Takes block over: it is released also when the
// call fails. Reads see the block itself; the first write while others hold
// the block copies it into memory of the buffer's own, and the block is let go.
HRESULT CreateSharedBlock2DBuffer(SharedBlock* block, DWORD length, LONG pitch,
                                  IMFMediaBuffer** buffer);
// Copies lines rows of widthInBytes bytes between the two pitches.
HRESULT MFCopyImage(BYTE* destination, LONG destinationStride, const BYTE* source,
                    LONG sourceStride, DWORD widthInBytes, DWORD lines);
