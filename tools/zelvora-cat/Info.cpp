#include "Info.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/com/ComPtr.h"
#include "tools/common/HostText.h"

namespace {

// Values of the statistics, as the byte stream gives them.
constexpr LONG kProtocolHttp = 1;
constexpr LONG kProtocolFile = 3;
constexpr LONG kTransportUdp = 0;
constexpr LONG kTransportTcp = 1;
constexpr LONG kCacheUnavailable = 0;
constexpr LONG kCacheWriting = 1;
constexpr LONG kCacheComplete = 2;

std::string Words(DWORD id, LONG value) {
    switch (id) {
        case MFNETSOURCE_PROTOCOL_ID:
            if (value == kProtocolHttp) return "HTTP";
            if (value == kProtocolFile) return "local files";
            break;
        case MFNETSOURCE_TRANSPORT_ID:
            if (value == kTransportTcp) return "TCP";
            if (value == kTransportUdp) return "UDP";
            break;
        case MFNETSOURCE_CACHE_STATE_ID:
            if (value == kCacheUnavailable) return "no cache";
            if (value == kCacheWriting) return "being written";
            if (value == kCacheComplete) return "complete";
            break;
        case MFNETSOURCE_DOWNLOADPROGRESS_ID:
            return std::to_string(value) + "% downloaded";
        default:
            break;
    }
    return "unknown (" + std::to_string(value) + ")";
}

}  // namespace

bool StreamDuration(IMFByteStream* stream, double* seconds) {
    ComPtr<IMFAttributes> attributes;
    UINT64 duration = 0;
    if (FAILED(stream->QueryInterface(IID_IMFAttributes,
                                      reinterpret_cast<void**>(attributes.GetAddressOf()))) ||
        FAILED(attributes->GetUINT64(MF_BYTESTREAM_DURATION, &duration)))
        return false;
    *seconds = static_cast<double>(duration) / 1e7;  // 100 ns units
    return true;
}

void PrintAttributes(IMFByteStream* stream) {
    ComPtr<IMFAttributes> attributes;
    if (SUCCEEDED(stream->QueryInterface(IID_IMFAttributes,
                                         reinterpret_cast<void**>(attributes.GetAddressOf())))) {
        auto text = [&](REFGUID key) {
            LPWSTR value = nullptr;
            UINT32 length = 0;
            if (FAILED(attributes->GetAllocatedString(key, &value, &length)))
                return std::string("(none)");
            std::string s = WideToUtf8(value);
            std::free(value);  // task memory is the C heap
            return s;
        };
        std::fprintf(stderr, "content type: %s\n", text(MF_BYTESTREAM_CONTENT_TYPE).c_str());
        double seconds = 0.0;
        if (StreamDuration(stream, &seconds)) {
            std::fprintf(stderr, "duration:     %.3f s\n", seconds);
        } else {
            std::fprintf(stderr, "duration:     unknown\n");
        }
        std::fprintf(stderr, "origin:       %s\n", text(MF_BYTESTREAM_ORIGIN_NAME).c_str());
    }
    QWORD length = 0;
    if (SUCCEEDED(stream->GetLength(&length))) {
        std::fprintf(stderr, "length:       %llu bytes\n", static_cast<unsigned long long>(length));
    } else {
        std::fprintf(stderr, "length:       unknown\n");
    }
}

void PrintStatistics(IMFByteStream* stream, uint64_t written) {
    // Next to what the parts hold: a stream that lost data shows it here too.
    QWORD length = 0;
    if (SUCCEEDED(stream->GetLength(&length))) {
        std::fprintf(stderr, "written:      %llu bytes (the parts hold %llu bytes)\n",
                     static_cast<unsigned long long>(written),
                     static_cast<unsigned long long>(length));
    } else {
        std::fprintf(stderr, "written:      %llu bytes\n",
                     static_cast<unsigned long long>(written));
    }
    ComPtr<IMFGetService> service;
    ComPtr<IPropertyStore> statistics;
    if (FAILED(stream->QueryInterface(IID_IMFGetService,
                                      reinterpret_cast<void**>(service.GetAddressOf()))) ||
        FAILED(service->GetService(MFNETSOURCE_STATISTICS_SERVICE, IID_IPropertyStore,
                                   reinterpret_cast<void**>(statistics.GetAddressOf())))) {
        return;
    }
    DWORD count = 0;
    statistics->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
        PROPERTYKEY key{};
        PROPVARIANT value;
        PropVariantInit(&value);
        if (FAILED(statistics->GetAt(i, &key)) || FAILED(statistics->GetValue(key, &value)))
            continue;
        const char* name = key.pid == MFNETSOURCE_BYTESRECEIVED_ID      ? "received:"
                           : key.pid == MFNETSOURCE_PROTOCOL_ID         ? "protocol:"
                           : key.pid == MFNETSOURCE_TRANSPORT_ID        ? "transport:"
                           : key.pid == MFNETSOURCE_CACHE_STATE_ID      ? "cache:"
                           : key.pid == MFNETSOURCE_DOWNLOADPROGRESS_ID ? "download:"
                                                                        : "statistic:";
        if (value.vt == VT_UI8) {
            std::fprintf(stderr, "%-13s %llu bytes\n", name,
                         static_cast<unsigned long long>(value.uhVal.QuadPart));
        } else if (value.vt == VT_I4) {
            std::fprintf(stderr, "%-13s %s\n", name, Words(key.pid, value.lVal).c_str());
        }
        // Only numeric values come back: nothing owned to free.
    }
}
