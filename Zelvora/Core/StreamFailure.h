// The one failure value of a stream: why data was lost, why an open was
// refused, or that the host cancelled. It travels from the part sources
// (PartSourceFailure, kept whole inside it) through the engine to the edges;
// only the edges turn its kind into their own status (the COM surface into
// an HRESULT, the C API into a ZELVORA_ERR_* value).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "Zelvora/source/PartDataSource.h"

// What failed, as a host must be told it. Each kind is one status at each
// edge; the reason says more.
enum class FailureKind : uint8_t {
    None = 0,          ///< nothing failed
    Playlist,          ///< the playlist was refused (structure, a value too long, too many parts,
                       ///< too large, no sizes where the length needs them)
    NotFound,          ///< the playlist or a local part file does not exist
    AccessDenied,      ///< a file may not be read
    NotAFile,          ///< the playlist or a part is no regular file
    ReadFault,         ///< reading a local file failed
    EndedEarly,        ///< a part's data ends before its container says (truncated, damaged)
    NotMedia,          ///< a part is no container FFmpeg can read
    CodecRefused,      ///< a part's streams cannot be joined (codec, configuration, missing stream)
    HttpStatus,        ///< the server answered with an error status (source.httpStatus)
    NetworkTimeout,    ///< a transfer stalled, or no answer came in time
    CannotConnect,     ///< no connection, or the request was refused before it was sent
    ConnectionBroken,  ///< a transfer broke off and was not resumed
    BadResume,         ///< a resume was answered from another byte or another resource
    OutOfMemory,       ///< a buffer or object could not be allocated
    Cancelled,         ///< the host cancelled the stream; never a loss
    Other,             ///< anything else; the reason says what
};

struct StreamFailure {
    static constexpr int64_t kNoPart = -1;

    FailureKind kind = FailureKind::None;
    // The failing source's own value: its failure kind, the server's last
    // HTTP status, the HTTP layer's error and errno (of a part, or of the
    // playlist file). All None / 0 where no source failed.
    PartSourceFailure source;
    int64_t partIndex = kNoPart;  ///< zero-based part concerned, kNoPart for the playlist itself
    uint32_t partCount = 0;       ///< parts of the playlist; 0 before it was read
    std::string location;         ///< the part's location (host-visible only, never logged)
    uint64_t bytesReached = 0;    ///< bytes of the part read when it was lost
    uint64_t partSize = 0;        ///< the part's size in bytes; 0 when unknown
    uint32_t playlistLine = 0;    ///< 1-based playlist line of a playlist fault; 0 when none
    std::string reason;           ///< one line, without playlist header values

    bool Failed() const { return kind != FailureKind::None; }
};

// Why something failed, before it is tied to a part.
struct FailureCause {
    FailureCause() = default;
    FailureCause(FailureKind kind, std::string reason, PartSourceFailure source = {})
        : kind(kind), reason(std::move(reason)), source(source) {}

    FailureKind kind = FailureKind::Other;
    std::string reason;
    PartSourceFailure source;  ///< the failing source's value, when a source failed
};
