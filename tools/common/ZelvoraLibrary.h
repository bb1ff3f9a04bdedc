// libzelvora as a host uses it: loaded with dlopen, its URL handler
// activated through the export, a "plist://" URL opened through the scheme
// handler with a completion callback.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/ComPtr.h"
#include "tools/common/CompletionCallback.h"
#include "zelvora/Zelvora.h"

class ZelvoraLibrary {
public:
    // Loads the library at path with its symbols kept local. Loaded() tells
    // whether it and both exports were found, Error() what went wrong.
    explicit ZelvoraLibrary(const std::string& path);
    // The library stays mapped: a worker thread that has let go of its last
    // object may still be running its final instructions in the library's code.
    ~ZelvoraLibrary() = default;
    ZelvoraLibrary(const ZelvoraLibrary&) = delete;
    ZelvoraLibrary& operator=(const ZelvoraLibrary&) = delete;

    bool Loaded() const { return getFactory_ && canUnload_; }
    // "cannot load the library: ..." or "the library PATH lacks its exports".
    const std::string& Error() const { return error_; }

    HRESULT GetFactory(const char16_t* className, ComPtr<IActivationFactory>* factory);
    // Activates "Zelvora.UrlHandler" and gives its scheme-handler face and,
    // when asked, the instance itself (its attribute face takes the host's
    // callbacks). On failure *why (optional) tells which step failed, in one
    // line: "no activation factory: ...", "activation failed: ...", "the
    // activated object is no scheme handler".
    HRESULT ActivateHandler(ComPtr<IMFSchemeHandler>* handler,
                            ComPtr<IInspectable>* instance = nullptr, std::string* why = nullptr);
    // S_OK once no object of the library is alive.
    HRESULT CanUnloadNow() { return canUnload_(); }

private:
    void* handle_ = nullptr;
    DllGetActivationFactoryFn getFactory_ = nullptr;
    DllCanUnloadNowFn canUnload_ = nullptr;
    std::string error_;
};

// What opening a URL through the scheme handler gave, step by step.
struct OpenOutcome {
    HRESULT begin = E_UNEXPECTED;   ///< BeginCreateObject's answer
    HRESULT status = E_UNEXPECTED;  ///< the result's status seen in the callback
    HRESULT end = E_UNEXPECTED;     ///< EndCreateObject's answer
    bool callbackOnOtherThread = false;
    ComPtr<IMFByteStream> stream;  ///< null unless the handler gave a byte stream
};

// BeginCreateObject on this thread, a wait for the callback (at most
// timeoutMs; a callback that does not come leaves status and end
// E_UNEXPECTED), then EndCreateObject.
OpenOutcome OpenUrl(IMFSchemeHandler* handler, const std::u16string& url,
                    uint32_t timeoutMs = kWaitForever);
