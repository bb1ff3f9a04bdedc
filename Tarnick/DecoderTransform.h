// The transform object: IDecoderTransform (primary) and IDecoderProcessor on
// one reference count. Every method except CheckInputType holds the transform
// lock (recursive) for its whole duration.
#pragma once

#include <memory>
#include <mutex>

#include "Tarnick/AudioDecoder.h"
#include "Tarnick/VideoDecoder.h"
#include "tarnick/Tarnick.h"

class DecoderTransform final : public IDecoderTransform, public IDecoderProcessor {
public:
    DecoderTransform() = default;

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return ref_.Add(); }
    ULONG Release() override;

    HRESULT CheckInputType(IMFMediaType* type) override;
    HRESULT SetInputType(IMFMediaType* type) override;
    HRESULT GetAvailableOutputType(IMFMediaType** type) override;
    HRESULT GetInputType(IMFMediaType** type) override;
    HRESULT GetOutputType(IMFMediaType** type) override;

    HRESULT SetSampleAllocator(IUnknown* allocator) override;
    HRESULT ProcessSample(IMFSample* input, IMFSample** output) override;
    HRESULT Flush() override;

private:
    ~DecoderTransform() = default;

    using Lock = std::lock_guard<std::recursive_mutex>;

    RefCount ref_;
    ComPtr<IMFMediaType> inputType_;
    ComPtr<IMFMediaType> outputType_;
    ComPtr<IOutputSampleAllocator> allocator_;
    // One engine at a time: a new input type replaces the previous engine of
    // either kind, so that ProcessSample always uses the newest one.
    std::unique_ptr<AudioDecoder> audio_;
    ComPtr<VideoDecoder> video_;
    std::recursive_mutex lock_;
};
