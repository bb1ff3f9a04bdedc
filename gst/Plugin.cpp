// The plugin: zelvorasrc (plist:// playlists through libzelvora) and the
// Tarnick decoders (libtarnick).
#include <gst/gst.h>

#include "gst/ZelvoraSrc.h"

#ifndef PACKAGE
#define PACKAGE "zelvora"
#endif

static gboolean plugin_init(GstPlugin* plugin) {
    // Primary rank: playbin asks it for plist:// URIs, for which it is the only handler.
    return gst_element_register(plugin, "zelvorasrc", GST_RANK_PRIMARY, ZELVORA_TYPE_SRC);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zelvora,
                  "Joined plist:// playlists and FFmpeg decoding through Zelvora and Tarnick",
                  plugin_init, ZELVORA_PLUGIN_VERSION, "LGPL", "zelvora", "https://localhost/")
