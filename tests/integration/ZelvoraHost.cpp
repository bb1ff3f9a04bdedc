#include "tests/integration/ZelvoraHost.h"

#include <dlfcn.h>

#include <fstream>

#include "platform/text/Utf.h"

ZelvoraLibrary::ZelvoraLibrary() {
    handle_ = dlopen(TEST_LIB_DIR "/libzelvora.so", RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return;
    getFactory_ =
        reinterpret_cast<DllGetActivationFactoryFn>(dlsym(handle_, kDllGetActivationFactoryName));
    canUnload_ = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle_, kDllCanUnloadNowName));
}

// The library stays mapped: a worker thread that has let go of its last
// object may still be running its final instructions in the library's code.
ZelvoraLibrary::~ZelvoraLibrary() = default;

HRESULT ZelvoraLibrary::GetFactory(const char16_t* className, ComPtr<IActivationFactory>* factory) {
    HStringHolder name(className);
    return getFactory_(name.Get(), factory->ReleaseAndGetAddressOf());
}

HRESULT ZelvoraLibrary::ActivateHandler(ComPtr<IMFSchemeHandler>* handler) {
    ComPtr<IActivationFactory> factory;
    HRESULT hr = GetFactory(kZelvoraUrlHandlerClass, &factory);
    if (FAILED(hr)) return hr;
    ComPtr<IInspectable> instance;
    hr = factory->ActivateInstance(instance.GetAddressOf());
    if (FAILED(hr)) return hr;
    return instance.As(IID_IMFSchemeHandler, handler);
}

ComPtr<CompletionRecorder> CompletionRecorder::Make() {
    return ComPtr<CompletionRecorder>::Attach(new CompletionRecorder);
}

HRESULT CompletionRecorder::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMFAsyncCallback) {
        *object = static_cast<IMFAsyncCallback*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CompletionRecorder::Release() {
    ULONG left = refs_.Release();
    if (left == 0) delete this;
    return left;
}

HRESULT CompletionRecorder::Invoke(IMFAsyncResult* r) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        result = r;
        thread = std::this_thread::get_id();
        status = r->GetStatus();
        ++calls;
    }
    if (onInvoke) onInvoke(r);
    invoked_.Set();
    return S_OK;
}

bool CompletionRecorder::Await() {
    return invoked_.Wait(kAwaitMs);
}

OpenOutcome OpenUrl(IMFSchemeHandler* handler, const std::u16string& url) {
    OpenOutcome out;
    auto callback = CompletionRecorder::Make();
    out.begin =
        handler->BeginCreateObject(url.c_str(), 0, nullptr, nullptr, callback.Get(), nullptr);
    if (FAILED(out.begin)) return out;
    if (!callback->Await()) return out;
    out.status = callback->status;
    out.callbackOnOtherThread = callback->thread != std::this_thread::get_id();
    MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
    ComPtr<IUnknown> object;
    out.end = handler->EndCreateObject(callback->result.Get(), &type, object.GetAddressOf());
    callback->result.Reset();  // the result holds the recorder: break the cycle
    if (SUCCEEDED(out.end) && type == MF_OBJECT_BYTESTREAM)
        object.As(IID_IMFByteStream, &out.stream);
    return out;
}

std::string ReadToEnd(IMFByteStream* stream, ULONG chunk) {
    std::string all;
    std::string buffer(chunk, '\0');
    for (;;) {
        ULONG n = 0;
        if (FAILED(stream->Read(reinterpret_cast<BYTE*>(buffer.data()), chunk, &n)) || n == 0)
            break;
        all.append(buffer.data(), n);
    }
    return all;
}

std::string WriteLocalPlaylist(const std::string& dir, const std::string& name,
                               const std::vector<std::string>& parts) {
    std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out << "LOCAL\n";
    for (const std::string& p : parts) out << p << "\n";
    return path;
}

std::u16string PlistUrl(const std::string& path) {
    return u"plist://" + ToUtf16(path);
}
