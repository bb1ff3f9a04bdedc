// Runtime class basics: IInspectable, trust levels, activation factories, and
// the error-origination call.
#pragma once

#include "platform/com/ComBase.h"
#include "platform/winrt/HString.h"

enum TrustLevel : int32_t {
    BaseTrust = 0,
    PartialTrust = 1,
    FullTrust = 2,
};

constexpr HRESULT E_ILLEGAL_METHOD_CALL = MakeHresult(0x8000000E);

class IInspectable : public IUnknown {
public:
    // *iids is a CoTaskMemAlloc array of *count ids, freed by the caller.
    virtual HRESULT GetIids(ULONG* count, IID** iids) = 0;
    // *className is a new HSTRING owned by the caller.
    virtual HRESULT GetRuntimeClassName(HSTRING* className) = 0;
    virtual HRESULT GetTrustLevel(TrustLevel* trustLevel) = 0;

protected:
    ~IInspectable() = default;
};

class IActivationFactory : public IInspectable {
public:
    virtual HRESULT ActivateInstance(IInspectable** instance) = 0;

protected:
    ~IActivationFactory() = default;
};

inline constexpr IID IID_IInspectable = {
    0x12F2A788, 0xED04, 0x44CE, {0xB4, 0x3B, 0x5B, 0xED, 0x3E, 0x24, 0xEA, 0x73}};
inline constexpr IID IID_IActivationFactory = {
    0xB4F5A3AF, 0x8C6F, 0x445F, {0xA3, 0xF0, 0x43, 0x13, 0xA7, 0x87, 0x0D, 0xCC}};

// Records that error happened here, with an optional message, on the debug
// output. Returns TRUE when the report was made. The caller still returns
// the error itself.
BOOL RoOriginateError(HRESULT error, HSTRING message);

// Fills a GetIids answer: a CoTaskMemAlloc copy of ids.
HRESULT CopyIids(const IID* ids, ULONG count, ULONG* outCount, IID** outIids);
