// Property keys and the property store interface (a read-mostly list of
// keyed PROPVARIANT values).
#pragma once

#include "platform/com/ComBase.h"
#include "platform/com/PropVariant.h"

struct PROPERTYKEY {
    GUID fmtid;  ///< the group the property belongs to
    DWORD pid;   ///< the property within the group
};
using REFPROPERTYKEY = const PROPERTYKEY&;

inline bool operator==(const PROPERTYKEY& a, const PROPERTYKEY& b) {
    return a.fmtid == b.fmtid && a.pid == b.pid;
}

class IPropertyStore : public IUnknown {
public:
    virtual HRESULT GetCount(DWORD* count) = 0;
    virtual HRESULT GetAt(DWORD index, PROPERTYKEY* key) = 0;
    // value is cleared and filled; the caller frees it with PropVariantClear.
    virtual HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) = 0;
    virtual HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) = 0;
    virtual HRESULT Commit() = 0;

protected:
    ~IPropertyStore() = default;
};

inline constexpr IID IID_IPropertyStore = {
    0xE0CD1A24, 0xCC22, 0x4923, {0x89, 0x13, 0x0E, 0x39, 0xCD, 0xDB, 0x73, 0x97}};
