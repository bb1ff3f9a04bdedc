// The completion callback a host hands to BeginCreateObject and BeginRead:
// it records each Invoke (the result, its status, the thread it came on) and
// lets the host wait for it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/com/ComPtr.h"
#include "zelvora/Zelvora.h"

// A wait without a time limit.
inline constexpr uint32_t kWaitForever = UINT32_MAX;

class CompletionCallback final : public IMFAsyncCallback {
public:
    // A new callback; the pointer holds its one reference.
    static ComPtr<CompletionCallback> Make();

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT Invoke(IMFAsyncResult* result) override;

    // Waits until an Invoke has come that no earlier Await saw (several
    // Invokes in between count once); false when none came within timeoutMs.
    bool Await(uint32_t timeoutMs);

    // What the last Invoke brought; read them after Await. The result holds a
    // reference on this callback: reset it when done, or the two keep each
    // other alive.
    ComPtr<IMFAsyncResult> result;
    std::thread::id thread;
    HRESULT status = E_UNEXPECTED;
    int calls = 0;
    // Runs inside Invoke, on the library's thread, when set (a host that ends
    // the operation from its callback).
    std::function<void(IMFAsyncResult*)> onInvoke;

private:
    CompletionCallback() = default;
    ~CompletionCallback() = default;

    std::atomic<ULONG> refs_{1};
    std::mutex mutex_;  ///< guards the records above and invoked_
    std::condition_variable wake_;
    bool invoked_ = false;  ///< an Invoke came that no Await has seen yet
};
