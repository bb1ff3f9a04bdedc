// The library as a host sees it: loaded with dlopen from the build's lib
// folder, its class activated through the export, URLs opened through the
// scheme handler with a real completion callback.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/sync/Event.h"
#include "zelvora/Zelvora.h"

constexpr uint32_t kAwaitMs = 30000;  // bound for awaited callbacks; never asserted on as a time

class ZelvoraLibrary {
public:
    ZelvoraLibrary();
    ~ZelvoraLibrary();
    ZelvoraLibrary(const ZelvoraLibrary&) = delete;
    ZelvoraLibrary& operator=(const ZelvoraLibrary&) = delete;

    bool Loaded() const { return getFactory_ && canUnload_; }
    HRESULT GetFactory(const char16_t* className, ComPtr<IActivationFactory>* factory);
    // Activates "Zelvora.UrlHandler" and gives its scheme-handler face.
    HRESULT ActivateHandler(ComPtr<IMFSchemeHandler>* handler);
    HRESULT CanUnloadNow() { return canUnload_(); }

private:
    void* handle_ = nullptr;
    DllGetActivationFactoryFn getFactory_ = nullptr;
    DllCanUnloadNowFn canUnload_ = nullptr;
};

// Records each Invoke: the thread, the result's status, and the result.
class CompletionRecorder final : public IMFAsyncCallback {
public:
    static ComPtr<CompletionRecorder> Make();
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return refs_.Add(); }
    ULONG Release() override;
    HRESULT GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT Invoke(IMFAsyncResult* result) override;

    // Waits for the next Invoke; false when none came within kAwaitMs.
    bool Await();
    // The last result. It holds this recorder: reset it when done.
    ComPtr<IMFAsyncResult> result;
    std::thread::id thread;
    HRESULT status = E_UNEXPECTED;
    int calls = 0;
    // Runs inside Invoke when set (e.g. EndCreateObject, as a host does).
    std::function<void(IMFAsyncResult*)> onInvoke;

private:
    CompletionRecorder() = default;
    ~CompletionRecorder() = default;
    RefCount refs_;
    std::mutex mutex_;
    Event invoked_{Event::Reset::Auto};
};

struct OpenOutcome {
    HRESULT begin = E_UNEXPECTED;   ///< BeginCreateObject's answer
    HRESULT status = E_UNEXPECTED;  ///< the result's status seen in the callback
    HRESULT end = E_UNEXPECTED;     ///< EndCreateObject's answer
    bool callbackOnOtherThread = false;
    ComPtr<IMFByteStream> stream;
};

// BeginCreateObject on this thread, wait for the callback, EndCreateObject.
OpenOutcome OpenUrl(IMFSchemeHandler* handler, const std::u16string& url);

// Reads the stream to its end with Read calls of chunk bytes.
std::string ReadToEnd(IMFByteStream* stream, ULONG chunk);

// A LOCAL playlist naming the given files, written into dir; returns its path.
std::string WriteLocalPlaylist(const std::string& dir, const std::string& name,
                               const std::vector<std::string>& parts);

std::u16string PlistUrl(const std::string& path);
