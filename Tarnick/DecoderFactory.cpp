/*
 * Makes the DecoderTransform on the first request, under a mutex, and answers each later request
 * by querying that same object.
 */
#include "Tarnick/DecoderFactory.h"

#include <new>

#include "Tarnick/DecoderTransform.h"

HRESULT DecoderFactory::QueryInterface(REFIID riid, void** object) {
    return QueryFor(riid, object, static_cast<IDecoderFactory*>(this),
                    {&IID_IUnknown, &IID_IDecoderFactory});
}

HRESULT DecoderFactory::GetTransform(REFIID riid, void** object) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // FFmpeg registers its codecs and locks by itself: making the transform is all.
    if (!transform_) {
        auto* transform = new (std::nothrow) DecoderTransform();
        if (!transform) return E_OUTOFMEMORY;
        // QueryInterface adds the reference that transform_ keeps; the Release below gives back
        // the one from creation.
        transform->QueryInterface(IID_IUnknown,
                                  reinterpret_cast<void**>(transform_.GetAddressOf()));
        transform->Release();
    }
    if (!object) return E_POINTER;
    return transform_->QueryInterface(riid, object);
}
