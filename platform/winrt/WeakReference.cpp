#include "platform/winrt/WeakReference.h"

#include <new>

WeakReferenceBlock* WeakReferenceBlock::Create(IInspectable* target) {
    return new (std::nothrow) WeakReferenceBlock(target);
}

HRESULT WeakReferenceBlock::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IWeakReference) {
        *object = static_cast<IWeakReference*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG WeakReferenceBlock::Release() {
    ULONG left = refs_.Release();
    if (left == 0) delete this;
    return left;
}

HRESULT WeakReferenceBlock::Resolve(REFIID riid, IInspectable** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Take a strong reference only while the object is still alive.
    ULONG strong = strong_.load(std::memory_order_acquire);
    do {
        if (strong == 0) return S_OK;
    } while (!strong_.compare_exchange_weak(strong, strong + 1, std::memory_order_acq_rel));
    void* found = nullptr;
    HRESULT hr = target_->QueryInterface(riid, &found);
    // Give back the temporary reference through the object, which destroys
    // itself should that have been the last one.
    target_->Release();
    if (FAILED(hr)) return hr;
    *object = static_cast<IInspectable*>(found);
    return S_OK;
}
