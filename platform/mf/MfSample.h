// Samples: an attribute store with a time, a duration, flags and an ordered
// list of media buffers. Times and durations are in units of 100 ns.
#pragma once

#include "platform/mf/MfAttributes.h"
#include "platform/mf/MfBuffer.h"

inline constexpr IID IID_IMFSample = {
    0xc40a00f2, 0xb93a, 0x4d80, {0xae, 0x8c, 0x5a, 0x1c, 0x63, 0x4f, 0x58, 0xe4}};

class IMFSample : public IMFAttributes {
public:
    virtual HRESULT GetSampleFlags(DWORD* flags) = 0;
    virtual HRESULT SetSampleFlags(DWORD flags) = 0;
    virtual HRESULT GetSampleTime(LONGLONG* time) = 0;  // MF_E_NO_SAMPLE_TIMESTAMP when unset
    virtual HRESULT SetSampleTime(LONGLONG time) = 0;
    virtual HRESULT GetSampleDuration(
        LONGLONG* duration) = 0;  // MF_E_NO_SAMPLE_DURATION when unset
    virtual HRESULT SetSampleDuration(LONGLONG duration) = 0;
    virtual HRESULT GetBufferCount(DWORD* count) = 0;
    virtual HRESULT GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) = 0;
    // One buffer holding all the sample's bytes (the sample then holds only it).
    virtual HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) = 0;
    virtual HRESULT AddBuffer(IMFMediaBuffer* buffer) = 0;
    virtual HRESULT RemoveBufferByIndex(DWORD index) = 0;
    virtual HRESULT RemoveAllBuffers() = 0;
    virtual HRESULT GetTotalLength(DWORD* length) = 0;
    virtual HRESULT CopyToBuffer(IMFMediaBuffer* buffer) = 0;

protected:
    ~IMFSample() = default;
};

HRESULT MFCreateSample(IMFSample** sample);
