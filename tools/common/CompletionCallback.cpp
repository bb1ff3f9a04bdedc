/*
 * Counts its own references, records each completion under a mutex and wakes a waiting host.
 * Invoke stores the result, runs the host's hook and then raises the flag that Await waits for and
 * lowers again.
 */
#include "tools/common/CompletionCallback.h"

#include <chrono>

namespace {
// The one interface id the callback answers to besides its own. A host does
// not link the library's platform layer, so it declares it itself.
constexpr IID kIUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
}  // namespace

ComPtr<CompletionCallback> CompletionCallback::Make() {
    // The count starts at one, and Attach takes that reference over without adding another.
    return ComPtr<CompletionCallback>::Attach(new CompletionCallback);
}

HRESULT CompletionCallback::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == kIUnknown || riid == IID_IMFAsyncCallback) {
        *object = static_cast<IMFAsyncCallback*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CompletionCallback::AddRef() {
    return ++refs_;
}

ULONG CompletionCallback::Release() {
    ULONG left = --refs_;
    // The count is returned from a local, since the members are gone after the delete.
    if (left == 0) delete this;
    return left;
}

HRESULT CompletionCallback::Invoke(IMFAsyncResult* r) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        result = r;
        thread = std::this_thread::get_id();
        status = r->GetStatus();
        ++calls;
    }
    // Runs without the mutex, so the hook does not block other users of it. The flag is raised
    // only afterwards: Await returns once the hook has finished.
    if (onInvoke) onInvoke(r);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        invoked_ = true;
    }
    wake_.notify_all();
    return S_OK;
}

bool CompletionCallback::Await(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto invoked = [this] { return invoked_; };
    if (timeoutMs == kWaitForever) {
        wake_.wait(lock, invoked);
    } else if (!wake_.wait_for(lock, std::chrono::milliseconds(timeoutMs), invoked)) {
        return false;
    }
    invoked_ = false;
    return true;
}
