/*
 * Two switch tables turn an engine failure into what a C host sees: the first maps a failure kind
 * to a status number, the second maps a status number to English text. Both are pure lookups
 * without state, so they can be called from any thread and in any order. Each status the first
 * table returns has its own text in the second, which also knows statuses that the API functions
 * choose themselves, such as invalid argument.
 */
#include "Zelvora/capi/Statuses.h"

#include "zelvora/stream.h"

// The switch has no default, so a compiler that checks enum switches can point out a new kind
// without a case.
int ErrorStatus(FailureKind kind) {
    switch (kind) {
        case FailureKind::None:
            return 0;
        case FailureKind::Playlist:
            return ZELVORA_ERR_PLAYLIST;
        case FailureKind::NotFound:
            return ZELVORA_ERR_NOT_FOUND;
        case FailureKind::AccessDenied:
            return ZELVORA_ERR_ACCESS;
        case FailureKind::NotAFile:
            return ZELVORA_ERR_NOT_A_FILE;
        case FailureKind::ReadFault:
            return ZELVORA_ERR_READ_FAULT;
        case FailureKind::EndedEarly:
            return ZELVORA_ERR_ENDED_EARLY;
        case FailureKind::NotMedia:
            return ZELVORA_ERR_NOT_MEDIA;
        case FailureKind::CodecRefused:
            return ZELVORA_ERR_CODEC;
        case FailureKind::HttpStatus:
            return ZELVORA_ERR_HTTP;
        case FailureKind::NetworkTimeout:
            return ZELVORA_ERR_NET_TIMEOUT;
        case FailureKind::CannotConnect:
            return ZELVORA_ERR_NET_CONNECT;
        case FailureKind::ConnectionBroken:
            return ZELVORA_ERR_NET_BROKEN;
        case FailureKind::BadResume:
            return ZELVORA_ERR_NET_RESUME;
        case FailureKind::OutOfMemory:
            return ZELVORA_ERR_NOMEM;
        case FailureKind::Cancelled:
            return ZELVORA_ERR_CANCELED;
        case FailureKind::Other:
            return ZELVORA_ERR_FAILED;
    }
    // Reached only by a value outside the listed kinds; it still answers as a failure, never as 0.
    return ZELVORA_ERR_FAILED;
}

// The result is a string literal: it lives as long as the program and the caller must not free it.
const char* ErrorText(int status) {
    switch (status) {
        case 0:
            return "no error";
        case ZELVORA_ERR_PLAYLIST:
            return "the playlist was refused";
        case ZELVORA_ERR_NOT_FOUND:
            return "the playlist or a part file does not exist";
        case ZELVORA_ERR_ACCESS:
            return "access denied";
        case ZELVORA_ERR_NOT_A_FILE:
            return "not a regular file";
        case ZELVORA_ERR_READ_FAULT:
            return "reading a file failed";
        case ZELVORA_ERR_ENDED_EARLY:
            return "a part's data ended early";
        case ZELVORA_ERR_NOT_MEDIA:
            return "a part is not a media file";
        case ZELVORA_ERR_CODEC:
            return "a part's streams cannot be joined";
        case ZELVORA_ERR_HTTP:
            return "the server answered with an error status";
        case ZELVORA_ERR_NET_TIMEOUT:
            return "network timeout";
        case ZELVORA_ERR_NET_CONNECT:
            return "cannot connect";
        case ZELVORA_ERR_NET_BROKEN:
            return "the connection broke off";
        case ZELVORA_ERR_NET_RESUME:
            return "a resumed transfer was answered wrongly";
        case ZELVORA_ERR_FAILED:
            return "failed";
        case ZELVORA_ERR_CANCELED:
            return "canceled";
        case ZELVORA_ERR_INVALID:
            return "invalid argument";
        case ZELVORA_ERR_UNSUPPORTED:
            return "not supported on this stream";
        case ZELVORA_ERR_NOMEM:
            return "out of memory";
        default:
            // Zero has its own case, so this splits the rest by sign: 5 gives "not a status", an
            // unlisted negative number "unknown status".
            return status > 0 ? "not a status" : "unknown status";
    }
}
