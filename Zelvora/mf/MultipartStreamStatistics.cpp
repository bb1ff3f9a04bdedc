// Network statistics of the byte stream, answered as a property store.
#include "Zelvora/mf/MultipartStream.h"

namespace {

// GetAt lists the ids in this order and GetCount takes its number from the array, so an id added
// here also needs a case in GetValue.
constexpr DWORD kStatisticIds[] = {
    MFNETSOURCE_BYTESRECEIVED_ID, MFNETSOURCE_PROTOCOL_ID,         MFNETSOURCE_TRANSPORT_ID,
    MFNETSOURCE_CACHE_STATE_ID,   MFNETSOURCE_DOWNLOADPROGRESS_ID,
};
constexpr DWORD kStatisticCount = sizeof(kStatisticIds) / sizeof(kStatisticIds[0]);

constexpr LONG kProtocolHttp = 1;
constexpr LONG kProtocolFile = 3;
constexpr LONG kTransportTcp = 1;
constexpr LONG kCacheUnavailable = 0;

}  // namespace

// Reference counts and interface queries go to the stream, so a reference on this store keeps the
// whole stream alive and the two share one COM identity.
HRESULT MultipartStream::Statistics::QueryInterface(REFIID riid, void** object) {
    return stream_->QueryInterface(riid, object);
}
ULONG MultipartStream::Statistics::AddRef() {
    return stream_->AddRef();
}
ULONG MultipartStream::Statistics::Release() {
    return stream_->Release();
}

HRESULT MultipartStream::Statistics::GetCount(DWORD* count) {
    if (!count) return E_POINTER;
    *count = kStatisticCount;
    return S_OK;
}

HRESULT MultipartStream::Statistics::GetAt(DWORD index, PROPERTYKEY* key) {
    if (!key) return E_POINTER;
    // Five ids make 0 to 4 the valid indexes.
    if (index >= kStatisticCount) return E_INVALIDARG;
    key->fmtid = MFNETSOURCE_STATISTICS;
    key->pid = kStatisticIds[index];
    return S_OK;
}

HRESULT MultipartStream::Statistics::GetValue(REFPROPERTYKEY key, PROPVARIANT* value) {
    if (!value) return E_POINTER;
    if (!(key.fmtid == MFNETSOURCE_STATISTICS)) return MF_E_NOT_FOUND;
    // The old content is released before the new one is written, so the caller must pass an
    // initialised PROPVARIANT. A key that is not found leaves it untouched.
    auto setI4 = [value](LONG v) {
        PropVariantClear(value);
        value->vt = VT_I4;
        value->lVal = v;
        return S_OK;
    };
    switch (key.pid) {
        case MFNETSOURCE_BYTESRECEIVED_ID:
            PropVariantClear(value);
            value->vt = VT_UI8;
            value->uhVal.QuadPart = stream_->Length();
            return S_OK;
        case MFNETSOURCE_PROTOCOL_ID: {
            UINT32 marker = 0;
            // Both tests are needed: a missing attribute, or a marker other than kNetworkMarker,
            // reports the file protocol.
            bool network =
                SUCCEEDED(stream_->store_.GetUINT32(MF_BYTESTREAM_TRANSCODED, &marker)) &&
                marker == kNetworkMarker;
            return setI4(network ? kProtocolHttp : kProtocolFile);
        }
        case MFNETSOURCE_TRANSPORT_ID:
            // A fixed answer, given for local playlists too.
            return setI4(kTransportTcp);
        case MFNETSOURCE_CACHE_STATE_ID:
            return setI4(kCacheUnavailable);
        case MFNETSOURCE_DOWNLOADPROGRESS_ID:
            return setI4(stream_->downloadPercent_);
        default:
            return MF_E_NOT_FOUND;
    }
}

// The statistics are read-only: SetValue and Commit both refuse, and nothing is stored.
HRESULT MultipartStream::Statistics::SetValue(REFPROPERTYKEY, REFPROPVARIANT) {
    return E_NOTIMPL;
}
HRESULT MultipartStream::Statistics::Commit() {
    return E_NOTIMPL;
}
