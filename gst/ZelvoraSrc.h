// zelvorasrc: the plist:// URI handler. A bin of the joined byte stream and a
// Matroska demuxer that exposes the demuxed streams. It is a bin because the
// demuxer, reading a stream without an index, refuses TIME seeks itself and
// never passes them upstream: zelvorasrc takes each seek at its own pads and
// turns it into the byte stream's time seek, then gives the demuxer's new
// segment the start the seek asked for.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS
#define ZELVORA_TYPE_SRC (zelvora_src_get_type())
G_DECLARE_FINAL_TYPE(ZelvoraSrc, zelvora_src, ZELVORA, SRC, GstBin)
G_END_DECLS
