/*
 * Describes decoded output to Media Foundation: video as fixed-size NV12 samples, audio as a
 * WAVEFORMATEX derived from the decoder's sample format. Both builders fill a fresh media type and
 * hand it to the caller only when every step succeeded, so output is left untouched on failure.
 * AudioFormatOf yields a format that BuildAudioOutputType can take.
 */
#include "Tarnick/OutputTypes.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "platform/com/ComPtr.h"

HRESULT BuildVideoOutputType(int width, int height, int sampleSize, bool progressive,
                             IMFMediaType* input, IMFMediaType** output) {
    ComPtr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(type.GetAddressOf());
    // The first failure sticks in hr: later steps are skipped and that code is what the caller
    // gets.
    auto step = [&](auto&& call) {
        if (SUCCEEDED(hr)) hr = call();
    };
    step([&] { return type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video); });
    step([&] { return type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12); });
    step([&] { return type->SetUINT32(MF_MT_COMPRESSED, 0); });
    step([&] { return type->SetUINT32(MF_MT_AVG_BIT_ERROR_RATE, 0); });
    step([&] { return type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(width)); });
    step([&] {
        return type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_MixedInterlaceOrProgressive);
    });
    // Replaces the mixed mode set just above, since an attribute key holds one value.
    if (progressive)
        step([&] { return type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive); });
    step([&] { return type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1); });
    step([&] { return type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1); });
    step([&] { return type->SetUINT32(MF_MT_SAMPLE_SIZE, static_cast<UINT32>(sampleSize)); });
    step([&] { return MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, width, height); });
    UINT64 value = 0;
    // The packed 64-bit ratio is copied as it is; without one the output type simply has no frame
    // rate.
    if (input && SUCCEEDED(input->GetUINT64(MF_MT_FRAME_RATE, &value))) {
        step([&] { return type->SetUINT64(MF_MT_FRAME_RATE, value); });
    }
    if (!input || FAILED(input->GetUINT64(MF_MT_PIXEL_ASPECT_RATIO, &value)))
        value = Pack2UINT32AsUINT64(1, 1);
    step([&] { return type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, value); });
    if (FAILED(hr)) return hr;
    *output = type.Detach();
    return S_OK;
}

WAVEFORMATEX AudioFormatOf(const AVCodecContext* context) {
    WAVEFORMATEX f{};
    AVSampleFormat fmt = context->sample_fmt;
    f.wFormatTag = (fmt == AV_SAMPLE_FMT_FLT || fmt == AV_SAMPLE_FMT_FLTP) ? WAVE_FORMAT_IEEE_FLOAT
                                                                           : WAVE_FORMAT_PCM;
    f.nChannels = static_cast<WORD>(context->ch_layout.nb_channels);
    f.nSamplesPerSec = static_cast<DWORD>(context->sample_rate);
    f.wBitsPerSample = static_cast<WORD>(8 * av_get_bytes_per_sample(fmt));
    // Stereo 32-bit float at 48000 Hz gives 32 / 8 * 2 = 8 bytes per frame and 384000 bytes per
    // second.
    f.nBlockAlign = static_cast<WORD>(f.wBitsPerSample / 8 * f.nChannels);
    f.nAvgBytesPerSec = static_cast<DWORD>(f.nBlockAlign) * f.nSamplesPerSec;
    f.cbSize = 0;
    return f;
}

HRESULT BuildAudioOutputType(const WAVEFORMATEX& format, IMFMediaType** output) {
    ComPtr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(type.GetAddressOf());
    if (SUCCEEDED(hr)) hr = MFInitMediaTypeFromWaveFormatEx(type.Get(), &format, sizeof(format));
    if (SUCCEEDED(hr)) hr = type->DeleteItem(MF_MT_AUDIO_PREFER_WAVEFORMATEX);
    if (FAILED(hr)) return hr;
    *output = type.Detach();
    return S_OK;
}
