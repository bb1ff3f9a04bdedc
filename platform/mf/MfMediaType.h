// Media types: an attribute store describing a stream (major type, subtype
// and format attributes), and the audio format record they can be built from.
#pragma once

#include "platform/mf/MfAttributes.h"
#include "platform/mf/MfGuids.h"

inline constexpr IID IID_IMFMediaType = {
    0x44ae0fa8, 0xea31, 0x4109, {0x8d, 0x2e, 0x4c, 0xae, 0x49, 0x97, 0xc5, 0x55}};

// IsEqual flags: which parts of two types agree.
constexpr DWORD MF_MEDIATYPE_EQUAL_MAJOR_TYPES = 0x1;
constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_TYPES = 0x2;
constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_DATA = 0x4;
constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA = 0x8;

class IMFMediaType : public IMFAttributes {
public:
    virtual HRESULT GetMajorType(GUID* majorType) = 0;
    virtual HRESULT IsCompressedFormat(BOOL* compressed) = 0;
    // S_OK when all four flags are set, S_FALSE otherwise.
    virtual HRESULT IsEqual(IMFMediaType* other, DWORD* flags) = 0;
    // Format-block representations are not offered (E_NOTIMPL).
    virtual HRESULT GetRepresentation(GUID representation, void** block) = 0;
    virtual HRESULT FreeRepresentation(GUID representation, void* block) = 0;

protected:
    ~IMFMediaType() = default;
};

HRESULT MFCreateMediaType(IMFMediaType** type);

using WORD = uint16_t;
constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;

// The 18-byte audio format record; cbSize bytes of extra data may follow it.
#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

// Replaces every item of type by the audio attributes of format: major type
// audio, subtype from the format tag, channels, rate, byte rate, block
// alignment, bits per sample, all-samples-independent, prefer-WAVEFORMATEX, and
// the cbSize extra bytes as MF_MT_USER_DATA. size is the bytes readable at format.
HRESULT MFInitMediaTypeFromWaveFormatEx(IMFMediaType* type, const WAVEFORMATEX* format,
                                        UINT32 size);
