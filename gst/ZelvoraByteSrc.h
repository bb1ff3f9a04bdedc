// The byte half of zelvorasrc: a push-only source that opens a plist:// URL
// through libzelvora's C API and pushes the joined Matroska bytes. Its bin
// (zelvorasrc) owns it and hands it TIME seeks, which it turns into the
// stream's time seek; byte seeks it refuses, since the joined stream can
// only be repositioned by time.
//
// The stream is opened on the streaming thread by the first create, so
// that every wait of the library (the open included) is one that unlock
// cancels, and so that a refusal is an error message of this element, not
// a failed state change. unlock cancels the stream; it stays cancelled
// until the flushing seek that follows unlock_stop re-arms it.
#pragma once

#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>

#include <cstdint>
#include <optional>
#include <string>

#include "zelvora/stream.h"

G_BEGIN_DECLS
#define ZELVORA_TYPE_BYTE_SRC (zelvora_byte_src_get_type())
G_DECLARE_FINAL_TYPE(ZelvoraByteSrc, zelvora_byte_src, ZELVORA, BYTE_SRC, GstBaseSrc)
G_END_DECLS

struct ZelvoraByteSrcSettings {
    std::string uri;
    std::string library;                         ///< libzelvora path, "" for the default search
    zelvora_location_fn partLocation = nullptr;  ///< may be null
    void* user = nullptr;                        ///< handed to partLocation and lossError
    // Takes the error of a loss (it owns message), on the streaming thread,
    // just before the element pushes EOS after the last good byte; posts it
    // once that EOS has reached the sinks. Null: the error is posted at once.
    void (*lossError)(void* user, GstMessage* message) = nullptr;
};

// Set before the element starts (in READY or below).
void zelvora_byte_src_configure(ZelvoraByteSrc* self, const ZelvoraByteSrcSettings& settings);
// The content's duration once the stream is open.
std::optional<uint64_t> zelvora_byte_src_duration(ZelvoraByteSrc* self);
