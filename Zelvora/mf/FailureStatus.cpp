/*
 * Turns a StreamFailure into the single HRESULT a COM caller sees, chosen from the failure's kind
 * alone except for HttpStatus, where the status number also goes into the result.
 */
#include "Zelvora/mf/FailureStatus.h"

#include "zelvora/PartLoss.h"

HRESULT FailureStatus(const StreamFailure& failure) {
    switch (failure.kind) {
        case FailureKind::None:
            return S_OK;
        case FailureKind::Playlist:
            return ZELVORA_E_PLAYLIST;
        case FailureKind::NotFound:
            return ZELVORA_E_NOT_FOUND;
        case FailureKind::AccessDenied:
            return E_ACCESSDENIED;
        case FailureKind::NotAFile:
            return ZELVORA_E_NOT_A_FILE;
        case FailureKind::ReadFault:
            return ZELVORA_E_READ_FAULT;
        case FailureKind::EndedEarly:
            return ZELVORA_E_ENDED_EARLY;
        case FailureKind::NotMedia:
            return MF_E_INVALID_FILE_FORMAT;
        case FailureKind::CodecRefused:
            return MF_E_INVALIDMEDIATYPE;
        case FailureKind::HttpStatus:
            // The engine gives this kind only with a status of 100 to 999.
            return ZelvoraHttpStatusResult(failure.source.httpStatus);
        case FailureKind::NetworkTimeout:
            return ZELVORA_E_NET_TIMEOUT;
        case FailureKind::CannotConnect:
            return ZELVORA_E_NET_CANNOT_CONNECT;
        case FailureKind::ConnectionBroken:
            return ZELVORA_E_NET_CONNECTION;
        case FailureKind::BadResume:
            return ZELVORA_E_NET_BAD_RESPONSE;
        case FailureKind::OutOfMemory:
            return E_OUTOFMEMORY;
        // A cancel gives the same E_ABORT that MultipartStream::Read returns after a cancelled
        // time seek, so a host can test for one value.
        case FailureKind::Cancelled:
            return E_ABORT;
        case FailureKind::Other:
            return E_FAIL;
    }
    // Reached when kind holds a value that no case names. The switch has no default, so compilers
    // that check enum switches can warn when a new kind lacks a case.
    return E_FAIL;
}
