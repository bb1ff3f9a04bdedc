/*
 * Lets a thread block until an asynchronous operation reports completion, and puts HRESULT codes
 * into words. Invoke stores the result under the mutex and signals; Wait takes it out and empties
 * the slot for the next operation. The reference added in Invoke travels with the pointer, so the
 * caller of Wait must release it.
 */
#include "Host.h"

#include <cstdio>

// The host does not link the platform layer; the one id it answers to:
static constexpr IID kIUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

HRESULT WaitableCallback::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == kIUnknown || riid == IID_IMFAsyncCallback) {
        *object = static_cast<IMFAsyncCallback*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT WaitableCallback::Invoke(IMFAsyncResult* result) {
    // Taken before the pointer is published, because the waiting thread may use and release the
    // result at once.
    result->AddRef();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        result_ = result;
    }
    done_.notify_one();
    return S_OK;
}

IMFAsyncResult* WaitableCallback::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate covers spurious wakeups and an Invoke that came before Wait.
    done_.wait(lock, [this] { return result_ != nullptr; });
    IMFAsyncResult* r = result_;
    result_ = nullptr;
    return r;
}

std::string HresultText(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    const char* name = nullptr;
    switch (static_cast<uint32_t>(hr)) {
        case 0x80070057:
            name = "invalid argument";
            break;
        case 0x80070005:
            name = "access denied";
            break;
        case 0x80004005:
            name = "failed";
            break;
        case 0x8007000E:
            name = "out of memory";
            break;
        case 0x8000FFFF:
            name = "unexpected";
            break;
        case 0x80040111:
            name = "class not available";
            break;
        default:
            break;
    }
    // For example "access denied (0x80070005)"; a code without a name gives the number alone.
    return name ? std::string(name) + " (" + code + ")" : std::string(code);
}
