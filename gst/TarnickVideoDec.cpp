/*
 * Decodes compressed video to NV12 frames on top of GstVideoDecoder. New caps first drain the old
 * transform, then open another and set the output size. An incoming frame is copied into a sample
 * and goes through process, which hands a finished picture to take_output to find its frame, and
 * from there to push_picture to copy it out. Null input in drain brings out the pictures still
 * held. Output can come later than its input and in another order, so frames stay pending in the
 * base class and are matched by time.
 */
#include "gst/TarnickVideoDec.h"

#include <gst/video/video.h>

#include <cstring>

#include "gst/TarnickDecoderCore.h"
#include "platform/mf/BufferReadLock.h"

GST_DEBUG_CATEGORY_STATIC(tarnick_video_dec_debug);
#define GST_CAT_DEFAULT tarnick_video_dec_debug

// parent must stay first: GObject casts between the instance and its base by address. width and
// height belong to the transform in core and are set in set_format once it is open.
struct _TarnickVideoDec {
    GstVideoDecoder parent;
    TarnickDecoderCore core;
    int width;  ///< of the transform's output pictures; their pitch is the width
    int height;
};

G_DEFINE_TYPE(TarnickVideoDec, tarnick_video_dec, GST_TYPE_VIDEO_DECODER)

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-h264, stream-format=(string)avc, alignment=(string)au; "
                    "video/x-h265, stream-format=(string){ hvc1, hev1 }, alignment=(string)au; "
                    "video/x-vp8; video/x-vp9; "
                    "video/mpeg, mpegversion=(int){ 1, 2, 4 }, systemstream=(boolean)false, "
                    "parsed=(boolean)true"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("NV12")));

// Copies one NV12 picture (pitch = width) into the output frame and hands it on.
static GstFlowReturn push_picture(TarnickVideoDec* self, GstVideoCodecFrame* frame,
                                  IMFSample* sample) {
    // frame comes with a reference that this function gives up on each path, through drop_frame or
    // finish_frame.
    GstVideoDecoder* dec = GST_VIDEO_DECODER(self);
    GstFlowReturn ret = gst_video_decoder_allocate_output_frame(dec, frame);
    if (ret != GST_FLOW_OK) {
        gst_video_decoder_drop_frame(dec, frame);
        return ret;
    }
    ComPtr<IMFMediaBuffer> buffer;
    // A full NV12 picture is the luma plane and half as much chroma: 1920x1080 gives 2,073,600
    // bytes of luma and 3,110,400 in all.
    const size_t luma = static_cast<size_t>(self->width) * self->height;
    if (FAILED(sample->ConvertToContiguousBuffer(buffer.GetAddressOf()))) {
        gst_video_decoder_drop_frame(dec, frame);
        return GST_FLOW_ERROR;
    }
    // Read only: a writable lock would copy a picture the decoder still uses.
    BufferReadLock picture(buffer.Get());
    if (FAILED(picture.Result())) {
        gst_video_decoder_drop_frame(dec, frame);
        return GST_FLOW_ERROR;
    }
    GstVideoCodecState* state = gst_video_decoder_get_output_state(dec);
    GstVideoFrame out;
    bool ok = picture.Length() >= luma * 3 / 2 &&
              gst_video_frame_map(&out, &state->info, frame->output_buffer, GST_MAP_WRITE);
    if (ok) {
        const BYTE* planes[2] = {picture.Data(), picture.Data() + luma};
        const int rows[2] = {self->height, self->height / 2};
        for (int p = 0; p < 2; ++p) {
            auto* dest = static_cast<guint8*>(GST_VIDEO_FRAME_PLANE_DATA(&out, p));
            int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&out, p);
            for (int y = 0; y < rows[p]; ++y) {
                // Rows are copied one at a time because the output stride may exceed the width. A
                // chroma row holds width / 2 pairs of U and V, so it has width bytes too.
                std::memcpy(dest + static_cast<size_t>(y) * stride,
                            planes[p] + static_cast<size_t>(y) * self->width, self->width);
            }
        }
        gst_video_frame_unmap(&out);
    }
    gst_video_codec_state_unref(state);
    if (!ok) {
        gst_video_decoder_drop_frame(dec, frame);
        GST_ELEMENT_ERROR(self, STREAM, DECODE, ("Decoded picture does not fit its frame."),
                          (nullptr));
        return GST_FLOW_ERROR;
    }
    return gst_video_decoder_finish_frame(dec, frame);
}

// Pairs a decoded picture with the frame it came from: the pending frame
// whose time is nearest the picture's. Pictures come out in presentation
// order, so frames before that one will never show: they are let go.
static GstFlowReturn take_output(TarnickVideoDec* self, IMFSample* sample) {
    GstVideoDecoder* dec = GST_VIDEO_DECODER(self);
    LONGLONG time = 0;
    bool hasTime = SUCCEEDED(sample->GetSampleTime(&time));
    GstClockTime ns =
        hasTime && time >= 0 ? static_cast<GstClockTime>(time) * kNsPer100Ns : GST_CLOCK_TIME_NONE;
    // The list carries a reference on each frame, dropped by g_list_free_full below.
    GList* frames = gst_video_decoder_get_frames(dec);
    GstVideoCodecFrame* match = nullptr;
    GstClockTimeDiff best = G_MAXINT64;
    for (GList* l = frames; l; l = l->next) {
        auto* f = static_cast<GstVideoCodecFrame*>(l->data);
        // Without two times to compare, the frame is a stopgap: best is untouched, so a later
        // frame that has a time replaces it.
        if (!GST_CLOCK_TIME_IS_VALID(ns) || !GST_CLOCK_TIME_IS_VALID(f->pts)) {
            if (!match) match = f;  // oldest first
            continue;
        }
        GstClockTimeDiff d = GST_CLOCK_DIFF(ns, f->pts);
        if (d < 0) d = -d;
        // For a picture at 80 ms and pending frames at 0, 120, 40 and 80 ms, the distances are 80,
        // 40, 40 and 0: the last is chosen, 0 and 40 are then released and 120 stays pending. On
        // equal distances the earlier entry wins.
        if (d < best) {
            best = d;
            match = f;
        }
    }
    // A separate reference, as the list's own is dropped before push_picture uses the frame up.
    if (match) gst_video_codec_frame_ref(match);
    for (GList* l = frames; l; l = l->next) {
        auto* f = static_cast<GstVideoCodecFrame*>(l->data);
        if (match && f != match && GST_CLOCK_TIME_IS_VALID(f->pts) &&
            GST_CLOCK_TIME_IS_VALID(match->pts) && f->pts < match->pts) {
            // release_frame takes over a reference, so it gets a new one and the list keeps its
            // own.
            gst_video_decoder_release_frame(dec, gst_video_codec_frame_ref(f));
        }
    }
    g_list_free_full(frames, reinterpret_cast<GDestroyNotify>(gst_video_codec_frame_unref));
    if (!match) {
        GST_DEBUG_OBJECT(self, "a picture without a pending frame is dropped");
        return GST_FLOW_OK;
    }
    return push_picture(self, match, sample);
}

// One ProcessSample and what follows from its result.
static GstFlowReturn process(TarnickVideoDec* self, IMFSample* input, bool* gotOutput) {
    *gotOutput = false;
    IMFSample* out = nullptr;
    HRESULT hr = self->core.tarnick->processor->ProcessSample(input, &out);
    if (hr == S_OK) {
        // Attach takes over the reference that ProcessSample returned, so the sample is released
        // on leaving the block.
        ComPtr<IMFSample> owned = ComPtr<IMFSample>::Attach(out);
        *gotOutput = true;
        return take_output(self, owned.Get());
    }
    // While draining, a failure is taken to mean that nothing is left to fetch, and it ends the
    // loop in drain quietly.
    if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT || (!input && FAILED(hr))) return GST_FLOW_OK;
    if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
        GST_WARNING_OBJECT(self, "a picture of another size than the caps say was dropped");
        return GST_FLOW_OK;
    }
    GstFlowReturn ret = GST_FLOW_OK;
    // Adds 1 to the base class's error count; ret stays GST_FLOW_OK until the count passes
    // max-errors, so a single bad frame need not stop the stream.
    GST_VIDEO_DECODER_ERROR(self, 1, STREAM, DECODE, ("Could not decode a frame."),
                            ("ProcessSample: 0x%08X", static_cast<unsigned>(hr)), ret);
    return ret;
}

// Null input asks for held pictures, one per call, until a call gives none or pushing fails. Does
// nothing while there is no transform.
static GstFlowReturn drain(TarnickVideoDec* self) {
    if (!self->core.tarnick) return GST_FLOW_OK;
    for (;;) {
        bool got = false;
        GstFlowReturn ret = process(self, nullptr, &got);
        if (ret != GST_FLOW_OK || !got) return ret;
    }
}

static gboolean tarnick_video_dec_set_format(GstVideoDecoder* dec, GstVideoCodecState* state) {
    auto* self = TARNICK_VIDEO_DEC(dec);
    // Must come before the open, which deletes the transform, and while width and height still
    // describe its pictures.
    drain(self);
    UINT32 width = 0, height = 0;
    auto accept = [&](IMFMediaType* output) {
        return SUCCEEDED(MFGetAttributeSize(output, MF_MT_FRAME_SIZE, &width, &height)) &&
               width != 0 && height != 0;
    };
    if (!TarnickDecoderOpen(GST_ELEMENT(self), &self->core, state->caps, accept)) return FALSE;
    self->width = static_cast<int>(width);
    self->height = static_cast<int>(height);
    // Passing the input state as reference carries over such things as the frame rate. The
    // returned state is a reference of its own, hence the unref.
    GstVideoCodecState* out =
        gst_video_decoder_set_output_state(dec, GST_VIDEO_FORMAT_NV12, width, height, state);
    gst_video_codec_state_unref(out);
    return gst_video_decoder_negotiate(dec);
}

static GstFlowReturn tarnick_video_dec_handle_frame(GstVideoDecoder* dec,
                                                    GstVideoCodecFrame* frame) {
    auto* self = TARNICK_VIDEO_DEC(dec);
    if (!self->core.tarnick) {
        gst_video_decoder_drop_frame(dec, frame);
        return GST_FLOW_NOT_NEGOTIATED;
    }
    GstClockTime time = GST_CLOCK_TIME_IS_VALID(frame->pts) ? frame->pts : frame->dts;
    ComPtr<IMFSample> input = SampleFromBuffer(frame->input_buffer, time, frame->duration,
                                               GST_VIDEO_CODEC_FRAME_IS_SYNC_POINT(frame));
    gst_video_codec_frame_unref(frame);  // the base class keeps it until it is finished
    if (!input) return GST_FLOW_ERROR;
    bool got = false;
    // At most one picture comes out per input; those held back follow on later calls or in drain.
    return process(self, input.Get(), &got);
}

static GstFlowReturn tarnick_video_dec_finish(GstVideoDecoder* dec) {
    return drain(TARNICK_VIDEO_DEC(dec));
}

static GstFlowReturn tarnick_video_dec_drain(GstVideoDecoder* dec) {
    return drain(TARNICK_VIDEO_DEC(dec));
}

// Pictures still held are discarded here, not pushed as in drain, and the transform stays in use
// for the same caps.
static gboolean tarnick_video_dec_flush(GstVideoDecoder* dec) {
    TarnickDecoderFlush(&TARNICK_VIDEO_DEC(dec)->core);
    return TRUE;
}

static gboolean tarnick_video_dec_stop(GstVideoDecoder* dec) {
    TarnickDecoderRelease(&TARNICK_VIDEO_DEC(dec)->core);
    return TRUE;
}

static void tarnick_video_dec_init(TarnickVideoDec* self) {
    self->core = TarnickDecoderCore{};
    self->width = self->height = 0;
    // Each input buffer is taken as one whole frame, so the base class needs no parse method.
    gst_video_decoder_set_packetized(GST_VIDEO_DECODER(self), TRUE);
    gst_video_decoder_set_needs_format(GST_VIDEO_DECODER(self), TRUE);
}

static void tarnick_video_dec_class_init(TarnickVideoDecClass* klass) {
    GST_DEBUG_CATEGORY_INIT(tarnick_video_dec_debug, "tarnickdec", 0, "Tarnick video decoder");
    TarnickDecoderClass<TarnickVideoDec, &TarnickVideoDec::core>::Init(G_OBJECT_CLASS(klass));
    auto* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(element, &sink_template);
    gst_element_class_add_static_pad_template(element, &src_template);
    gst_element_class_set_static_metadata(element, "Tarnick video decoder", "Codec/Decoder/Video",
                                          "Decodes H.264, HEVC, VP8, VP9 and MPEG-1/2/4 video to "
                                          "NV12 through libtarnick",
                                          "Zelvora");
    auto* dec = GST_VIDEO_DECODER_CLASS(klass);
    dec->set_format = tarnick_video_dec_set_format;
    dec->handle_frame = tarnick_video_dec_handle_frame;
    dec->finish = tarnick_video_dec_finish;
    dec->drain = tarnick_video_dec_drain;
    dec->flush = tarnick_video_dec_flush;
    dec->stop = tarnick_video_dec_stop;
}
