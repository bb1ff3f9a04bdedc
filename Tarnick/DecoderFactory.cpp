#include "Tarnick/DecoderFactory.h"

#include <new>

#include "Tarnick/DecoderTransform.h"

HRESULT DecoderFactory::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDecoderFactory) {
        *object = static_cast<IDecoderFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG DecoderFactory::Release() {
    ULONG left = ref_.Release();
    if (left == 0) delete this;
    return left;
}

HRESULT DecoderFactory::GetTransform(REFIID riid, void** object) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // FFmpeg registers its codecs and locks by itself: making the transform is all.
    if (!transform_) {
        auto* transform = new (std::nothrow) DecoderTransform();
        if (!transform) return E_OUTOFMEMORY;
        transform->QueryInterface(IID_IUnknown,
                                  reinterpret_cast<void**>(transform_.GetAddressOf()));
        transform->Release();
    }
    if (!object) return E_POINTER;
    return transform_->QueryInterface(riid, object);
}
