/*
 * Turns the transform's output media type into a StreamFormat and puts that format into words.
 * ReadStreamFormat fills only the fields of the kind it finds, video or audio, and its video flag
 * tells DescribeOutput which half to read. The struct is meaningful only after a true return,
 * since a refused type may leave it partly filled.
 */
#include "StreamFormat.h"

bool ReadStreamFormat(IMFMediaType* type, StreamFormat* f) {
    GUID major = GUID_NULL, subtype = GUID_NULL;
    type->GetGUID(MF_MT_MAJOR_TYPE, &major);
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (major == MFMediaType_Video && subtype == MFVideoFormat_NV12) {
        f->video = true;
        UINT32 w = 0, h = 0;
        if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &w, &h)) || !w || !h) return false;
        f->width = static_cast<int>(w);
        f->height = static_cast<int>(h);
        UINT32 n = 0, d = 0;
        // The rate is optional: unless both halves are nonzero the fields keep 0/0, and
        // DescribeOutput then prints no rate.
        if (SUCCEEDED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &n, &d)) && n && d) {
            f->rateNumerator = n;
            f->rateDenominator = d;
        }
        // Without a usable ratio the 1:1 default stays, meaning square pixels.
        if (SUCCEEDED(MFGetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, &n, &d)) && n && d) {
            f->aspectNumerator = n;
            f->aspectDenominator = d;
        }
        // A type without the attribute reads as 0, which is not the progressive value, so an
        // unstated mode counts as not progressive.
        f->progressive = MFGetAttributeUINT32(type, MF_MT_INTERLACE_MODE, 0) ==
                         static_cast<UINT32>(MFVideoInterlace_Progressive);
        return true;
    }
    if (major == MFMediaType_Audio &&
        (subtype == MFAudioFormat_PCM || subtype == MFAudioFormat_Float)) {
        f->video = false;
        f->isFloat = subtype == MFAudioFormat_Float;
        f->sampleRate = MFGetAttributeUINT32(type, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
        f->channels = MFGetAttributeUINT32(type, MF_MT_AUDIO_NUM_CHANNELS, 0);
        f->bitsPerSample = MFGetAttributeUINT32(type, MF_MT_AUDIO_BITS_PER_SAMPLE, 0);
        f->blockAlign = MFGetAttributeUINT32(type, MF_MT_AUDIO_BLOCK_ALIGNMENT, 0);
        // Derived when the type does not give it: 16 bits and 2 channels make 16 / 8 * 2 = 4 bytes
        // per sample frame.
        if (!f->blockAlign) f->blockAlign = f->bitsPerSample / 8 * f->channels;
        return f->sampleRate && f->channels && f->bitsPerSample;
    }
    return false;
}

std::string SampleFormatName(const StreamFormat& f) {
    // Every float width other than 64 is named f32le.
    if (f.isFloat) return f.bitsPerSample == 64 ? "f64le" : "f32le";
    switch (f.bitsPerSample) {
        case 8:
            return "u8";
        case 16:
            return "s16le";
        case 24:
            return "s24le";
        // Takes 32 bits and any width not listed above.
        default:
            return "s32le";
    }
}

std::string DescribeOutput(const StreamFormat& f, OutputFormat container, bool md5) {
    std::string text;
    if (f.video) {
        text = std::to_string(f.width);
        text += 'x';
        text += std::to_string(f.height);
        text += container == OutputFormat::Y4m ? " yuv420p" : " nv12";
        // Testing the numerator is enough, because ReadStreamFormat sets both halves together or
        // neither.
        if (f.rateNumerator) {
            text += ' ';
            text += std::to_string(f.rateNumerator);
            text += '/';
            text += std::to_string(f.rateDenominator);
            text += " fps";
        }
    } else {
        text = std::to_string(f.sampleRate);
        text += " Hz ";
        text += std::to_string(f.channels);
        text += " ch ";
        text += SampleFormatName(f);
    }
    if (container == OutputFormat::Y4m) text += ", y4m";
    if (container == OutputFormat::Wav) text += ", wav";
    if (md5) text += ", md5 per output";
    return text;
}
