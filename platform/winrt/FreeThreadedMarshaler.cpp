/*
 * Builds the helper an outer object aggregates to answer IMarshal and IAgileObject. It has two
 * IUnknown faces: the outer object holds the inner one, whose count decides when the helper is
 * deleted, while the interface given to callers forwards identity and counting to the outer
 * object. References held by callers therefore keep the outer object alive, and the helper with
 * it.
 */
#include "platform/winrt/FreeThreadedMarshaler.h"

#include <new>

namespace {

// No apartments exist here, so there is never a context to marshal into: the
// marshalling members refuse, and callers use the pointer directly.
class FreeThreadedMarshaler final : public IMarshal {
public:
    // outer is kept without AddRef: the outer object owns the helper, so a counted reference back
    // would form a cycle.
    explicit FreeThreadedMarshaler(IUnknown* outer) : outer_(outer), inner_(this) {}

    IUnknown* NonDelegating() { return &inner_; }

    // Delegating face: identity and lifetime belong to the outer object.
    HRESULT QueryInterface(REFIID riid, void** object) override {
        return outer_->QueryInterface(riid, object);
    }
    ULONG AddRef() override { return outer_->AddRef(); }
    ULONG Release() override { return outer_->Release(); }

    HRESULT GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID*) override {
        return E_NOTIMPL;
    }
    HRESULT GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT MarshalInterface(IStream*, REFIID, void*, DWORD, void*, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT UnmarshalInterface(IStream*, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT ReleaseMarshalData(IStream*) override { return E_NOTIMPL; }
    HRESULT DisconnectObject(DWORD) override { return S_OK; }

private:
    // Non-delegating face, held by the outer object; owns the marshaler.
    class Inner final : public IUnknown {
    public:
        explicit Inner(FreeThreadedMarshaler* self) : self_(self) {}
        HRESULT QueryInterface(REFIID riid, void** object) override {
            if (!object) return E_POINTER;
            // IUnknown must yield this face, since the one on self_ counts on the outer object.
            if (riid == IID_IUnknown) {
                *object = static_cast<IUnknown*>(this);
                AddRef();
                return S_OK;
            }
            if (riid == IID_IMarshal || riid == IID_IAgileObject) {
                *object = static_cast<IMarshal*>(self_);
                // Counted through the returned pointer, so the reference lands on outer, where the
                // caller's Release will also go.
                self_->AddRef();
                return S_OK;
            }
            *object = nullptr;
            return E_NOINTERFACE;
        }
        ULONG AddRef() override { return refs_.Add(); }
        ULONG Release() override {
            ULONG left = refs_.Release();
            // This object is a member of *self_ and dies with it, so only the local left is used
            // afterwards.
            if (left == 0) delete self_;
            return left;
        }

    private:
        FreeThreadedMarshaler* const self_;
        RefCount refs_;
    };

    ~FreeThreadedMarshaler() = default;

    IUnknown* const outer_;
    Inner inner_;
};

}  // namespace

HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler) {
    if (!marshaler) return E_POINTER;
    *marshaler = nullptr;
    if (!outer) return E_INVALIDARG;
    auto* m = new (std::nothrow) FreeThreadedMarshaler(outer);
    if (!m) return E_OUTOFMEMORY;
    *marshaler = m->NonDelegating();
    return S_OK;
}
