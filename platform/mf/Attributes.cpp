// MFCreateAttributes: a bare attribute store as a COM object.
#include <new>

#include "platform/com/ComObject.h"
#include "platform/mf/AttributeStore.h"

namespace {

// Adds only QueryInterface; the attribute methods come from AttributesImpl, whose empty
// RefreshItems suits a store that is changed only through its setters.
class Attributes final : public ComObject<Attributes, AttributesImpl<IMFAttributes>> {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        return QueryFor(riid, object, static_cast<IMFAttributes*>(this),
                        {&IID_IUnknown, &IID_IMFAttributes});
    }
};

}  // namespace

// The size hint is ignored, as the store grows on demand.
HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 /*initialSize*/) {
    if (!attributes) return E_POINTER;
    *attributes = new (std::nothrow) Attributes();
    return *attributes ? S_OK : E_OUTOFMEMORY;
}
