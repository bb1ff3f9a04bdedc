/*
 * Clears, copies and compares tagged values, with vt telling which member is in use. Each of the
 * three operations switches on vt, so a new type must be added to all that should support it.
 * Copies of strings, CLSIDs and byte buffers get their own task memory, which clearing frees,
 * while an interface pointer is shared through its reference count.
 */
#include "platform/com/PropVariant.h"

namespace {

size_t WideLength(LPCWSTR s) {
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

template <class T>
T* DuplicateBytes(const T* src, size_t bytes) {
    // A size of 0 still yields a block, as CoTaskMemAlloc raises it to 1, so null here means out
    // of memory. The copy is skipped then, and src may be null.
    void* p = CoTaskMemAlloc(bytes);
    if (p && bytes) std::memcpy(p, src, bytes);
    return static_cast<T*>(p);
}

}  // namespace

HRESULT PropVariantClear(PROPVARIANT* pv) {
    if (!pv) return E_POINTER;
    switch (pv->vt) {
        case VT_CLSID:
            CoTaskMemFree(pv->puuid);
            break;
        case VT_LPWSTR:
            CoTaskMemFree(pv->pwszVal);
            break;
        case VT_VECTOR | VT_UI1:
            CoTaskMemFree(pv->caub.pElems);
            break;
        case VT_BLOB:
            CoTaskMemFree(pv->blob.pBlobData);
            break;
        case VT_UNKNOWN:
            if (pv->punkVal) pv->punkVal->Release();
            break;
        default:
            break;
    }
    // Resetting the value after the release keeps a second clear from freeing the same memory
    // again.
    PropVariantInit(pv);
    return S_OK;
}

HRESULT PropVariantCopy(PROPVARIANT* dst, const PROPVARIANT* src) {
    if (!dst || !src) return E_POINTER;
    // The plain copy brings over vt, the scalars and the counts; the cases below replace owned
    // pointers with duplicates. What dst held before is overwritten without being released, so a
    // caller must clear it first if it owns anything.
    PROPVARIANT out = *src;
    switch (src->vt) {
        case VT_EMPTY:
        case VT_I4:
        case VT_R8:
        case VT_BOOL:
        case VT_UI1:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
            break;
        case VT_UNKNOWN:
            if (out.punkVal) out.punkVal->AddRef();
            break;
        case VT_CLSID:
            // A null pointer stays null in the copy and still counts as success.
            if (src->puuid) {
                out.puuid = DuplicateBytes(src->puuid, sizeof(CLSID));
                if (!out.puuid) return PropVariantInit(dst), E_OUTOFMEMORY;
            }
            break;
        case VT_LPWSTR:
            if (src->pwszVal) {
                // The extra element carries the terminating zero: "abc" takes (3 + 1) * 2 = 8
                // bytes.
                out.pwszVal =
                    DuplicateBytes(src->pwszVal, (WideLength(src->pwszVal) + 1) * sizeof(WCHAR));
                if (!out.pwszVal) return PropVariantInit(dst), E_OUTOFMEMORY;
            }
            break;
        case VT_VECTOR | VT_UI1:
            out.caub.pElems = DuplicateBytes(src->caub.pElems, src->caub.cElems);
            if (!out.caub.pElems) return PropVariantInit(dst), E_OUTOFMEMORY;
            break;
        case VT_BLOB:
            out.blob.pBlobData = DuplicateBytes(src->blob.pBlobData, src->blob.cbSize);
            if (!out.blob.pBlobData) return PropVariantInit(dst), E_OUTOFMEMORY;
            break;
        default:
            PropVariantInit(dst);
            return E_INVALIDARG;
    }
    *dst = out;
    return S_OK;
}

bool PropVariantEqual(const PROPVARIANT& a, const PROPVARIANT& b) {
    // Values are not converted between types: a VT_I4 of 5 differs from a VT_UI4 of 5.
    if (a.vt != b.vt) return false;
    switch (a.vt) {
        case VT_EMPTY:
            return true;
        case VT_I4:
            return a.lVal == b.lVal;
        case VT_UI4:
            return a.ulVal == b.ulVal;
        case VT_UI1:
            return a.bVal == b.bVal;
        case VT_I8:
            return a.hVal.QuadPart == b.hVal.QuadPart;
        case VT_UI8:
            return a.uhVal.QuadPart == b.uhVal.QuadPart;
        case VT_R8:
            return a.dblVal == b.dblVal;
        case VT_BOOL:
            // Any nonzero value counts as true, so 1 and -1 compare equal.
            return (a.boolVal != 0) == (b.boolVal != 0);
        case VT_UNKNOWN:
            // Compares identity of the pointers, not the objects' contents.
            return a.punkVal == b.punkVal;
        case VT_CLSID:
            // If either pointer is null, the values are equal only when both are.
            if (!a.puuid || !b.puuid) return a.puuid == b.puuid;
            return *a.puuid == *b.puuid;
        case VT_LPWSTR: {
            if (!a.pwszVal || !b.pwszVal) return a.pwszVal == b.pwszVal;
            size_t n = WideLength(a.pwszVal);
            // Equal lengths are required first, which keeps memcmp inside both strings.
            return n == WideLength(b.pwszVal) &&
                   std::memcmp(a.pwszVal, b.pwszVal, n * sizeof(WCHAR)) == 0;
        }
        case VT_VECTOR | VT_UI1:
            // With a count of 0 the buffers are not touched, so their pointers may differ or be
            // null.
            return a.caub.cElems == b.caub.cElems &&
                   (a.caub.cElems == 0 ||
                    std::memcmp(a.caub.pElems, b.caub.pElems, a.caub.cElems) == 0);
        case VT_BLOB:
            return a.blob.cbSize == b.blob.cbSize &&
                   (a.blob.cbSize == 0 ||
                    std::memcmp(a.blob.pBlobData, b.blob.pBlobData, a.blob.cbSize) == 0);
        default:
            // A type without a case is unequal even to itself.
            return false;
    }
}
