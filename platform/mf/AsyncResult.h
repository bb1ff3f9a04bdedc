// Asynchronous operations: the platform's result object handed to a completion
// callback, and MFInvokeCallback, which runs the callback on a
// platform worker thread (never inline on the caller's thread).
#pragma once

#include "platform/com/ComBase.h"
#include "platform/mf/MfAsync.h"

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
