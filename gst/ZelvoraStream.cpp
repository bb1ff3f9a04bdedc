#include "gst/ZelvoraStream.h"

#include <dlfcn.h>

#include <condition_variable>
#include <mutex>

#include "platform/com/PropVariant.h"
#include "platform/text/Utf.h"
#include "tools/common/HostText.h"
#include "tools/common/LossText.h"

namespace {

// Media Foundation states durations in 100 ns units, GStreamer in nanoseconds: 15,000,000 units
// become 1,500,000,000 ns, which is 1.5 s.
constexpr uint64_t kNsPer100Ns = 100;
constexpr LONG kProtocolHttp = 1;  ///< MFNETSOURCE_PROTOCOL_ID value for HTTP

// Completion of BeginCreateObject, waited for on the opening thread.
class OpenCompletion final : public IMFAsyncCallback {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMFAsyncCallback) {
            *object = static_cast<IMFAsyncCallback*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return refs_.Add(); }
    ULONG Release() override {
        // The count is kept in a local because refs_ no longer exists once the object has deleted
        // itself.
        ULONG left = refs_.Release();
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    // May run on another thread, or before Wait is entered. The stored result doubles as the
    // "done" flag, so a completion that arrives early is not lost.
    HRESULT Invoke(IMFAsyncResult* result) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            result_ = result;
        }
        done_.notify_all();
        return S_OK;
    }
    // The result, with its reference; the caller resets it to break the
    // cycle result -> callback.
    ComPtr<IMFAsyncResult> Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate guards against spurious wakeups and returns at once if Invoke has already
        // run. There is no timeout.
        done_.wait(lock, [this] { return static_cast<bool>(result_); });
        return std::move(result_);
    }

private:
    // Private, so that the object can only live on the heap and end through Release.
    ~OpenCompletion() = default;
    RefCount refs_;
    std::mutex mutex_;
    std::condition_variable done_;
    ComPtr<IMFAsyncResult> result_;
};

// Goes from the stream to its statistics service and reads one property from that store. A failure
// at any step gives nullopt. Callers must still check vt, since a property store can succeed with
// VT_EMPTY for a value it lacks.
std::optional<PROPVARIANT> Statistic(IMFByteStream* stream, DWORD id) {
    ComPtr<IMFGetService> service;
    ComPtr<IPropertyStore> statistics;
    if (FAILED(stream->QueryInterface(IID_IMFGetService,
                                      reinterpret_cast<void**>(service.GetAddressOf()))) ||
        FAILED(service->GetService(MFNETSOURCE_STATISTICS_SERVICE, IID_IPropertyStore,
                                   reinterpret_cast<void**>(statistics.GetAddressOf())))) {
        return std::nullopt;
    }
    PROPVARIANT value;
    PropVariantInit(&value);
    if (FAILED(statistics->GetValue({MFNETSOURCE_STATISTICS, id}, &value))) return std::nullopt;
    return value;  // numeric statistics only: nothing owned
}

}  // namespace

OpenedStream OpenZelvoraUrl(void* library, const std::string& url, PartUrlCallbackEx callback) {
    OpenedStream out;
    // Turns out into a failure result and moves it to the caller; dropping the stream ensures that
    // a failed open never carries one.
    auto fail = [&](OpenFailure why, std::string text) {
        out.failure = why;
        out.error = std::move(text);
        out.stream.Reset();
        return std::move(out);
    };
    auto getFactory = reinterpret_cast<DllGetActivationFactoryFn>(
        dlsym(library, kDllGetActivationFactoryName));
    if (!getFactory) return fail(OpenFailure::Library, "libzelvora lacks its activation export");

    ComPtr<IActivationFactory> factory;
    HRESULT hr;
    {
        HStringHolder name(kZelvoraUrlHandlerClass);
        hr = getFactory(name.Get(), factory.GetAddressOf());
    }
    if (FAILED(hr)) return fail(OpenFailure::Library, "no activation factory: " + HresultText(hr));
    ComPtr<IInspectable> instance;
    hr = factory->ActivateInstance(instance.GetAddressOf());
    if (FAILED(hr)) return fail(OpenFailure::Library, "activation failed: " + HresultText(hr));
    ComPtr<IMFSchemeHandler> handler;
    ComPtr<IMFAttributes> attributes;
    if (FAILED(instance.As(IID_IMFSchemeHandler, &handler)) ||
        FAILED(instance.As(IID_IMFAttributes, &attributes))) {
        return fail(OpenFailure::Library, "the activated object is no scheme handler");
    }
    // The function pointer travels as an integer attribute, set before the open begins so that it
    // is in place while the playlist is opened. A null callback leaves the attribute unset.
    if (callback && FAILED(attributes->SetUINT64(PartUrlCallbackExKey,
                                                  reinterpret_cast<uintptr_t>(callback)))) {
        return fail(OpenFailure::Library, "cannot install the part-location callback");
    }

    std::u16string wide = ToUtf16(url);
    auto completion = ComPtr<OpenCompletion>::Attach(new (std::nothrow) OpenCompletion);
    if (!completion) return fail(OpenFailure::Library, "out of memory");
    hr = handler->BeginCreateObject(wide.c_str(), 0, nullptr, nullptr, completion.Get(), nullptr);
    // A refusal's record (why, and which part) is on the handler.
    if (hr == E_INVALIDARG) {
        std::string why = LossText(attributes.Get());
        return fail(OpenFailure::BadUrl, (why.empty() ? "not a plist:// URL" : why) + ": " + url);
    }
    if (hr == E_ACCESSDENIED) {
        std::string why = LossText(attributes.Get());
        return fail(OpenFailure::NoPlaylist,
                    "cannot read the playlist named by " + url + (why.empty() ? "" : ": " + why));
    }
    if (FAILED(hr)) return fail(OpenFailure::Refused, "cannot open " + url + ": " + HresultText(hr));
    // Reached only when BeginCreateObject succeeded; after a refusal no callback need come, and
    // the wait could last forever.
    ComPtr<IMFAsyncResult> result = completion->Wait();
    MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
    ComPtr<IUnknown> object;
    hr = handler->EndCreateObject(result.Get(), &type, object.GetAddressOf());
    // Released before the status check, so that the failure path breaks the reference cycle too.
    result.Reset();
    if (FAILED(hr)) {
        std::string why = LossText(attributes.Get());
        return fail(OpenFailure::Refused, "the playlist of " + url + " could not be opened: " +
                                              (why.empty() ? HresultText(hr) : why));
    }
    if (type != MF_OBJECT_BYTESTREAM || FAILED(object.As(IID_IMFByteStream, &out.stream)))
        return fail(OpenFailure::Library, "the handler returned no byte stream");
    return out;
}

std::optional<uint64_t> StreamDurationNs(IMFByteStream* stream) {
    ComPtr<IMFAttributes> attributes;
    UINT64 duration = 0;
    if (FAILED(stream->QueryInterface(IID_IMFAttributes,
                                      reinterpret_cast<void**>(attributes.GetAddressOf()))) ||
        FAILED(attributes->GetUINT64(MF_BYTESTREAM_DURATION, &duration)) || duration == 0) {
        return std::nullopt;
    }
    return duration * kNsPer100Ns;
}

bool StreamIsNetwork(IMFByteStream* stream) {
    std::optional<PROPVARIANT> protocol = Statistic(stream, MFNETSOURCE_PROTOCOL_ID);
    // Missing statistics or a value of another type count as not network.
    return protocol && protocol->vt == VT_I4 && protocol->lVal == kProtocolHttp;
}

std::optional<int> StreamDownloadPercent(IMFByteStream* stream) {
    std::optional<PROPVARIANT> percent = Statistic(stream, MFNETSOURCE_DOWNLOADPROGRESS_ID);
    if (!percent || percent->vt != VT_I4) return std::nullopt;
    // Clamped to 0-100: -5 gives 0 and 130 gives 100.
    return percent->lVal < 0 ? 0 : percent->lVal > 100 ? 100 : static_cast<int>(percent->lVal);
}

std::optional<uint64_t> StreamBytesReceived(IMFByteStream* stream) {
    std::optional<PROPVARIANT> received = Statistic(stream, MFNETSOURCE_BYTESRECEIVED_ID);
    // The byte count is a 64-bit VT_UI8, unlike the VT_I4 of the other two statistics.
    if (!received || received->vt != VT_UI8) return std::nullopt;
    return received->uhVal.QuadPart;
}

std::string ReadFailureText(IMFByteStream* stream, HRESULT status) {
    // Every good byte came before the failure; the stream's record names the
    // part whose data was lost and why.
    std::string lost = LossTextOf(stream);
    return "reading the joined stream failed: " + (lost.empty() ? HresultText(status) : lost);
}
