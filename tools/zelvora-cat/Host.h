// The host side of the library: loading it, activating the scheme handler,
// opening a URL and reading the byte stream, with clear one-line errors.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "zelvora/Zelvora.h"

// Reference-holding pointer for the interfaces the host uses.
template <class T>
class HostRef {
public:
    HostRef() = default;
    ~HostRef() { Reset(); }
    HostRef(const HostRef&) = delete;
    HostRef& operator=(const HostRef&) = delete;
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    T** Out() {
        Reset();
        return &p_;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    void Reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// A completion callback that the main thread waits on.
class WaitableCallback final : public IMFAsyncCallback {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override;
    // Made with new; the creator holds the first reference.
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT Invoke(IMFAsyncResult* result) override;

    // Waits for the next Invoke and hands over its result (with its reference).
    IMFAsyncResult* Wait();

private:
    ~WaitableCallback() = default;
    std::atomic<ULONG> refs_{1};
    std::mutex mutex_;
    std::condition_variable done_;
    IMFAsyncResult* result_ = nullptr;
};

std::string HresultText(HRESULT hr);
