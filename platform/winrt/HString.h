// Immutable runtime strings. Header-only on purpose: a host and the library
// build and free these strings with the same code on the process's C heap, so
// a string made on one side can be deleted on the other.
//
// A null HSTRING is the empty string. Layout of a non-null one: the length in
// UTF-16 units, then the units and a terminating NUL.
#pragma once

#include <cstdlib>
#include <cstring>

#include "platform/com/ComBase.h"

struct HSTRING__ {
    UINT32 length;  ///< UTF-16 units, terminator not counted
    // length units plus NUL follow the header
    char16_t* Chars() { return reinterpret_cast<char16_t*>(this + 1); }
};
using HSTRING = HSTRING__*;

// Copies length units of text (text may be null only when length is 0).
inline HRESULT WindowsCreateString(const char16_t* text, UINT32 length, HSTRING* out) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (length == 0) return S_OK;
    if (!text) return E_POINTER;
    size_t bytes = sizeof(HSTRING__) + sizeof(char16_t) * (size_t{length} + 1);
    auto* s = static_cast<HSTRING__*>(std::malloc(bytes));
    if (!s) return E_OUTOFMEMORY;
    s->length = length;
    std::memcpy(s->Chars(), text, sizeof(char16_t) * length);
    s->Chars()[length] = 0;
    *out = s;
    return S_OK;
}

inline HRESULT WindowsCreateString(const char16_t* nulTerminated, HSTRING* out) {
    UINT32 n = 0;
    if (nulTerminated) {
        while (nulTerminated[n] != 0) ++n;
    }
    return WindowsCreateString(nulTerminated, n, out);
}

inline HRESULT WindowsDeleteString(HSTRING s) {
    std::free(s);
    return S_OK;
}

inline UINT32 WindowsGetStringLen(HSTRING s) {
    return s ? s->length : 0;
}

// Never null: the empty string for a null HSTRING.
inline const char16_t* WindowsGetStringRawBuffer(HSTRING s, UINT32* length) {
    if (length) *length = WindowsGetStringLen(s);
    return s ? s->Chars() : u"";
}

// Owns one HSTRING.
class HStringHolder {
public:
    HStringHolder() = default;
    explicit HStringHolder(const char16_t* text) { WindowsCreateString(text, &s_); }
    ~HStringHolder() { WindowsDeleteString(s_); }
    HStringHolder(const HStringHolder&) = delete;
    HStringHolder& operator=(const HStringHolder&) = delete;

    HSTRING Get() const { return s_; }
    HSTRING* ReleaseAndGetAddressOf() {
        WindowsDeleteString(s_);
        s_ = nullptr;
        return &s_;
    }

private:
    HSTRING s_ = nullptr;
};
