// COM basics the system's objects are written against: result codes, GUIDs,
// IUnknown, task memory and GUID parsing. Our own declarations, same names and
// method order as the platform's, so the system's code reads the same.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

using HRESULT = int32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using DWORD = uint32_t;
using BOOL = int32_t;
using BYTE = uint8_t;
using QWORD = uint64_t;
using LONGLONG = int64_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using WCHAR = char16_t;
using LPCWSTR = const char16_t*;
using LPWSTR = char16_t*;

constexpr HRESULT MakeHresult(uint32_t v) { return static_cast<HRESULT>(v); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHresult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHresult(0x80004002);
constexpr HRESULT E_POINTER = MakeHresult(0x80004003);
constexpr HRESULT E_ABORT = MakeHresult(0x80004004);
constexpr HRESULT E_FAIL = MakeHresult(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHresult(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = MakeHresult(0x80070005);
constexpr HRESULT E_HANDLE = MakeHresult(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = MakeHresult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHresult(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHresult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHresult(0x80040111);
constexpr HRESULT CO_E_CLASSSTRING = MakeHresult(0x800401F3);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFGUID = const GUID&;
using REFCLSID = const CLSID&;

inline bool operator==(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces required, hex in any case).
// Returns S_OK, E_INVALIDARG for null arguments, CO_E_CLASSSTRING for bad text.
HRESULT CLSIDFromString(LPCWSTR text, CLSID* out);
HRESULT IIDFromString(LPCWSTR text, IID* out);
// The same rules for UTF-8 text (used for keys written in our own sources).
bool ParseGuid(const char* text, GUID* out);

// Task memory: strings handed between host and library are allocated by one
// side and freed by the other with these.
void* CoTaskMemAlloc(size_t bytes);
void* CoTaskMemRealloc(void* block, size_t bytes);
void CoTaskMemFree(void* block);

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

extern const IID IID_IUnknown;

// Atomic reference count for COM-style objects: starts at 1 (the creator's
// reference); Release returns the count left, and the owner deletes at 0.
class RefCount {
public:
    ULONG Add() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() {
        ULONG left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        return left;
    }
    ULONG Value() const { return count_.load(std::memory_order_acquire); }

private:
    std::atomic<ULONG> count_{1};
};
