/*
 * Implements a media type as a thin layer over an attribute store: the format lives in the store's
 * items, and the type-specific methods only read and compare them. A factory creates an empty
 * type, and a separate function refills an existing one from an audio format record. That function
 * works through the public interface, so it accepts any IMFMediaType.
 */
#include "platform/mf/MfMediaType.h"

#include <new>

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/mf/AttributeStore.h"

namespace {

class MediaType final : public ComObject<MediaType, AttributesImpl<IMFMediaType>> {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        return QueryFor(riid, object, static_cast<IMFMediaType*>(this),
                        {&IID_IUnknown, &IID_IMFAttributes, &IID_IMFMediaType});
    }

    HRESULT GetMajorType(GUID* majorType) override {
        if (!majorType) return E_POINTER;
        return store_.GetGUID(MF_MT_MAJOR_TYPE, majorType);
    }
    // Derived from one attribute: a nonzero MF_MT_ALL_SAMPLES_INDEPENDENT means uncompressed. The
    // local starts at 0, so a type that lacks the attribute is reported as compressed.
    HRESULT IsCompressedFormat(BOOL* compressed) override {
        if (!compressed) return E_POINTER;
        UINT32 independent = 0;
        store_.GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &independent);
        *compressed = independent ? 0 : 1;
        return S_OK;
    }
    // Major type and subtype count as equal only when both sides have them, so two empty types
    // return S_FALSE. The two format-data bits are set together, and only if the full attribute
    // comparison matches. Types that differ just in sample rate give flags 0x3 and S_FALSE.
    HRESULT IsEqual(IMFMediaType* other, DWORD* flags) override {
        if (!other || !flags) return E_POINTER;
        *flags = 0;
        GUID a{}, b{};
        bool haveA = SUCCEEDED(store_.GetGUID(MF_MT_MAJOR_TYPE, &a));
        bool haveB = SUCCEEDED(other->GetGUID(MF_MT_MAJOR_TYPE, &b));
        if (haveA && haveB && a == b) *flags |= MF_MEDIATYPE_EQUAL_MAJOR_TYPES;
        haveA = SUCCEEDED(store_.GetGUID(MF_MT_SUBTYPE, &a));
        haveB = SUCCEEDED(other->GetGUID(MF_MT_SUBTYPE, &b));
        if (haveA && haveB && a == b) *flags |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
        BOOL same = 0;
        if (SUCCEEDED(store_.Compare(other, MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same)) && same) {
            *flags |= MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
        }
        return *flags == 0xF ? S_OK : S_FALSE;
    }
    HRESULT GetRepresentation(GUID, void**) override { return E_NOTIMPL; }
    HRESULT FreeRepresentation(GUID, void*) override { return E_NOTIMPL; }

private:
};

}  // namespace

HRESULT MFCreateMediaType(IMFMediaType** type) {
    if (!type) return E_POINTER;
    *type = new (std::nothrow) MediaType();
    return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFInitMediaTypeFromWaveFormatEx(IMFMediaType* type, const WAVEFORMATEX* format,
                                        UINT32 size) {
    if (!type || !format) return E_POINTER;
    // The first test must come first: it ensures that cbSize itself is readable and that the
    // subtraction cannot wrap. With size 40, a cbSize of 22 passes and 23 is rejected.
    if (size < sizeof(WAVEFORMATEX) || size - sizeof(WAVEFORMATEX) < format->cbSize)
        return E_INVALIDARG;
    HRESULT hr = type->DeleteAllItems();
    // Does nothing once hr holds a failure, so the first error is the one returned. The old items
    // are already deleted by then, and those set before the error stay.
    auto set32 = [&](REFGUID key, UINT32 v) {
        if (SUCCEEDED(hr)) hr = type->SetUINT32(key, v);
    };
    if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, FourCCGuid(format->wFormatTag));
    set32(MF_MT_AUDIO_NUM_CHANNELS, format->nChannels);
    set32(MF_MT_AUDIO_SAMPLES_PER_SECOND, format->nSamplesPerSec);
    set32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, format->nAvgBytesPerSec);
    set32(MF_MT_AUDIO_BLOCK_ALIGNMENT, format->nBlockAlign);
    // A zero bit depth leaves the attribute absent instead of storing 0.
    if (format->wBitsPerSample) set32(MF_MT_AUDIO_BITS_PER_SAMPLE, format->wBitsPerSample);
    set32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    set32(MF_MT_AUDIO_PREFER_WAVEFORMATEX, 1);
    if (SUCCEEDED(hr) && format->cbSize) {
        // The record is packed to 18 bytes, so format + 1 is exactly where the extra data begins.
        hr = type->SetBlob(MF_MT_USER_DATA, reinterpret_cast<const UINT8*>(format + 1),
                           format->cbSize);
    }
    return hr;
}
