// The byte source of one part: sequential reads with seeking and a size, plus
// the few operations only a network source needs. Implemented by the HTTP
// source and the local file source; read through the engine's I/O adaptor
// (PartSourceIO).
#pragma once

#include <cstdint>

#include "platform/http/HttpClient.h"

// What every operation returns. The numbers are part of the interface.
enum class PartStatus : uint32_t {
    Success = 0,          ///< done; a Read may still have delivered 0 bytes (see Read)
    Failure = 1,          ///< the operation failed; LastFailure may say why
    CannotOpen = 2,       ///< the part could not be opened or connected
    NotSupported = 3,     ///< this kind of source has no such operation
    Unsupported = 4,      ///< also: size unknown (GetSize)
    InvalidArgument = 5,  ///< null or zero argument; also: a seek past the known size
};

// Bits of GetKind.
namespace PartKind {
constexpr int32_t LocalFile = 1;
constexpr int32_t Network = 2;
}  // namespace PartKind

// Why a source last stopped delivering or could not open. A source that
// reads 0 bytes with PartStatus::Success and reports None has reached the end
// of its part; anything else means the part ended early for that reason.
enum class PartFailure : uint8_t {
    None = 0,        ///< nothing failed since the source was made
    BadSettings,     ///< refused before a request: a URL the HTTP layer cannot take, a header
                     ///< value holding a control byte, a ring geometry out of range
    OutOfMemory,     ///< a buffer or object could not be allocated
    Connect,         ///< no connection, request or response (httpError says why)
    HttpStatus,      ///< the server answered with a status whose body is never used (httpStatus)
    RangeMismatch,   ///< the answer to a resume starts later than asked (httpStatus)
    TransferBroken,  ///< the body broke off before its end (httpError says why)
    Stalled,         ///< the transfer stalled: less than the minimum rate over the part's network
                     ///< timeout, or nothing within twice it; also once too many stalls refuse a reconnect
    Aborted,         ///< closed, reopened or destroyed from another thread while waiting
    FileRead,        ///< reading the file failed (systemError)
    FileOpen,        ///< the part's file could not be opened (systemError; kNotARegularFile
                     ///< or EISDIR for a path that names no regular file)
    Cancelled,       ///< the stream's CancelSignal was raised while the operation ran or waited;
                     ///< not a loss: the host stopped or moved the stream
    Changed,         ///< a resume found another resource than the first answer described: another
                     ///< validator or total length, or a 200 to If-Range
    GaveUp,          ///< resumes refused: `attempts` transfers in a row broke off without progress
};

// A source's last failure as a plain value, so that it can be kept after the
// source is gone.
struct PartSourceFailure {
    PartFailure kind = PartFailure::None;
    int32_t httpStatus = 0;                 ///< status of the last HTTP answer, 0 when none
    HttpError httpError = HttpError::None;  ///< the HTTP layer's error, None when it had none
    int32_t systemError = 0;                ///< errno of a failed file operation, 0 when none
    int32_t attempts = 0;                   ///< a refused resume: transfers in a row without progress
};

class PartDataSource {
public:
    virtual ~PartDataSource() = default;
    virtual PartStatus Open() = 0;
    // Success with *bytesRead 0 means no more data for now: the end of the
    // part, or a stop that LastFailure describes.
    virtual PartStatus Read(void* buffer, uint32_t count, uint32_t* bytesRead) = 0;
    // Absolute positions only.
    virtual PartStatus Seek(int64_t position) = 0;
    virtual PartStatus GetSize(int64_t* size) = 0;
    virtual int32_t GetKind() { return 0; }
    virtual const char* GetName() { return nullptr; }
    virtual const char* GetContentType() { return nullptr; }
    virtual PartStatus ReopenAt(int64_t /*offset*/) { return PartStatus::Unsupported; }
    virtual PartStatus Close() { return PartStatus::Unsupported; }
    virtual PartStatus Resume() { return PartStatus::NotSupported; }
    virtual PartStatus Pause() { return PartStatus::NotSupported; }
    // Bytes received from the network and not read yet; 0 for a source
    // that downloads nothing. Asked by the thread that reads the source.
    virtual uint64_t BytesAhead() { return 0; }
    // The last failure; asked by the thread that reads the source. It is not
    // reported through the statuses above, which keep their meaning.
    virtual PartSourceFailure LastFailure() { return {}; }
};
