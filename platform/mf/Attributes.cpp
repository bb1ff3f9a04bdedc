// MFCreateAttributes: a bare attribute store as a COM object.
#include <new>

#include "platform/mf/AttributeStore.h"

namespace {

class Attributes final : public AttributesImpl<IMFAttributes> {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMFAttributes) {
            *object = static_cast<IMFAttributes*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ref_.Add(); }
    ULONG Release() override {
        ULONG left = ref_.Release();
        if (left == 0) delete this;
        return left;
    }

private:
    RefCount ref_;
};

}  // namespace

HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 /*initialSize*/) {
    if (!attributes) return E_POINTER;
    *attributes = new (std::nothrow) Attributes();
    return *attributes ? S_OK : E_OUTOFMEMORY;
}
