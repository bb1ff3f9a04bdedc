/*
 * Wraps an audio transform in a GstAudioDecoder. set_format opens the decoder core for the caps
 * and derives the raw output format from the transform's output type; handle_frame then passes
 * each compressed frame through the core's processor and copies the PCM into a GStreamer buffer.
 * The core is the state the callbacks share: set_format fills it, flush resets its stream and stop
 * releases it. Each path that goes on after a frame without output still finishes that frame, to
 * keep the base class's count of pending input right.
 */
#include "gst/TarnickAudioDec.h"

#include <gst/audio/audio.h>

#include "gst/TarnickDecoderCore.h"
#include "platform/mf/BufferReadLock.h"

GST_DEBUG_CATEGORY_STATIC(tarnick_audio_dec_debug);
// The error macro in handle_frame logs to this category, which class_init sets up before any
// instance exists.
#define GST_CAT_DEFAULT tarnick_audio_dec_debug

struct _TarnickAudioDec {
    GstAudioDecoder parent;
    TarnickDecoderCore core;
};

G_DEFINE_TYPE(TarnickAudioDec, tarnick_audio_dec, GST_TYPE_AUDIO_DECODER)

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/mpeg, mpegversion=(int){ 2, 4 }, stream-format=(string)raw, "
                    "channels=(int)[ 1, 2 ], rate=(int)[ 8000, MAX ]; "
                    "audio/mpeg, mpegversion=(int)1, layer=(int)3, parsed=(boolean)true, "
                    "channels=(int)[ 1, 2 ], rate=(int)[ 8000, MAX ]; "
                    "audio/x-flac, framed=(boolean)true, channels=(int)[ 1, 2 ], "
                    "rate=(int)[ 8000, MAX ]; "
                    "audio/x-alac, channels=(int)[ 1, 2 ], rate=(int)[ 8000, MAX ]"));

// These four formats are the ones format_of can return; a new one has to be added in both places.
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format=(string){ F32LE, S16LE, S32LE, U8 }, "
                    "layout=(string)interleaved, channels=(int)[ 1, 2 ], rate=(int)[ 1, MAX ]"));

// The raw format the transform's output type describes.
static GstAudioFormat format_of(IMFMediaType* type) {
    GUID subtype{};
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    // A missing bit depth reads as 0 and ends as UNKNOWN, as does 24-bit PCM, so set_format's
    // accept refuses both.
    UINT32 bits = MFGetAttributeUINT32(type, MF_MT_AUDIO_BITS_PER_SAMPLE, 0);
    if (subtype == MFAudioFormat_Float)
        return bits == 32 ? GST_AUDIO_FORMAT_F32LE : GST_AUDIO_FORMAT_UNKNOWN;
    switch (bits) {
        case 8:
            return GST_AUDIO_FORMAT_U8;
        case 16:
            return GST_AUDIO_FORMAT_S16LE;
        case 32:
            return GST_AUDIO_FORMAT_S32LE;
        default:
            return GST_AUDIO_FORMAT_UNKNOWN;
    }
}

static gboolean tarnick_audio_dec_set_format(GstAudioDecoder* dec, GstCaps* caps) {
    auto* self = TARNICK_AUDIO_DEC(dec);
    GstAudioInfo info;
    gst_audio_info_init(&info);
    // Passed to TarnickDecoderOpen to judge an output type. It returns false for a format
    // GStreamer would not be offered, and otherwise leaves the description in info for use after
    // the open succeeds.
    auto accept = [&](IMFMediaType* output) {
        GstAudioFormat format = format_of(output);
        if (format == GST_AUDIO_FORMAT_UNKNOWN) return false;
        // The null channel positions select the default mono or stereo layout, enough for the one
        // or two channels the pad templates allow.
        gst_audio_info_set_format(
            &info, format,
            static_cast<gint>(MFGetAttributeUINT32(output, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0)),
            static_cast<gint>(MFGetAttributeUINT32(output, MF_MT_AUDIO_NUM_CHANNELS, 0)), nullptr);
        return true;
    };
    if (!TarnickDecoderOpen(GST_ELEMENT(self), &self->core, caps, accept)) return FALSE;
    // The base class needs the output format before it can allocate or push a decoded buffer.
    return gst_audio_decoder_set_output_format(dec, &info);
}

static GstFlowReturn tarnick_audio_dec_handle_frame(GstAudioDecoder* dec, GstBuffer* buffer) {
    auto* self = TARNICK_AUDIO_DEC(dec);
    // A null buffer is the base class's request to drain.
    if (!buffer) return GST_FLOW_OK;  // the audio engine keeps nothing to drain
    if (!self->core.tarnick) return GST_FLOW_NOT_NEGOTIATED;
    // Stream headers (FLAC's) are configuration, already taken from the caps.
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_HEADER))
        return gst_audio_decoder_finish_frame(dec, nullptr, 1);
    ComPtr<IMFSample> input =
        SampleFromBuffer(buffer, GST_BUFFER_PTS(buffer), GST_BUFFER_DURATION(buffer), true);
    if (!input) return GST_FLOW_ERROR;
    IMFSample* out = nullptr;
    HRESULT hr = self->core.tarnick->processor->ProcessSample(input.Get(), &out);
    // Anything but S_OK means there is no sample to take, success codes included.
    if (hr != S_OK) {
        // Neither result is an error: the input is finished as a frame with no output.
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT || hr == MF_E_TRANSFORM_STREAM_CHANGE)
            return gst_audio_decoder_finish_frame(dec, nullptr, 1);
        GstFlowReturn ret = GST_FLOW_OK;
        // Adds 1 to the base class's error count. ret stays OK while that is within the element's
        // max-errors limit, and the bad frame is then dropped below; beyond it the macro posts the
        // error and ret becomes GST_FLOW_ERROR.
        GST_AUDIO_DECODER_ERROR(self, 1, STREAM, DECODE, ("Could not decode a frame."),
                                ("ProcessSample: 0x%08X", static_cast<unsigned>(hr)), ret);
        if (ret == GST_FLOW_OK) ret = gst_audio_decoder_finish_frame(dec, nullptr, 1);
        return ret;
    }
    // Attach takes over the reference ProcessSample returned without adding another, so the sample
    // is released on every return below.
    ComPtr<IMFSample> owned = ComPtr<IMFSample>::Attach(out);
    ComPtr<IMFMediaBuffer> pcm;
    // A sample may hold several buffers; this yields one block that can be copied in a single
    // step.
    if (FAILED(owned->ConvertToContiguousBuffer(pcm.GetAddressOf()))) return GST_FLOW_ERROR;
    // Declared after pcm, so it is destroyed first, while the buffer it reads still exists.
    BufferReadLock samples(pcm.Get());
    if (FAILED(samples.Result())) return GST_FLOW_ERROR;
    GstBuffer* decoded = gst_audio_decoder_allocate_output_buffer(dec, samples.Length());
    if (decoded) gst_buffer_fill(decoded, 0, samples.Data(), samples.Length());
    if (!decoded) return GST_FLOW_ERROR;
    // Takes over decoded. No timestamp is set here: the base class works it out from the input's
    // times and the number of samples.
    return gst_audio_decoder_finish_frame(dec, decoded, 1);
}

// The flag that tells a hard flush from a soft one is ignored; both reset the core the same way.
static void tarnick_audio_dec_flush(GstAudioDecoder* dec, gboolean) {
    TarnickDecoderFlush(&TARNICK_AUDIO_DEC(dec)->core);
}

static gboolean tarnick_audio_dec_stop(GstAudioDecoder* dec) {
    TarnickDecoderRelease(&TARNICK_AUDIO_DEC(dec)->core);
    return TRUE;
}

static void tarnick_audio_dec_init(TarnickAudioDec* self) {
    self->core = TarnickDecoderCore{};
    // Makes the base class refuse data that arrives before caps, so set_format runs ahead of the
    // first frame.
    gst_audio_decoder_set_needs_format(GST_AUDIO_DECODER(self), TRUE);
    // Lets the base class ask for a drain, which arrives in handle_frame as a null buffer.
    gst_audio_decoder_set_drainable(GST_AUDIO_DECODER(self), TRUE);
}

static void tarnick_audio_dec_class_init(TarnickAudioDecClass* klass) {
    GST_DEBUG_CATEGORY_INIT(tarnick_audio_dec_debug, "tarnickaudiodec", 0, "Tarnick audio decoder");
    // The member pointer tells the shared class code where the core sits inside this instance
    // type.
    TarnickDecoderClass<TarnickAudioDec, &TarnickAudioDec::core>::Init(G_OBJECT_CLASS(klass));
    auto* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element, &sink_template);
    gst_element_class_add_static_pad_template(element, &src_template);
    gst_element_class_set_static_metadata(element, "Tarnick audio decoder", "Codec/Decoder/Audio",
                                          "Decodes AAC, MP3, FLAC and ALAC to interleaved PCM "
                                          "through libtarnick",
                                          "Zelvora");
    auto* dec = GST_AUDIO_DECODER_CLASS(klass);
    dec->set_format = tarnick_audio_dec_set_format;
    dec->handle_frame = tarnick_audio_dec_handle_frame;
    dec->flush = tarnick_audio_dec_flush;
    dec->stop = tarnick_audio_dec_stop;
}
