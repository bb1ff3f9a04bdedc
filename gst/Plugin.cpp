// The plugin: zelvorasrc (plist:// playlists through libzelvora) and the
// Tarnick decoders (libtarnick).
#include <gst/gst.h>

#include "gst/TarnickAudioDec.h"
#include "gst/TarnickVideoDec.h"
#include "gst/ZelvoraSrc.h"

#ifndef PACKAGE
#define PACKAGE "zelvora"
#endif

static gboolean plugin_init(GstPlugin* plugin) {
    // Primary rank: playbin asks it for plist:// URIs, for which it is the only
    // handler. The decoders are marginal: autoplugging prefers other decoders,
    // and takes these where there are none (or when GST_PLUGIN_FEATURE_RANK raises them).
    return gst_element_register(plugin, "zelvorasrc", GST_RANK_PRIMARY, ZELVORA_TYPE_SRC) &&
           gst_element_register(plugin, "tarnickdec", GST_RANK_MARGINAL, TARNICK_TYPE_VIDEO_DEC) &&
           gst_element_register(plugin, "tarnickaudiodec", GST_RANK_MARGINAL,
                                TARNICK_TYPE_AUDIO_DEC);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zelvora,
                  "Joined plist:// playlists and FFmpeg decoding through Zelvora and Tarnick",
                  plugin_init, ZELVORA_PLUGIN_VERSION, "LGPL", "zelvora", "https://localhost/")
