// Asynchronous callback and result interfaces: a work item or an asynchronous
// operation reports to an IMFAsyncCallback with an IMFAsyncResult that carries
// the caller's state object and a status. Same method order as the platform's.
#pragma once

#include "platform/com/ComBase.h"

inline constexpr IID IID_IMFAsyncResult = {
    0xac6b7889, 0x0740, 0x4d51, {0x86, 0x19, 0x90, 0x59, 0x94, 0xa5, 0x5c, 0xc6}};
inline constexpr IID IID_IMFAsyncCallback = {
    0xa27003cf, 0x2354, 0x4f2a, {0x8d, 0x6a, 0xab, 0x7c, 0xff, 0x15, 0x43, 0x7e}};

class IMFAsyncResult : public IUnknown {
public:
    virtual HRESULT GetState(IUnknown** state) = 0;  // E_POINTER when there is no state
    virtual HRESULT GetStatus() = 0;
    virtual HRESULT SetStatus(HRESULT status) = 0;
    virtual HRESULT GetObject(IUnknown** object) = 0;
    virtual IUnknown* GetStateNoAddRef() = 0;  // borrowed; valid while the result lives

protected:
    ~IMFAsyncResult() = default;
};

class IMFAsyncCallback : public IUnknown {
public:
    // E_NOTIMPL asks for the default behaviour.
    virtual HRESULT GetParameters(DWORD* flags, DWORD* queue) = 0;
    virtual HRESULT Invoke(IMFAsyncResult* result) = 0;

protected:
    ~IMFAsyncCallback() = default;
};
