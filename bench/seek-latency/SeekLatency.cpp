// seek-latency LIBRARY PLAYLIST SECONDS RUNS: opens the playlist through the
// library as a host does, reads the head, then measures the time from
// TimeSeek(SECONDS) to the first byte read after it; once per run on a fresh
// stream. Prints "median_ms MIN_ms" style results on standard output.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/zelvora-cat/Host.h"
#include "platform/winrt/HString.h"

namespace {

constexpr ULONG kHeadRead = 16 * 1024 * 1024;
constexpr ULONG kRead = 64 * 1024;

int Fail(const std::string& message) {
    std::fprintf(stderr, "seek-latency: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return Fail("usage: seek-latency LIBRARY PLAYLIST SECONDS RUNS");
    const double seconds = std::atof(argv[3]);
    const int runs = std::max(1, std::atoi(argv[4]));
    // Results on the saved descriptor; the engine's lines on stdout go away.
    FILE* results = fdopen(dup(STDOUT_FILENO), "w");
    std::fflush(stdout);
    if (!freopen("/dev/null", "w", stdout) || !results) return Fail("cannot set up the output");

    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) return Fail(dlerror());
    auto getFactory = reinterpret_cast<DllGetActivationFactoryFn>(dlsym(library, kDllGetActivationFactoryName));
    if (!getFactory) return Fail("no activation export");
    std::u16string url = u"plist://";
    for (const char* c = argv[2]; *c; ++c) url += static_cast<char16_t>(static_cast<unsigned char>(*c));

    std::vector<double> ms;
    std::vector<BYTE> buffer(kHeadRead);
    for (int run = 0; run < runs; ++run) {
        HSTRING className = nullptr;
        WindowsCreateString(kZelvoraUrlHandlerClass, &className);
        HostRef<IActivationFactory> factory;
        HRESULT hr = getFactory(className, factory.Out());
        WindowsDeleteString(className);
        if (FAILED(hr)) return Fail("no factory: " + HresultText(hr));
        HostRef<IInspectable> instance;
        HostRef<IMFSchemeHandler> handler;
        if (FAILED(factory->ActivateInstance(instance.Out())) ||
            FAILED(instance->QueryInterface(IID_IMFSchemeHandler, handler.OutVoid()))) {
            return Fail("activation failed");
        }
        auto* opened = new WaitableCallback;
        hr = handler->BeginCreateObject(url.c_str(), 0, nullptr, nullptr, opened, nullptr);
        if (FAILED(hr)) {
            opened->Release();
            return Fail("open failed: " + HresultText(hr));
        }
        HostRef<IMFAsyncResult> result;
        *result.Out() = opened->Wait();
        opened->Release();
        MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
        HostRef<IUnknown> object;
        HostRef<IMFByteStream> stream;
        HostRef<IMFByteStreamTimeSeek> seek;
        if (FAILED(handler->EndCreateObject(result.Get(), &type, object.Out())) ||
            FAILED(object->QueryInterface(IID_IMFByteStream, stream.OutVoid())) ||
            FAILED(object->QueryInterface(IID_IMFByteStreamTimeSeek, seek.OutVoid()))) {
            return Fail("the playlist could not be opened");
        }
        ULONG n = 0;
        if (FAILED(stream->Read(buffer.data(), kHeadRead, &n)) || n == 0) return Fail("no head");

        auto start = std::chrono::steady_clock::now();
        hr = seek->TimeSeek(static_cast<QWORD>(std::llround(seconds * 10000000.0)));
        n = 0;
        if (SUCCEEDED(hr)) stream->Read(buffer.data(), kRead, &n);
        auto end = std::chrono::steady_clock::now();
        if (FAILED(hr) || n == 0) return Fail("the seek failed");
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        stream->Close();
    }
    std::sort(ms.begin(), ms.end());
    std::fprintf(results, "median_ms %.3f min_ms %.3f runs %d\n", ms[ms.size() / 2], ms.front(), runs);
    std::fclose(results);
    return 0;
}
