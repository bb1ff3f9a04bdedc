// The attribute store interface: a thread-safe map from GUID keys to typed
// values (UINT32, UINT64, double, GUID, wide string, byte blob, IUnknown),
// kept in insertion order. Media types, samples, byte streams and scheme
// handlers carry one. Same method names and order as the platform's.
#pragma once

#include "platform/com/ComBase.h"
#include "platform/mf/MfError.h"
#include "platform/com/PropVariant.h"

enum MF_ATTRIBUTE_TYPE : uint32_t {
    MF_ATTRIBUTE_UINT32 = VT_UI4,
    MF_ATTRIBUTE_UINT64 = VT_UI8,
    MF_ATTRIBUTE_DOUBLE = VT_R8,
    MF_ATTRIBUTE_GUID = VT_CLSID,
    MF_ATTRIBUTE_STRING = VT_LPWSTR,
    MF_ATTRIBUTE_BLOB = VT_VECTOR | VT_UI1,
    MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN,
};

enum MF_ATTRIBUTES_MATCH_TYPE : uint32_t {
    MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,     ///< every item of ours is in theirs, equal
    MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,   ///< every item of theirs is in ours, equal
    MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,     ///< the same keys and values on both sides
    MF_ATTRIBUTES_MATCH_INTERSECTION = 3,  ///< keys present on both sides hold equal values
    MF_ATTRIBUTES_MATCH_SMALLER = 4,       ///< the store with fewer items is contained in the other
};

inline constexpr IID IID_IMFAttributes = {
    0x2cd2d921, 0xc447, 0x44a7, {0xa1, 0x3c, 0x4a, 0xda, 0xbf, 0xc2, 0x47, 0xe3}};

// Result codes: missing key MF_E_ATTRIBUTENOTFOUND; key of another type
// MF_E_INVALIDTYPE; null out-pointer E_POINTER; caller buffer too small
// E_NOT_SUFFICIENT_BUFFER. Strings are UTF-16 and lengths exclude the terminator.
class IMFAttributes : public IUnknown {
public:
    virtual HRESULT GetItem(REFGUID key,
                            PROPVARIANT* value) = 0;  // value may be null: existence test
    virtual HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) = 0;
    virtual HRESULT CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) = 0;
    virtual HRESULT Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE matchType,
                            BOOL* result) = 0;
    virtual HRESULT GetUINT32(REFGUID key, UINT32* value) = 0;
    virtual HRESULT GetUINT64(REFGUID key, UINT64* value) = 0;
    virtual HRESULT GetDouble(REFGUID key, double* value) = 0;
    virtual HRESULT GetGUID(REFGUID key, GUID* value) = 0;
    virtual HRESULT GetStringLength(REFGUID key, UINT32* length) = 0;
    // bufferChars includes room for the terminator; length (optional) gets the string length.
    virtual HRESULT GetString(REFGUID key, LPWSTR buffer, UINT32 bufferChars, UINT32* length) = 0;
    // The copy is task memory (CoTaskMemFree); length may be null.
    virtual HRESULT GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) = 0;
    virtual HRESULT GetBlobSize(REFGUID key, UINT32* size) = 0;
    virtual HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* size) = 0;
    // The copy is task memory (CoTaskMemFree), never null on success.
    virtual HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) = 0;
    virtual HRESULT GetUnknown(REFGUID key, REFIID riid, void** object) = 0;
    // Accepts the seven attribute types only (MF_E_INVALIDTYPE otherwise).
    virtual HRESULT SetItem(REFGUID key, REFPROPVARIANT value) = 0;
    virtual HRESULT DeleteItem(REFGUID key) = 0;  // S_OK also when absent
    virtual HRESULT DeleteAllItems() = 0;
    virtual HRESULT SetUINT32(REFGUID key, UINT32 value) = 0;
    virtual HRESULT SetUINT64(REFGUID key, UINT64 value) = 0;
    virtual HRESULT SetDouble(REFGUID key, double value) = 0;
    virtual HRESULT SetGUID(REFGUID key, REFGUID value) = 0;
    virtual HRESULT SetString(REFGUID key, LPCWSTR value) = 0;
    virtual HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) = 0;
    virtual HRESULT SetUnknown(REFGUID key,
                               IUnknown* unknown) = 0;  // null stores an empty IUnknown item
    // Holds the store for the calling thread (recursive) until UnlockStore.
    virtual HRESULT LockStore() = 0;
    virtual HRESULT UnlockStore() = 0;
    virtual HRESULT GetCount(UINT32* items) = 0;
    // Items are numbered in insertion order; E_INVALIDARG past the end. value may be null.
    virtual HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) = 0;
    // Replaces every item of dest by a copy of ours.
    virtual HRESULT CopyAllItems(IMFAttributes* dest) = 0;

protected:
    ~IMFAttributes() = default;
};

// A new, empty attribute store with one reference.
HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 initialSize);

// Packed pairs: the first value in the upper 32 bits, the second in the lower.
inline UINT64 Pack2UINT32AsUINT64(UINT32 high, UINT32 low) {
    return (static_cast<UINT64>(high) << 32) | low;
}
inline void Unpack2UINT32AsUINT64(UINT64 packed, UINT32* high, UINT32* low) {
    *high = static_cast<UINT32>(packed >> 32);
    *low = static_cast<UINT32>(packed);
}
inline HRESULT MFSetAttributeSize(IMFAttributes* a, REFGUID key, UINT32 width, UINT32 height) {
    return a->SetUINT64(key, Pack2UINT32AsUINT64(width, height));
}
inline HRESULT MFGetAttributeSize(IMFAttributes* a, REFGUID key, UINT32* width, UINT32* height) {
    UINT64 v = 0;
    HRESULT hr = a->GetUINT64(key, &v);
    if (SUCCEEDED(hr)) Unpack2UINT32AsUINT64(v, width, height);
    return hr;
}
inline HRESULT MFSetAttributeRatio(IMFAttributes* a, REFGUID key, UINT32 numerator,
                                   UINT32 denominator) {
    return a->SetUINT64(key, Pack2UINT32AsUINT64(numerator, denominator));
}
inline HRESULT MFGetAttributeRatio(IMFAttributes* a, REFGUID key, UINT32* numerator,
                                   UINT32* denominator) {
    return MFGetAttributeSize(a, key, numerator, denominator);
}
inline UINT32 MFGetAttributeUINT32(IMFAttributes* a, REFGUID key, UINT32 fallback) {
    UINT32 v = 0;
    return SUCCEEDED(a->GetUINT32(key, &v)) ? v : fallback;
}
inline UINT64 MFGetAttributeUINT64(IMFAttributes* a, REFGUID key, UINT64 fallback) {
    UINT64 v = 0;
    return SUCCEEDED(a->GetUINT64(key, &v)) ? v : fallback;
}
