#include "gst/TarnickAudioDec.h"

#include <gst/audio/audio.h>

#include <string>

#include "gst/TarnickTransform.h"

GST_DEBUG_CATEGORY_STATIC(tarnick_audio_dec_debug);
#define GST_CAT_DEFAULT tarnick_audio_dec_debug

namespace {
enum { PROP_0, PROP_LIBRARY };
}

struct _TarnickAudioDec {
    GstAudioDecoder parent;
    gchar* library;
    TarnickTransform* tarnick;  ///< null until caps arrive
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

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/x-raw, format=(string){ F32LE, S16LE, S32LE, U8 }, "
                    "layout=(string)interleaved, channels=(int)[ 1, 2 ], rate=(int)[ 1, MAX ]"));

// The raw format the transform's output type describes.
static GstAudioFormat format_of(IMFMediaType* type) {
    GUID subtype{};
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    UINT32 bits = MFGetAttributeUINT32(type, MF_MT_AUDIO_BITS_PER_SAMPLE, 0);
    if (subtype == MFAudioFormat_Float) return bits == 32 ? GST_AUDIO_FORMAT_F32LE
                                                          : GST_AUDIO_FORMAT_UNKNOWN;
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
    delete self->tarnick;
    self->tarnick = nullptr;
    std::string error;
    ComPtr<IMFMediaType> type = MediaTypeFromCaps(caps, &error);
    auto* tarnick = new TarnickTransform;
    GST_OBJECT_LOCK(self);
    std::string library = self->library ? self->library : "";
    GST_OBJECT_UNLOCK(self);
    if (!type || !CreateTarnickTransform(library, tarnick, &error)) {
        delete tarnick;
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("%s", error.c_str()), (nullptr));
        return FALSE;
    }
    HRESULT hr = tarnick->transform->SetInputType(type.Get());
    ComPtr<IMFMediaType> output;
    if (SUCCEEDED(hr)) hr = tarnick->transform->GetOutputType(output.GetAddressOf());
    GstAudioFormat format = SUCCEEDED(hr) ? format_of(output.Get()) : GST_AUDIO_FORMAT_UNKNOWN;
    if (format == GST_AUDIO_FORMAT_UNKNOWN) {
        delete tarnick;
        GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, ("The decoder does not take these caps."),
                          ("SetInputType: 0x%08X, caps %" GST_PTR_FORMAT,
                           static_cast<unsigned>(hr), caps));
        return FALSE;
    }
    GstAudioInfo info;
    gst_audio_info_init(&info);
    gst_audio_info_set_format(
        &info, format, static_cast<gint>(MFGetAttributeUINT32(output.Get(),
                                                               MF_MT_AUDIO_SAMPLES_PER_SECOND, 0)),
        static_cast<gint>(MFGetAttributeUINT32(output.Get(), MF_MT_AUDIO_NUM_CHANNELS, 0)),
        nullptr);
    self->tarnick = tarnick;
    return gst_audio_decoder_set_output_format(dec, &info);
}

static GstFlowReturn tarnick_audio_dec_handle_frame(GstAudioDecoder* dec, GstBuffer* buffer) {
    auto* self = TARNICK_AUDIO_DEC(dec);
    if (!buffer) return GST_FLOW_OK;  // the audio engine keeps nothing to drain
    if (!self->tarnick) return GST_FLOW_NOT_NEGOTIATED;
    // Stream headers (FLAC's) are configuration, already taken from the caps.
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_HEADER))
        return gst_audio_decoder_finish_frame(dec, nullptr, 1);
    ComPtr<IMFSample> input = SampleFromBuffer(buffer, GST_BUFFER_PTS(buffer),
                                               GST_BUFFER_DURATION(buffer), true);
    if (!input) return GST_FLOW_ERROR;
    IMFSample* out = nullptr;
    HRESULT hr = self->tarnick->processor->ProcessSample(input.Get(), &out);
    if (hr != S_OK) {
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT || hr == MF_E_TRANSFORM_STREAM_CHANGE)
            return gst_audio_decoder_finish_frame(dec, nullptr, 1);
        GstFlowReturn ret = GST_FLOW_OK;
        GST_AUDIO_DECODER_ERROR(self, 1, STREAM, DECODE, ("Could not decode a frame."),
                                ("ProcessSample: 0x%08X", static_cast<unsigned>(hr)), ret);
        if (ret == GST_FLOW_OK) ret = gst_audio_decoder_finish_frame(dec, nullptr, 1);
        return ret;
    }
    ComPtr<IMFSample> owned = ComPtr<IMFSample>::Attach(out);
    ComPtr<IMFMediaBuffer> pcm;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(owned->ConvertToContiguousBuffer(pcm.GetAddressOf())) ||
        FAILED(pcm->Lock(&data, nullptr, &length))) {
        return GST_FLOW_ERROR;
    }
    GstBuffer* decoded = gst_audio_decoder_allocate_output_buffer(dec, length);
    if (decoded) gst_buffer_fill(decoded, 0, data, length);
    pcm->Unlock();
    if (!decoded) return GST_FLOW_ERROR;
    return gst_audio_decoder_finish_frame(dec, decoded, 1);
}

static void tarnick_audio_dec_flush(GstAudioDecoder* dec, gboolean) {
    auto* self = TARNICK_AUDIO_DEC(dec);
    if (self->tarnick) self->tarnick->processor->Flush();
}

static gboolean tarnick_audio_dec_stop(GstAudioDecoder* dec) {
    auto* self = TARNICK_AUDIO_DEC(dec);
    delete self->tarnick;
    self->tarnick = nullptr;
    return TRUE;
}

static void tarnick_audio_dec_set_property(GObject* object, guint id, const GValue* value,
                                           GParamSpec* spec) {
    auto* self = TARNICK_AUDIO_DEC(object);
    if (id != PROP_LIBRARY) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    GST_OBJECT_LOCK(self);
    g_free(self->library);
    self->library = g_value_dup_string(value);
    GST_OBJECT_UNLOCK(self);
}

static void tarnick_audio_dec_get_property(GObject* object, guint id, GValue* value,
                                           GParamSpec* spec) {
    auto* self = TARNICK_AUDIO_DEC(object);
    if (id != PROP_LIBRARY) {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return;
    }
    GST_OBJECT_LOCK(self);
    g_value_set_string(value, self->library);
    GST_OBJECT_UNLOCK(self);
}

static void tarnick_audio_dec_finalize(GObject* object) {
    auto* self = TARNICK_AUDIO_DEC(object);
    delete self->tarnick;
    g_free(self->library);
    G_OBJECT_CLASS(tarnick_audio_dec_parent_class)->finalize(object);
}

static void tarnick_audio_dec_init(TarnickAudioDec* self) {
    self->library = nullptr;
    self->tarnick = nullptr;
    gst_audio_decoder_set_needs_format(GST_AUDIO_DECODER(self), TRUE);
    gst_audio_decoder_set_drainable(GST_AUDIO_DECODER(self), TRUE);
}

static void tarnick_audio_dec_class_init(TarnickAudioDecClass* klass) {
    GST_DEBUG_CATEGORY_INIT(tarnick_audio_dec_debug, "tarnickaudiodec", 0,
                            "Tarnick audio decoder");
    auto* object = G_OBJECT_CLASS(klass);
    object->set_property = tarnick_audio_dec_set_property;
    object->get_property = tarnick_audio_dec_get_property;
    object->finalize = tarnick_audio_dec_finalize;
    g_object_class_install_property(
        object, PROP_LIBRARY,
        g_param_spec_string("library", "Library",
                            "Path of libtarnick.so (default: $TARNICK_LIBRARY, else the one beside "
                            "the plugin's folder, else the installed library)",
                            nullptr,
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                                     GST_PARAM_MUTABLE_READY)));
    auto* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element, &sink_template);
    gst_element_class_add_static_pad_template(element, &src_template);
    gst_element_class_set_static_metadata(element, "Tarnick audio decoder",
                                          "Codec/Decoder/Audio",
                                          "Decodes AAC, MP3, FLAC and ALAC to interleaved PCM "
                                          "through libtarnick",
                                          "Zelvora");
    auto* dec = GST_AUDIO_DECODER_CLASS(klass);
    dec->set_format = tarnick_audio_dec_set_format;
    dec->handle_frame = tarnick_audio_dec_handle_frame;
    dec->flush = tarnick_audio_dec_flush;
    dec->stop = tarnick_audio_dec_stop;
}
