// A host built against an installed tree only (pkg-config zelvora tarnick, or
// find_package(Zelvora)): it links both libraries and the platform layer,
// opens a plist:// URL through the scheme handler, writes the joined stream
// to standard output, and sets up the decoder transform for VP9 (NV12 out).
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/com/ComPtr.h"
#include "tarnick/Tarnick.h"
#include "zelvora/Zelvora.h"

namespace {

// Waits for one completion.
class Completion final : public IMFAsyncCallback {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown || riid == IID_IMFAsyncCallback) {
            *object = static_cast<IMFAsyncCallback*>(this);
            // By COM's rule an interface pointer handed out carries a reference of its own, which
            // the caller releases.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return --refs_; }  // lives on main's stack
    HRESULT GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT Invoke(IMFAsyncResult* r) override {
        // The callback may arrive on another thread, so the result is stored under the lock that
        // Wait holds while testing it.
        std::lock_guard<std::mutex> lock(mutex_);
        result = r;
        wake_.notify_all();
        return S_OK;
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers a callback that came before the wait, and spurious wakeups. The
        // result stays set, so one Completion serves one operation.
        wake_.wait(lock, [this] { return result.Get() != nullptr; });
    }
    ComPtr<IMFAsyncResult> result;

private:
    // Starts at 1 for main's own hold; reaching 0 deletes nothing.
    std::atomic<ULONG> refs_{1};
    std::mutex mutex_;
    std::condition_variable wake_;
};

int Fail(const char* what, HRESULT hr) {
    // Messages go to stderr because stdout carries the joined stream.
    std::fprintf(stderr, "consumer: %s failed: 0x%08X\n", what, static_cast<unsigned>(hr));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer plist://PATH > joined.mkv\n");
        return 2;
    }
    std::u16string url;
    for (const char* c = argv[1]; *c; ++c) url += static_cast<char16_t>(*c);  // ASCII paths

    {
        // The COM pointers of this block are released at its closing brace, well before
        // DllCanUnloadNow is asked at the end of main.
        HSTRING name = nullptr;
        WindowsCreateString(kZelvoraUrlHandlerClass, &name);
        ComPtr<IActivationFactory> factory;
        HRESULT hr = DllGetActivationFactory(name, factory.GetAddressOf());
        // Deleted before hr is checked, so the failing path frees the string too.
        WindowsDeleteString(name);
        if (FAILED(hr)) return Fail("DllGetActivationFactory", hr);
        ComPtr<IInspectable> instance;
        if (FAILED(hr = factory->ActivateInstance(instance.GetAddressOf())))
            return Fail("ActivateInstance", hr);
        ComPtr<IMFSchemeHandler> handler;
        if (FAILED(hr = instance.As(IID_IMFSchemeHandler, &handler)))
            return Fail("QueryInterface(IMFSchemeHandler)", hr);

        Completion opened;
        hr = handler->BeginCreateObject(url.c_str(), 0, nullptr, nullptr, &opened, nullptr);
        if (FAILED(hr)) return Fail("BeginCreateObject", hr);
        // opened is on the stack and handed out as the callback, so the block must not be left
        // before the callback has come.
        opened.Wait();
        MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
        ComPtr<IUnknown> object;
        // BeginCreateObject reports only whether the operation started; its outcome and the
        // created object come from here.
        hr = handler->EndCreateObject(opened.result.Get(), &type, object.GetAddressOf());
        // opened lives until the end of the block, so its reference to the result is dropped here,
        // once it is no longer needed.
        opened.result.Reset();
        if (FAILED(hr)) return Fail("EndCreateObject", hr);
        ComPtr<IMFByteStream> stream;
        if (FAILED(hr = object.As(IID_IMFByteStream, &stream)))
            return Fail("QueryInterface(IMFByteStream)", hr);

        std::vector<BYTE> buffer(256 * 1024);
        for (;;) {
            ULONG n = 0;
            if (FAILED(hr = stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &n)))
                return Fail("Read", hr);
            // A successful read of 0 bytes is the end of the stream. Shorter reads than the 262144
            // bytes of the buffer are normal, and just n bytes are written.
            if (n == 0) break;
            if (std::fwrite(buffer.data(), 1, n, stdout) != n) return Fail("writing", E_FAIL);
        }
        stream->Close();
    }

    // The decoder transform, with a media type made by the platform layer.
    ComPtr<IDecoderFactory> decoders;
    HRESULT hr = CreateAVCodecTarnick(reinterpret_cast<void**>(decoders.GetAddressOf()));
    if (FAILED(hr)) return Fail("CreateAVCodecTarnick", hr);
    ComPtr<IDecoderTransform> transform;
    hr = decoders->GetTransform(IID_IDecoderTransform,
                                reinterpret_cast<void**>(transform.GetAddressOf()));
    if (FAILED(hr)) return Fail("GetTransform", hr);
    ComPtr<IMFMediaType> vp9;
    if (FAILED(hr = MFCreateMediaType(vp9.GetAddressOf()))) return Fail("MFCreateMediaType", hr);
    vp9->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    vp9->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_VP90);
    MFSetAttributeSize(vp9.Get(), MF_MT_FRAME_SIZE, 320, 240);
    // The input type is set first, because the output type asked for next depends on it.
    if (FAILED(hr = transform->SetInputType(vp9.Get()))) return Fail("SetInputType(VP9)", hr);
    ComPtr<IMFMediaType> output;
    GUID subtype{};
    // The tests run left to right, so GetGUID is reached only with a valid output. A wrong subtype
    // leaves hr a success, which is why E_FAIL is reported in its place.
    if (FAILED(hr = transform->GetAvailableOutputType(output.GetAddressOf())) ||
        FAILED(hr = output->GetGUID(MF_MT_SUBTYPE, &subtype)) || !(subtype == MFVideoFormat_NV12))
        return Fail("GetAvailableOutputType (NV12)", FAILED(hr) ? hr : E_FAIL);
    std::fprintf(stderr, "consumer: joined stream written; the transform decodes VP9 to NV12\n");
    // The decoder pointers are still held here, while the handler and stream are gone. An answer
    // other than S_OK makes the exit code 1.
    return DllCanUnloadNow() == S_OK ? 0 : Fail("DllCanUnloadNow", S_FALSE);
}
