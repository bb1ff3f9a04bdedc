// Host interface of the decoder transform library (libtarnick.so).
//
// A host resolves CreateAVCodecTarnick, gets an IDecoderFactory, asks it for
// the transform (IDecoderTransform or IDecoderProcessor; one transform per
// factory), sets the compressed input media type, reads the output type (NV12
// video or PCM / float audio), and then passes compressed samples in decoding
// order through ProcessSample, which returns at most one decoded sample per
// call. A null input drains a video decoder at the end of the stream; Flush
// resets the transform at a seek. Times are in units of 100 ns.
#pragma once

#include "platform/com/ComBase.h"
#include "platform/mf/MfMediaType.h"
#include "platform/mf/MfSample.h"

inline constexpr IID IID_IDecoderFactory = {
    0x52C32D23, 0xA134, 0x4334, {0x95, 0xF0, 0xA6, 0x3A, 0x2C, 0x58, 0x98, 0x2B}};
inline constexpr IID IID_IDecoderTransform = {
    0x91D4CA50, 0x479B, 0x4664, {0x80, 0x08, 0xCC, 0x8F, 0x88, 0xBF, 0x26, 0x07}};
inline constexpr IID IID_IDecoderProcessor = {
    0x92D4CA50, 0x479B, 0x4664, {0x80, 0x08, 0xCC, 0x8F, 0x88, 0xBF, 0x26, 0x07}};

// Input media type attribute (UINT64, numerator in the upper 32 bits): the
// frame rate to use when neither the type nor the stream gives one.
inline constexpr GUID FallbackFrameRateAttribute = {
    0xD872BF70, 0xB2BB, 0x4032, {0xAE, 0x5D, 0x81, 0xD3, 0xB6, 0xF3, 0xDE, 0x64}};

class IDecoderFactory : public IUnknown {
public:
    // The factory's one transform, queried for riid.
    virtual HRESULT GetTransform(REFIID riid, void** object) = 0;

protected:
    ~IDecoderFactory() = default;
};

class IDecoderTransform : public IUnknown {
public:
    // S_OK when the type would be accepted; MF_E_INVALIDMEDIATYPE otherwise.
    virtual HRESULT CheckInputType(IMFMediaType* type) = 0;
    // Configures the decoder; a null type clears both types (the decoder stays).
    virtual HRESULT SetInputType(IMFMediaType* type) = 0;
    virtual HRESULT GetAvailableOutputType(IMFMediaType** type) = 0;
    virtual HRESULT GetInputType(IMFMediaType** type) = 0;
    virtual HRESULT GetOutputType(IMFMediaType** type) = 0;

protected:
    ~IDecoderTransform() = default;
};

class IDecoderProcessor : public IUnknown {
public:
    // allocator: an IOutputSampleAllocator or null. Set it after SetInputType.
    virtual HRESULT SetSampleAllocator(IUnknown* allocator) = 0;
    // S_OK with one new sample in *output; MF_E_TRANSFORM_NEED_MORE_INPUT when
    // this input gave nothing; MF_E_TRANSFORM_STREAM_CHANGE when the decoded
    // format left the output type (that output is dropped); E_FAIL for a
    // sample that could not be decoded. A decoder that reports such a failure
    // while decoded pictures still wait to be handed out has E_FAIL returned
    // by the first later call with no picture to give, at the latest the
    // drain's last call, so that neither the pictures nor the failure are lost.
    // Each output sample is its own buffer: a write through any lock never
    // changes another sample or a later picture. A video sample the
    // transform made itself (no allocator) may share its bytes with a
    // picture the decoder still uses as a reference; the writable locks
    // (Lock, Lock2D, Lock2DSize with the write flag) and ContiguousCopyFrom
    // then give it a copy of its own first. A host that only reads locks with
    // IMF2DBuffer2::Lock2DSize(MF2DBuffer_LockFlags_Read) (BufferReadLock in
    // platform/mf/BufferReadLock.h does) or uses ContiguousCopyTo, and reads
    // the shared bytes without a copy.
    virtual HRESULT ProcessSample(IMFSample* input, IMFSample** output) = 0;
    virtual HRESULT Flush() = 0;

protected:
    ~IDecoderProcessor() = default;
};

// Implemented by the host. The sample's buffer 0 must hold the output type's
// MF_MT_SAMPLE_SIZE bytes as one block whose luma pitch equals the width.
class IOutputSampleAllocator : public IUnknown {
public:
    virtual HRESULT AllocateSample(IMFSample** sample) = 0;

protected:
    ~IOutputSampleAllocator() = default;
};

extern "C" {
// The library's one export: a new factory with one reference.
// E_INVALIDARG for a null pointer, E_OUTOFMEMORY.
__attribute__((visibility("default"))) HRESULT CreateAVCodecTarnick(void** factory);
using CreateAVCodecTarnickFunction = HRESULT (*)(void** factory);
}
