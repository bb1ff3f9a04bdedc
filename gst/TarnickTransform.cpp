/*
 * Bridges GStreamer and the Media Foundation style interfaces of the decoder library.
 * CreateTarnickTransform loads the library and gets a transform and its processor;
 * MediaTypeFromCaps describes the stream, with the codec's private data laid out per format;
 * SampleFromBuffer then copies a compressed buffer into a sample. The functions keep no state of
 * their own between calls. The first two report failure through a false or null result and *error,
 * the last through null alone.
 */
#include "gst/TarnickTransform.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "gst/HostLibrary.h"
#include "platform/mf/MfBuffer.h"

namespace {

constexpr char kLibraryEnv[] = "TARNICK_LIBRARY";
constexpr char kLibraryFile[] = "libtarnick.so";
// HEAACWAVEINFO after its WAVEFORMATEX: raw payload, unspecified profile.
constexpr uint8_t kHeAacInfo[12] = {0, 0, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Copies codec_data out, so the bytes stay valid after the buffer is unmapped. A missing field,
// another value type or a failed map gives an empty vector, which the caller takes as no private
// data.
std::vector<uint8_t> CodecData(const GstStructure* s) {
    const GValue* value = gst_structure_get_value(s, "codec_data");
    if (!value || !GST_VALUE_HOLDS_BUFFER(value)) return {};
    GstBuffer* buffer = gst_value_get_buffer(value);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return {};
    std::vector<uint8_t> bytes(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
    return bytes;
}

// FLAC's STREAMINFO block (34 bytes) from the first stream header flacparse
// puts in its caps ("\x7f" "FLAC" mapping header, "fLaC", block header, data).
std::vector<uint8_t> FlacStreamInfo(const GstStructure* s) {
    const GValue* headers = gst_structure_get_value(s, "streamheader");
    if (!headers || !GST_VALUE_HOLDS_ARRAY(headers) || gst_value_array_get_size(headers) == 0)
        return {};
    const GValue* first = gst_value_array_get_value(headers, 0);
    if (!GST_VALUE_HOLDS_BUFFER(first)) return {};
    GstMapInfo map;
    GstBuffer* buffer = gst_value_get_buffer(first);
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return {};
    std::vector<uint8_t> info;
    // The bound leaves room for the marker, the 4-byte block header and 34 bytes of data, so the
    // copy below stays inside the map. With the marker at offset 9, the data is bytes 17 to 50 and
    // the buffer needs at least 51. A size below 42 skips the loop and gives an empty result.
    for (size_t i = 0; i + 4 + 4 + 34 <= map.size; ++i) {
        // Case matters here: the "FLAC" of the mapping header differs from the marker and is
        // passed over.
        if (std::memcmp(map.data + i, "fLaC", 4) == 0) {
            info.assign(map.data + i + 8, map.data + i + 8 + 34);
            break;
        }
    }
    gst_buffer_unmap(buffer, &map);
    return info;
}

struct VideoCodec {
    const char* media;
    int mpegVersion;  ///< video/mpeg only, else 0
    GUID subtype;
    bool sequenceHeader;  ///< codec_data goes in as the sequence header, else as user data
};

// Finds the row for the caps name and, for video/mpeg, the version. The outputs are written only
// on a match.
bool VideoSubtype(const GstStructure* s, GUID* subtype, bool* sequenceHeader) {
    const char* name = gst_structure_get_name(s);
    int version = 0;
    // An absent mpegversion leaves 0, which matches no video/mpeg row, so such caps are refused.
    gst_structure_get_int(s, "mpegversion", &version);
    const VideoCodec table[] = {
        {"video/x-h264", 0, FourCCGuid("avc1"), false},
        {"video/x-h265", 0, FourCCGuid("hvc1"), false},
        {"video/x-vp8", 0, MFVideoFormat_VP80, false},
        {"video/x-vp9", 0, MFVideoFormat_VP90, false},
        {"video/mpeg", 1, MFVideoFormat_MPG1, true},
        {"video/mpeg", 2, MFVideoFormat_MPEG2, true},
        {"video/mpeg", 4, MFVideoFormat_MP4V, false},
    };
    for (const VideoCodec& c : table) {
        if (std::strcmp(name, c.media) == 0 && (c.mpegVersion == 0 || c.mpegVersion == version)) {
            *subtype = c.subtype;
            *sequenceHeader = c.sequenceHeader;
            return true;
        }
    }
    return false;
}

}  // namespace

// On failure out may be partly filled: the transform can be set while the processor is not. The
// caller has to discard it then, as TarnickDecoderOpen does.
bool CreateTarnickTransform(const std::string& library, TarnickTransform* out,
                            std::string* error) {
    void* handle = LoadHostLibrary(library, kLibraryEnv, kLibraryFile, error);
    if (!handle) return false;
    auto create = reinterpret_cast<CreateAVCodecTarnickFunction>(
        dlsym(handle, "CreateAVCodecTarnick"));
    if (!create) {
        *error = "libtarnick lacks CreateAVCodecTarnick";
        return false;
    }
    ComPtr<IDecoderFactory> factory;
    HRESULT hr = create(reinterpret_cast<void**>(factory.GetAddressOf()));
    if (SUCCEEDED(hr)) {
        hr = factory->GetTransform(IID_IDecoderTransform,
                                   reinterpret_cast<void**>(out->transform.ReleaseAndGetAddressOf()));
    }
    if (SUCCEEDED(hr)) hr = out->transform.As(IID_IDecoderProcessor, &out->processor);
    if (FAILED(hr)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        *error = std::string("cannot create the decoder transform: ") + code;
        return false;
    }
    return true;
}

// Reads the first structure only. A size, channel count or rate missing from the caps stays 0 and
// is passed on as such; it is left to SetInputType, called in TarnickDecoderOpen, to refuse the
// finished type.
ComPtr<IMFMediaType> MediaTypeFromCaps(const GstCaps* caps, std::string* error) {
    if (!caps || gst_caps_get_size(caps) == 0) {
        *error = "no caps";
        return nullptr;
    }
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    ComPtr<IMFMediaType> type;
    if (FAILED(MFCreateMediaType(type.GetAddressOf()))) {
        *error = "cannot create a media type";
        return nullptr;
    }
    HRESULT hr = S_OK;
    auto check = [&](HRESULT r) {
        // Keeps the first failure and lets later calls run, so one test at the end covers the
        // attribute writes.
        if (SUCCEEDED(hr) && FAILED(r)) hr = r;
    };
    std::vector<uint8_t> codecData = CodecData(s);
    const char* name = gst_structure_get_name(s);
    if (g_str_has_prefix(name, "video/")) {
        GUID subtype{};
        bool sequenceHeader = false;
        if (!VideoSubtype(s, &subtype, &sequenceHeader)) {
            *error = std::string("unsupported video caps ") + name;
            return nullptr;
        }
        int width = 0, height = 0, num = 0, den = 0;
        gst_structure_get_int(s, "width", &width);
        gst_structure_get_int(s, "height", &height);
        check(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video));
        check(type->SetGUID(MF_MT_SUBTYPE, subtype));
        check(MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, static_cast<UINT32>(width),
                                 static_cast<UINT32>(height)));
        // A variable rate is 0/1 in GStreamer caps; the num > 0 test leaves the attribute out
        // then.
        if (gst_structure_get_fraction(s, "framerate", &num, &den) && num > 0 && den > 0) {
            check(MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, static_cast<UINT32>(num),
                                      static_cast<UINT32>(den)));
        }
        if (gst_structure_get_fraction(s, "pixel-aspect-ratio", &num, &den) && num > 0 &&
            den > 0) {
            check(MFSetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO,
                                      static_cast<UINT32>(num), static_cast<UINT32>(den)));
        }
        if (sequenceHeader) {
            // Profile and level only need to be present for these subtypes.
            check(type->SetUINT32(MF_MT_MPEG2_PROFILE, 1));
            check(type->SetUINT32(MF_MT_MPEG2_LEVEL, 1));
            // Here codec_data is a must, whereas the other subtypes go on without it.
            if (codecData.empty()) {
                *error = "MPEG video caps without a sequence header (codec_data)";
                return nullptr;
            }
            check(type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, codecData.data(),
                                static_cast<UINT32>(codecData.size())));
        } else if (!codecData.empty()) {
            check(type->SetBlob(MF_MT_USER_DATA, codecData.data(),
                                static_cast<UINT32>(codecData.size())));
        }
    } else if (g_str_has_prefix(name, "audio/")) {
        int version = 0, layer = 0, channels = 0, rate = 0;
        gst_structure_get_int(s, "mpegversion", &version);
        gst_structure_get_int(s, "layer", &layer);
        gst_structure_get_int(s, "channels", &channels);
        gst_structure_get_int(s, "rate", &rate);
        GUID subtype{};
        std::vector<uint8_t> user;
        // Versions 2 and 4 both select AAC. The user data is the 12 fixed bytes followed by
        // codec_data: a 2-byte codec_data gives a 14-byte blob, and an empty one leaves just the
        // 12.
        if (std::strcmp(name, "audio/mpeg") == 0 && (version == 4 || version == 2)) {
            subtype = MFAudioFormat_AAC;
            user.assign(kHeAacInfo, kHeAacInfo + sizeof kHeAacInfo);
            user.insert(user.end(), codecData.begin(), codecData.end());
        } else if (std::strcmp(name, "audio/mpeg") == 0 && version == 1 && layer == 3) {
            subtype = MFAudioFormat_MP3;
        } else if (std::strcmp(name, "audio/x-flac") == 0) {
            subtype = MFAudioFormat_FLAC;
            // Empty if the caps have no usable stream header; the type then goes without user
            // data.
            user = FlacStreamInfo(s);
        } else if (std::strcmp(name, "audio/x-alac") == 0) {
            subtype = MFAudioFormat_ALAC;
            // The ALACSpecificConfig, without the 'alac' atom around it.
            size_t skip = codecData.size() >= 12 && std::memcmp(codecData.data() + 4, "alac", 4) == 0
                              ? 12
                              : 0;
            // The 12 bytes skipped are a 4-byte size, the tag, and 4 bytes of version and flags. A
            // 36-byte codec_data with the tag at offset 4 thus gives 24 bytes; without the tag all
            // bytes are taken.
            user.assign(codecData.begin() + static_cast<long>(skip), codecData.end());
        } else {
            *error = std::string("unsupported audio caps ") + name;
            return nullptr;
        }
        check(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio));
        check(type->SetGUID(MF_MT_SUBTYPE, subtype));
        check(type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32>(channels)));
        check(type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(rate)));
        if (!user.empty())
            check(type->SetBlob(MF_MT_USER_DATA, user.data(), static_cast<UINT32>(user.size())));
    } else {
        *error = std::string("neither audio nor video: ") + name;
        return nullptr;
    }
    if (FAILED(hr)) {
        *error = "cannot describe the stream";
        return nullptr;
    }
    return type;
}

ComPtr<IMFSample> SampleFromBuffer(GstBuffer* buffer, GstClockTime time, GstClockTime duration,
                                   bool syncPoint) {
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> memory;
    gsize size = gst_buffer_get_size(buffer);
    // Each step runs only while hr is good, so a failure falls through to the null return and the
    // ComPtrs free what was made.
    HRESULT hr = MFCreateSample(sample.GetAddressOf());
    if (SUCCEEDED(hr)) hr = MFCreateMemoryBuffer(static_cast<DWORD>(size), memory.GetAddressOf());
    BYTE* data = nullptr;
    if (SUCCEEDED(hr)) hr = memory->Lock(&data, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        gst_buffer_extract(buffer, 0, data, size);
        memory->Unlock();
        // A new memory buffer has length 0 whatever its capacity; without this the decoder would
        // see no data.
        hr = memory->SetCurrentLength(static_cast<DWORD>(size));
    }
    if (SUCCEEDED(hr)) hr = sample->AddBuffer(memory.Get());
    // Times go from ns to 100 ns units, rounding down: 33,366,666 ns becomes 333,666. An unknown
    // time is left unset, since GST_CLOCK_TIME_NONE is the largest 64-bit value and would convert
    // to a bogus time.
    if (SUCCEEDED(hr) && GST_CLOCK_TIME_IS_VALID(time))
        hr = sample->SetSampleTime(static_cast<LONGLONG>(time / kNsPer100Ns));
    // A duration of 0 is treated like an unknown one.
    if (SUCCEEDED(hr) && GST_CLOCK_TIME_IS_VALID(duration) && duration > 0)
        hr = sample->SetSampleDuration(static_cast<LONGLONG>(duration / kNsPer100Ns));
    if (SUCCEEDED(hr) && syncPoint) hr = sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
    if (FAILED(hr)) return nullptr;
    return sample;
}
