// A host that uses only what zelvora-com.pc names, linked with exactly
// `pkg-config --cflags --libs zelvora-com`: every installed header of
// include/zelvora, and a call into each part of the platform archive a host
// uses (COM strings and memory, attributes, media types, samples, buffers,
// asynchronous results, work queues), the activation of the URL handler and
// the playlist check, beside the C API's header (the COM surface's statuses
// and the C API's do not collide). Prints one line and exits 0 when all of it works.
#include <cstdio>

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/com/PropVariant.h"
#include "platform/mf/AsyncResult.h"
#include "platform/mf/CallbackWorkers.h"
#include "platform/mf/MfBuffer.h"
#include "platform/mf/MfMediaType.h"
#include "platform/mf/MfSample.h"
#include "platform/mf/MfWorkQueue.h"
#include "zelvora/PartLoss.h"
#include "zelvora/Zelvora.h"
#include "zelvora/playlist.h"
#include "zelvora/stream.h"

namespace {

int Fail(const char* what) {
    std::fprintf(stderr, "pc-zelvora-com: %s\n", what);
    return 1;
}

void CountPart(void* user, const zelvora_playlist_part*) {
    ++*static_cast<int*>(user);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return Fail("usage: pc-zelvora-com PLAYLIST");
    HSTRING name = nullptr;
    if (FAILED(WindowsCreateString(kZelvoraUrlHandlerClass, &name))) return Fail("no string");
    ComPtr<IActivationFactory> factory;
    HRESULT hr = DllGetActivationFactory(name, factory.GetAddressOf());
    WindowsDeleteString(name);
    if (FAILED(hr)) return Fail("no activation factory");
    ComPtr<IInspectable> handler;
    if (FAILED(factory->ActivateInstance(handler.GetAddressOf()))) return Fail("no handler");
    ComPtr<IMFAttributes> handlerAttributes;
    if (FAILED(handler.As(IID_IMFAttributes, &handlerAttributes))) return Fail("no attributes");
    UINT32 status = 0;
    if (SUCCEEDED(handlerAttributes->GetUINT32(ZELVORA_LOSS_STATUS, &status)))
        return Fail("a fresh handler holds a loss");

    ComPtr<IMFAttributes> attributes;
    ComPtr<IMFMediaType> type;
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(MFCreateAttributes(attributes.GetAddressOf(), 1)) ||
        FAILED(attributes->SetUINT64(MF_BYTESTREAM_DURATION, 1)) ||
        FAILED(MFCreateMediaType(type.GetAddressOf())) ||
        FAILED(MFCreateSample(sample.GetAddressOf())) ||
        FAILED(MFCreateMemoryBuffer(64, buffer.GetAddressOf())) ||
        FAILED(sample->AddBuffer(buffer.Get())))
        return Fail("a platform object cannot be made");
    ComPtr<IMFAsyncResult> result;
    if (FAILED(MFCreateAsyncResult(nullptr, nullptr, nullptr, result.GetAddressOf())))
        return Fail("no asynchronous result");
    if (FAILED(MFLockPlatform()) || FAILED(MFUnlockPlatform())) return Fail("no platform lock");
    PROPVARIANT value;
    PropVariantInit(&value);
    PropVariantClear(&value);
    void* memory = CoTaskMemAlloc(16);
    CoTaskMemFree(memory);

    int parts = 0;
    zelvora_playlist_visitor visitor = {};
    visitor.struct_size = sizeof visitor;
    visitor.user = &parts;
    visitor.part = CountPart;
    if (zelvora_playlist_check(argv[1], &visitor, nullptr, nullptr, 0) != ZELVORA_PLAYLIST_ACCEPTED)
        return Fail("the playlist was refused");
    if (ZELVORA_ERR_CANCELED >= 0 || zelvora_version()[0] == '\0') return Fail("no C API");
    handler.Reset();
    factory.Reset();
    std::printf("pc-zelvora-com: %d parts\n", parts);
    return 0;
}
