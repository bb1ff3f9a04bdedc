// The scheme-handler interface: turns a URL into an object, asynchronously.
#pragma once

#include "platform/com/ComBase.h"
#include "platform/mf/AsyncResult.h"

// A forward declaration is enough, as only a pointer is passed.
class IPropertyStore;

enum MF_OBJECT_TYPE : int32_t {
    MF_OBJECT_MEDIASOURCE = 0,
    MF_OBJECT_BYTESTREAM = 1,
    MF_OBJECT_INVALID = 2,
};

// BeginCreateObject and EndCreateObject form a pair linked by the async result; the cookie from
// the first is what CancelObjectCreation takes.
class IMFSchemeHandler : public IUnknown {
public:
    virtual HRESULT BeginCreateObject(LPCWSTR url, DWORD flags, IPropertyStore* properties,
                                      IUnknown** cancelCookie, IMFAsyncCallback* callback,
                                      IUnknown* state) = 0;
    virtual HRESULT EndCreateObject(IMFAsyncResult* result, MF_OBJECT_TYPE* objectType,
                                    IUnknown** object) = 0;
    virtual HRESULT CancelObjectCreation(IUnknown* cancelCookie) = 0;

protected:
    // Protected and non-virtual, so code holding the interface cannot delete it and must use
    // Release.
    ~IMFSchemeHandler() = default;
};

inline constexpr IID IID_IMFSchemeHandler = {
    0x303F80C4, 0x48A6, 0x4ED6, {0x90, 0xA8, 0x7F, 0xB7, 0xB7, 0xBD, 0x2F, 0xB5}};
