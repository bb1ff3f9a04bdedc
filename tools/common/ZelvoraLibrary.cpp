/*
 * Drives the library as a host does. The constructor loads it and looks up two exports,
 * ActivateHandler goes from factory to object to scheme handler, and OpenUrl runs one asynchronous
 * open on such a handler and waits for it. Loading problems are kept as text in the object; later
 * ones come back as HRESULTs.
 */
#include "tools/common/ZelvoraLibrary.h"

#include <dlfcn.h>

#include <thread>

#include "tools/common/HostText.h"

ZelvoraLibrary::ZelvoraLibrary(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* reason = dlerror();
        error_ = std::string("cannot load the library: ") + (reason ? reason : path);
        return;
    }
    getFactory_ =
        reinterpret_cast<DllGetActivationFactoryFn>(dlsym(handle_, kDllGetActivationFactoryName));
    canUnload_ = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle_, kDllCanUnloadNowName));
    if (!Loaded()) error_ = "the library " + path + " lacks its exports";
}

HRESULT ZelvoraLibrary::GetFactory(const char16_t* className, ComPtr<IActivationFactory>* factory) {
    // Makes the call harmless after a failed load, when there is no export to call.
    if (!getFactory_) return E_UNEXPECTED;
    HSTRING name = nullptr;
    WindowsCreateString(className, &name);
    HRESULT hr = getFactory_(name, factory->ReleaseAndGetAddressOf());
    WindowsDeleteString(name);
    return hr;
}

HRESULT ZelvoraLibrary::ActivateHandler(ComPtr<IMFSchemeHandler>* handler,
                                        ComPtr<IInspectable>* instance, std::string* why) {
    // Passes hr through, so each failing step is one return; the text is dropped when the caller
    // gave no place for it.
    auto fail = [why](HRESULT hr, const std::string& text) {
        if (why) *why = text;
        return hr;
    };
    ComPtr<IActivationFactory> factory;
    HRESULT hr = GetFactory(kZelvoraUrlHandlerClass, &factory);
    if (FAILED(hr)) return fail(hr, "no activation factory: " + HresultText(hr));
    ComPtr<IInspectable> object;
    hr = factory->ActivateInstance(object.GetAddressOf());
    if (FAILED(hr)) return fail(hr, "activation failed: " + HresultText(hr));
    hr = object.As(IID_IMFSchemeHandler, handler);
    if (FAILED(hr)) return fail(hr, "the activated object is no scheme handler");
    // Handed over only after the last step that can fail, so on failure the caller's instance is
    // left as it was.
    if (instance) *instance = std::move(object);
    return S_OK;
}

OpenOutcome OpenUrl(IMFSchemeHandler* handler, const std::u16string& url, uint32_t timeoutMs) {
    OpenOutcome out;
    auto callback = CompletionCallback::Make();
    out.begin =
        handler->BeginCreateObject(url.c_str(), 0, nullptr, nullptr, callback.Get(), nullptr);
    if (FAILED(out.begin)) return out;
    if (!callback->Await(timeoutMs)) return out;
    out.status = callback->status;
    // Compares the thread that ran the callback with the one that waited here.
    out.callbackOnOtherThread = callback->thread != std::this_thread::get_id();
    MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
    ComPtr<IUnknown> object;
    out.end = handler->EndCreateObject(callback->result.Get(), &type, object.GetAddressOf());
    callback->result.Reset();  // the result holds the callback: break the cycle
    // An object of another type is dropped, so end can hold success while stream is null.
    if (SUCCEEDED(out.end) && type == MF_OBJECT_BYTESTREAM)
        object.As(IID_IMFByteStream, &out.stream);
    return out;
}
