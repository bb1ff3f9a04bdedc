/*
 * Routes a host's calls to one decoding engine, video or audio, chosen by the major type given to
 * SetInputType. That call builds and initialises the engine and stores the input and output types
 * that the getters return. ProcessSample and Flush then forward to whichever engine is set. The
 * lock keeps an engine from being replaced while another thread is decoding with it.
 */
#include "Tarnick/DecoderTransform.h"

#include <new>

#include "Tarnick/SubtypeCodecTable.h"

HRESULT DecoderTransform::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    // IUnknown is answered with the same pointer as IDecoderTransform, as COM identity requires;
    // the casts matter because each base has its own address within the object.
    if (riid == IID_IUnknown || riid == IID_IDecoderTransform) {
        *object = static_cast<IDecoderTransform*>(this);
    } else if (riid == IID_IDecoderProcessor) {
        *object = static_cast<IDecoderProcessor*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG DecoderTransform::Release() {
    // The count is kept in a local because no member may be touched after the delete.
    ULONG left = ref_.Release();
    if (left == 0) delete this;
    return left;
}

HRESULT DecoderTransform::CheckInputType(IMFMediaType* type) {
    if (!type) return E_POINTER;
    if (LookupCodec(type) == AV_CODEC_ID_NONE) return MF_E_INVALIDMEDIATYPE;
    return AcceptsInputType(type) ? S_OK : MF_E_INVALIDMEDIATYPE;
}

HRESULT DecoderTransform::SetInputType(IMFMediaType* type) {
    Lock lock(lock_);
    if (!type) {
        inputType_ = nullptr;
        outputType_ = nullptr;
        return S_OK;
    }
    HRESULT hr = CheckInputType(type);
    if (FAILED(hr)) return hr;
    AVCodecID codecId = LookupCodec(type);
    // The table may know a codec that the linked FFmpeg was built without.
    if (!avcodec_find_decoder(codecId)) return E_ABORT;
    GUID major = GUID_NULL;
    type->GetGUID(MF_MT_MAJOR_TYPE, &major);

    ComPtr<IMFMediaType> output;
    if (major == MFMediaType_Video) {
        auto video = ComPtr<VideoDecoder>::Attach(new (std::nothrow) VideoDecoder());
        if (!video) return E_OUTOFMEMORY;
        // The new engine is initialised before any member changes, so a failure leaves the
        // previous engine and types in place.
        if (FAILED(video->Initialise(codecId, type, output.GetAddressOf()))) return E_FAIL;
        video_ = video;
        audio_.reset();
    } else {
        std::unique_ptr<AudioDecoder> audio(new (std::nothrow) AudioDecoder());
        if (!audio) return E_OUTOFMEMORY;
        if (FAILED(audio->Initialise(codecId, type, output.GetAddressOf()))) return E_FAIL;
        audio_ = std::move(audio);
        video_ = nullptr;
    }
    outputType_ = output;
    // Stores a copy, so that later changes the host makes to its own type object do not show in
    // GetInputType.
    ComPtr<IMFMediaType> copy;
    hr = MFCreateMediaType(copy.GetAddressOf());
    if (SUCCEEDED(hr)) hr = type->CopyAllItems(copy.Get());
    inputType_ = SUCCEEDED(hr) ? copy : nullptr;
    return hr;
}

HRESULT DecoderTransform::GetAvailableOutputType(IMFMediaType** type) {
    return GetOutputType(type);
}

HRESULT DecoderTransform::GetInputType(IMFMediaType** type) {
    Lock lock(lock_);
    if (!type) return E_POINTER;
    if (!inputType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    return inputType_.CopyTo(type);
}

HRESULT DecoderTransform::GetOutputType(IMFMediaType** type) {
    Lock lock(lock_);
    if (!type) return E_POINTER;
    if (!outputType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    return outputType_.CopyTo(type);
}

HRESULT DecoderTransform::SetSampleAllocator(IUnknown* allocator) {
    Lock lock(lock_);
    // The host's object is used through this interface as given, never queried.
    allocator_ = static_cast<IOutputSampleAllocator*>(allocator);
    // Only the video engine takes an allocator, and it is told only when the pointer really
    // changes.
    if (video_ && video_->Allocator() != allocator_.Get()) video_->SetAllocator(allocator_.Get());
    return S_OK;
}

HRESULT DecoderTransform::ProcessSample(IMFSample* input, IMFSample** output) {
    Lock lock(lock_);
    // At most one engine is set, since SetInputType clears the other kind.
    if (video_) return video_->ProcessSample(input, output);
    if (audio_) return audio_->ProcessSample(input, output);
    return S_OK;
}

HRESULT DecoderTransform::Flush() {
    Lock lock(lock_);
    if (video_) {
        video_->Flush();
    } else if (audio_) {
        audio_->Flush();
    }
    return S_OK;
}
