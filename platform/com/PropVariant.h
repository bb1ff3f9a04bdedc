// A tagged value as the platform's attribute and property stores exchange it.
// Only the variants the system stores are declared. Ownership: a PROPVARIANT
// owns its string, GUID, vector and blob memory (task memory) and one
// reference on an IUnknown; PropVariantClear frees them and leaves VT_EMPTY.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/com/ComBase.h"

using UINT8 = uint8_t;
using USHORT = uint16_t;
using VARTYPE = uint16_t;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_I4 = 3,
    VT_R8 = 5,
    VT_BOOL = 11,
    VT_UNKNOWN = 13,
    VT_UI1 = 17,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_LPWSTR = 31,
    VT_BLOB = 65,
    VT_CLSID = 72,
    VT_VECTOR = 0x1000,
};

using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct ULARGE_INTEGER {
    uint64_t QuadPart;
};
struct LARGE_INTEGER {
    int64_t QuadPart;
};

// Counted byte array of VT_VECTOR | VT_UI1.
struct CAUB {
    ULONG cElems;
    UINT8* pElems;
};
// VT_BLOB.
struct BLOB {
    ULONG cbSize;
    BYTE* pBlobData;
};

struct PROPVARIANT {
    VARTYPE vt;
    USHORT wReserved1;
    USHORT wReserved2;
    USHORT wReserved3;
    union {
        LONG lVal;
        ULONG ulVal;
        UINT8 bVal;
        ULARGE_INTEGER uhVal;
        LARGE_INTEGER hVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        CLSID* puuid;
        LPWSTR pwszVal;
        CAUB caub;
        BLOB blob;
        IUnknown* punkVal;
    };
};
using REFPROPVARIANT = const PROPVARIANT&;

inline void PropVariantInit(PROPVARIANT* pv) {
    std::memset(pv, 0, sizeof(*pv));
}
// Frees what the value owns and resets it to VT_EMPTY.
HRESULT PropVariantClear(PROPVARIANT* pv);
// Deep copy into an uninitialised (or empty) destination. E_OUTOFMEMORY leaves
// dst empty; an unsupported variant type gives E_INVALIDARG.
HRESULT PropVariantCopy(PROPVARIANT* dst, const PROPVARIANT* src);
// True when both hold the same type and an equal value (IUnknown: the same pointer).
bool PropVariantEqual(const PROPVARIANT& a, const PROPVARIANT& b);
