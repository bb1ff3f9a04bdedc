/*
 * Implements the result object of an asynchronous operation and its delivery to a callback on a
 * worker thread. A result holds its object, callback and state unchanged for life; only the status
 * can change, and it is atomic because it may be set and read on different threads.
 * MFInvokeCallback finds the callback through the private marker interface, then posts a work item
 * that owns a reference to the result.
 */
#include "platform/mf/AsyncResult.h"

#include <new>

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/mf/CallbackWorkers.h"

namespace {

// The only result class of the platform; AsyncResultCallback recognises it by
// this marker interface id, so foreign results are never downcast blindly.
constexpr IID kAsyncResultClass = {
    0x8B531B9D, 0xDC65, 0x449C, {0x89, 0x57, 0x7C, 0x0E, 0x58, 0xAA, 0xA0, 0x2A}};

class AsyncResult final : public ComObject<AsyncResult, IMFAsyncResult> {
public:
    AsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state)
        : object_(object), callback_(callback), state_(state) {}

    HRESULT QueryInterface(REFIID riid, void** out) override {
        return QueryFor(riid, out, static_cast<IMFAsyncResult*>(this),
                        {&IID_IUnknown, &IID_IMFAsyncResult, &kAsyncResultClass});
    }

    HRESULT GetState(IUnknown** state) override {
        if (!state) return E_INVALIDARG;
        *state = nullptr;
        // A result created without a state reports E_POINTER, with the output already set to null.
        if (!state_) return E_POINTER;
        return state_.CopyTo(state);
    }
    // The acquire load pairs with the release store in SetStatus: a thread that sees the new
    // status also sees what was written before it was set.
    HRESULT GetStatus() override { return status_.load(std::memory_order_acquire); }
    HRESULT SetStatus(HRESULT status) override {
        status_.store(status, std::memory_order_release);
        return S_OK;
    }
    HRESULT GetObject(IUnknown** object) override {
        if (!object) return E_INVALIDARG;
        *object = nullptr;
        if (!object_) return E_POINTER;
        return object_.CopyTo(object);
    }
    // The pointer is borrowed and stays valid only as long as the result does.
    IUnknown* GetStateNoAddRef() override { return state_.Get(); }

    IMFAsyncCallback* Callback() const { return callback_.Get(); }

private:
    // The destructor is private, so the base needs friendship to destroy the object.
    friend class ComObject<AsyncResult, IMFAsyncResult>;
    ~AsyncResult() = default;

    std::atomic<HRESULT> status_{S_OK};
    const ComPtr<IUnknown> object_;
    const ComPtr<IMFAsyncCallback> callback_;
    const ComPtr<IUnknown> state_;
};

}  // namespace

HRESULT MFCreateAsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state,
                            IMFAsyncResult** result) {
    if (!result) return E_POINTER;
    *result = new (std::nothrow) AsyncResult(object, callback, state);
    return *result ? S_OK : E_OUTOFMEMORY;
}

IMFAsyncCallback* AsyncResultCallback(IMFAsyncResult* result) {
    if (!result) return nullptr;
    void* raw = nullptr;
    if (FAILED(result->QueryInterface(kAsyncResultClass, &raw)) || !raw) return nullptr;
    // The cast goes back through IMFAsyncResult because that is the pointer QueryInterface passes
    // to QueryFor; going straight from void* to AsyncResult could give a wrong address.
    auto* own = static_cast<AsyncResult*>(static_cast<IMFAsyncResult*>(raw));
    IMFAsyncCallback* callback = own->Callback();
    // Drops the reference QueryInterface added. The callback stays alive through the caller's own
    // reference to the result.
    own->Release();
    return callback;
}

HRESULT MFInvokeCallback(IMFAsyncResult* result) {
    IMFAsyncCallback* callback = AsyncResultCallback(result);
    if (!callback) return E_INVALIDARG;
    ComPtr<IMFAsyncResult> held(result);
    // The lambda copies held, so the result, and with it the callback, outlives this call even if
    // the caller releases its reference at once.
    bool queued = CallbackWorkers::Instance().Post([held]() {
        if (IMFAsyncCallback* cb = AsyncResultCallback(held.Get())) cb->Invoke(held.Get());
    });
    return queued ? S_OK : E_OUTOFMEMORY;
}
