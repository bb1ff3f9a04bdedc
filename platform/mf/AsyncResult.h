// Asynchronous operations: the result object handed to a completion callback,
// the callback interface, and MFInvokeCallback, which runs the callback on a
// platform worker thread (never inline on the caller's thread).
#pragma once

#include "platform/com/ComBase.h"

class IMFAsyncResult : public IUnknown {
public:
    // The caller's state object, AddRef'd (E_POINTER when none was given).
    virtual HRESULT GetState(IUnknown** state) = 0;
    virtual HRESULT GetStatus() = 0;
    virtual HRESULT SetStatus(HRESULT status) = 0;
    // The result object, AddRef'd (E_POINTER when none was given).
    virtual HRESULT GetObject(IUnknown** object) = 0;
    // The state without a new reference (null when none).
    virtual IUnknown* GetStateNoAddRef() = 0;

protected:
    ~IMFAsyncResult() = default;
};

class IMFAsyncCallback : public IUnknown {
public:
    // Flags and work queue the callback prefers; E_NOTIMPL means the defaults.
    virtual HRESULT GetParameters(DWORD* flags, DWORD* queue) = 0;
    virtual HRESULT Invoke(IMFAsyncResult* result) = 0;

protected:
    ~IMFAsyncCallback() = default;
};

inline constexpr IID IID_IMFAsyncResult = {0xABF513B7, 0x4845, 0x43E9, {0x85, 0xF8, 0x73, 0x5D, 0x33, 0xC2, 0x02, 0x06}};
inline constexpr IID IID_IMFAsyncCallback = {0xA09BDE3F, 0x4CCB, 0x40C4, {0xBB, 0xD1, 0x45, 0xD0, 0x10, 0x55, 0x89, 0x17}};

// Creates a result whose status is S_OK. object, callback and state may be
// null; each one given is AddRef'd and held until the result is destroyed.
HRESULT MFCreateAsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state,
                            IMFAsyncResult** result);

// Queues the result's callback: a worker thread calls callback->Invoke(result)
// later. E_INVALIDARG when result is null or was created without a callback;
// E_OUTOFMEMORY when the work item cannot be queued. The result stays
// referenced until Invoke has returned.
HRESULT MFInvokeCallback(IMFAsyncResult* result);

// The callback half of a result made by MFCreateAsyncResult (null otherwise);
// the pointer carries no new reference.
IMFAsyncCallback* AsyncResultCallback(IMFAsyncResult* result);
