/*
 * Turns the library's loss record into the parts of a GStreamer error. OpenError and ReadError
 * both fetch the record through Record, pick a code and a fixed text, and put LossLine's result in
 * the debug string. ErrorMessage then builds the message from the finished ElementError, without
 * needing the stream any more.
 */
#include "gst/ElementError.h"

namespace {

// The record, or one holding only the status's text when there is none.
zelvora_loss_info Record(const ZelvoraApi& api, zelvora_stream* stream, int status) {
    // struct_size has to be set before the call, and again after the reset below, which zeroes it.
    zelvora_loss_info info{};
    info.struct_size = sizeof info;
    if (api.loss(stream, &info) != 1) {
        info = zelvora_loss_info{};
        info.struct_size = sizeof info;
        info.status = status;
        // -1 marks a loss that belongs to no part, so LossLine returns the reason alone.
        info.part_index = -1;
        g_strlcpy(info.reason, api.strerror(status), sizeof info.reason);
    }
    return info;
}

}  // namespace

std::string LossLine(const zelvora_loss_info& info) {
    if (info.part_index < 0) return info.reason;
    // part_index counts from 0 and the text from 1. The long long 1 keeps the addition from
    // overflowing at the largest index.
    std::string line = "part " + std::to_string(info.part_index + 1LL);
    if (info.part_count > 0) line += " of " + std::to_string(info.part_count);
    line += std::string(" (") + info.location + "): " + info.reason;
    // Where a part's data stopped tells something; where the probe of a
    // part refused for its content stopped does not.
    const bool refusedContent =
        info.status == ZELVORA_ERR_CODEC || info.status == ZELVORA_ERR_NOT_MEDIA;
    if (!refusedContent && info.bytes_reached > 0) {
        // With bytes_reached 500 and part_size 2000 this adds ", at byte 500 of 2000"; a part_size
        // of 0 or less leaves the total out.
        line += ", at byte " + std::to_string(info.bytes_reached);
        if (info.part_size > 0) line += " of " + std::to_string(info.part_size);
    }
    return line;
}

ElementError OpenError(const ZelvoraApi& api, zelvora_stream* stream, int status,
                       const std::string& url) {
    // The choice of code below goes by the record's status; the status argument counts only when
    // there is no record.
    const zelvora_loss_info info = Record(api, stream, status);
    ElementError error;
    error.domain = GST_RESOURCE_ERROR;
    error.text = kOpenFailedText;
    error.httpStatus = info.http_status;
    const bool ofPlaylist = info.part_index < 0;
    // A part that was not found does not get this code: the playlist itself exists, so it ends as
    // OPEN_READ unless access was refused.
    if (info.status == ZELVORA_ERR_NOT_FOUND && ofPlaylist)
        error.code = GST_RESOURCE_ERROR_NOT_FOUND;
    else if (info.status == ZELVORA_ERR_ACCESS || info.http_status == 401 ||
             info.http_status == 403)
        error.code = GST_RESOURCE_ERROR_NOT_AUTHORIZED;
    else
        error.code = GST_RESOURCE_ERROR_OPEN_READ;
    error.debug = url + ": " + LossLine(info);
    return error;
}

ElementError ReadError(const ZelvoraApi& api, zelvora_stream* stream, int status) {
    const zelvora_loss_info info = Record(api, stream, status);
    ElementError error;
    error.domain = GST_RESOURCE_ERROR;
    error.code = GST_RESOURCE_ERROR_READ;
    error.text = info.part_index >= 0 ? kPartLostText : kReadFailedText;
    error.httpStatus = info.http_status;
    error.debug = LossLine(info);
    return error;
}

GstMessage* ErrorMessage(GstElement* source, const ElementError& error) {
    // The message keeps its own copy of the GError, which is why it is freed below, but it takes
    // over details.
    GError* gerror = g_error_new_literal(error.domain, error.code, error.text);
    GstStructure* details = nullptr;
    if (error.httpStatus > 0) {
        details = gst_structure_new("details", "http-status-code", G_TYPE_UINT,
                                    static_cast<guint>(error.httpStatus), nullptr);
    }
    GstMessage* message = gst_message_new_error_with_details(GST_OBJECT(source), gerror,
                                                             error.debug.c_str(), details);
    g_error_free(gerror);
    return message;
}
