// tarnickaudiodec: an audio decoder element on libtarnick (AAC, MP3, FLAC,
// ALAC), producing interleaved F32 or integer PCM (S16 / S32 / U8).
#pragma once

#include <gst/audio/gstaudiodecoder.h>

G_BEGIN_DECLS
#define TARNICK_TYPE_AUDIO_DEC (tarnick_audio_dec_get_type())
G_DECLARE_FINAL_TYPE(TarnickAudioDec, tarnick_audio_dec, TARNICK, AUDIO_DEC, GstAudioDecoder)
G_END_DECLS
