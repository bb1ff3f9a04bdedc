// The byte half of zelvorasrc: a push-only source that opens a plist:// URL
// through libzelvora and pushes the joined Matroska bytes. Its bin
// (zelvorasrc) owns it and hands it TIME seeks, which it turns into the byte
// stream's time seek; byte seeks it refuses, since the joined stream can only
// be repositioned by time.
#pragma once

#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>

#include <cstdint>
#include <optional>
#include <string>

#include "zelvora/Zelvora.h"

G_BEGIN_DECLS
#define ZELVORA_TYPE_BYTE_SRC (zelvora_byte_src_get_type())
G_DECLARE_FINAL_TYPE(ZelvoraByteSrc, zelvora_byte_src, ZELVORA, BYTE_SRC, GstBaseSrc)
G_END_DECLS

struct ZelvoraByteSrcSettings {
    std::string uri;
    std::string library;                  ///< libzelvora path, "" for the default search
    PartUrlCallbackEx callback = nullptr;  ///< installed on the handler, may be null
};

// Set before the element starts (in READY or below).
void zelvora_byte_src_configure(ZelvoraByteSrc* self, const ZelvoraByteSrcSettings& settings);
// The content's duration once the stream is open.
std::optional<uint64_t> zelvora_byte_src_duration(ZelvoraByteSrc* self);
