// tarnickdec: a video decoder element on libtarnick (H.264, HEVC, VP8, VP9,
// MPEG-1/2/4), producing NV12.
#pragma once

#include <gst/video/gstvideodecoder.h>

G_BEGIN_DECLS
#define TARNICK_TYPE_VIDEO_DEC (tarnick_video_dec_get_type())
G_DECLARE_FINAL_TYPE(TarnickVideoDec, tarnick_video_dec, TARNICK, VIDEO_DEC, GstVideoDecoder)
G_END_DECLS
