// The library's one export.
#include <new>

#include "Tarnick/DecoderFactory.h"

// Creates a new DecoderFactory on each call and passes its initial reference to the caller as an
// IDecoderFactory.
extern "C" __attribute__((visibility("default"))) HRESULT CreateAVCodecTarnick(void** factory) {
    if (!factory) return E_INVALIDARG;
    auto* created = new (std::nothrow) DecoderFactory();
    if (!created) return E_OUTOFMEMORY;
    *factory = static_cast<IDecoderFactory*>(created);
    return S_OK;
}
