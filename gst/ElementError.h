// zelvorasrc's error messages, as GStreamer's elements make them: a short
// fixed text in the message slot, the library's line (part, location,
// reason) in the debug slot, and the server's HTTP status as the details
// field "http-status-code" where there is one.
#pragma once

#include <gst/gst.h>

#include <string>

#include "gst/ZelvoraApi.h"

struct ElementError {
    GQuark domain = 0;
    gint code = 0;
    const char* text = "";  ///< one of the fixed texts below
    std::string debug;
    int httpStatus = 0;  ///< 0: no details
};

inline constexpr char kOpenFailedText[] = "Could not open the playlist.";
inline constexpr char kPartLostText[] = "Could not read a part of the playlist.";
inline constexpr char kReadFailedText[] = "Could not read the playlist's joined stream.";
inline constexpr char kLibraryText[] = "Could not load libzelvora.";
inline constexpr char kNoUriText[] = "No plist:// URI set.";

// "part 2 of 3 (LOCATION): REASON", with ", at byte N of M" when the part's
// data stopped partway (not for a part refused for its content); the reason
// alone when the playlist itself was refused.
std::string LossLine(const zelvora_loss_info& info);

// Why zelvora_open refused url with status (the stream's loss record says more).
ElementError OpenError(const ZelvoraApi& api, zelvora_stream* stream, int status,
                       const std::string& url);
// Why a read ended with status: the loss record's part and reason, or the
// status's text when there is no record (a failed time seek).
ElementError ReadError(const ZelvoraApi& api, zelvora_stream* stream, int status);

// The error message from source, to post now or later.
GstMessage* ErrorMessage(GstElement* source, const ElementError& error);
