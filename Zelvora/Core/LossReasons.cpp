/*
 * Turns what went wrong in a source, a playlist, a part's data or the copy file into a
 * FailureCause: a kind that code can test and an English text. Source records pass through
 * SourceFailureText, which leaves cause.source unset; SourceFailureCause and HlsPlaylistCause
 * attach the record afterwards, and PlaylistCause builds one for a file that could not be opened
 * or read. IoStopCause and IntegrityCause first decide whether anything was lost: they return true
 * and fill *cause, or return false and leave it untouched. No state is kept between calls.
 */
#include "Zelvora/Core/LossReasons.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file/File.h"

extern "C" {
#include <libavutil/error.h>
}

namespace {

// An HTTP source without a Content-Length reports this size.
constexpr int64_t kUnknownNetworkSize = INT64_MAX;

// Shared by the two ways a stall arrives, PartFailure::Stalled and a TransferBroken whose HTTP
// error is a timeout, so both read the same.
constexpr char kStalled[] = "transfer stalled";

// The returned pointer is what counts: buffer may stay empty when the text is a static one. The
// string copies it before buffer goes out of scope.
std::string SystemErrorText(int error) {
    char buffer[128] = {};
    // The GNU variant: returns the text, in buffer or a static one.
    return strerror_r(error, buffer, sizeof buffer);
}

// Error 0 means no system error is known, and the text stands alone; strerror would otherwise add
// a misleading "Success". With ENOENT, "cannot be created" becomes "cannot be created: No such
// file or directory".
std::string WithSystemError(const char* text, int error) {
    if (error == 0) return text;
    return std::string(text) + ": " + SystemErrorText(error);
}

// What the HTTP layer said about a failed connection or transfer.
const char* HttpErrorText(HttpError error) {
    switch (error) {
        case HttpError::None:
        case HttpError::InvalidArgument:
            return "the request could not be made";
        case HttpError::Cancelled:
            return "the request was cancelled";
        case HttpError::Timeout:
            return "no answer from the server in time";
        case HttpError::Connect:
            return "cannot connect to the server";
        case HttpError::Refused:
            return "request refused: a redirect to another scheme, too many redirects or a "
                   "malformed URL";
        case HttpError::Tls:
            return "the TLS handshake or certificate check failed";
        case HttpError::Network:
            return "the connection failed";
        case HttpError::NoMemory:
            return "out of memory";
        case HttpError::HeaderTooLarge:
            return "the server's response header is too large";
        case HttpError::BadResponse:
            return "the server's answer is not an HTTP/1.x response";
    }
    // Reached by a value that no case names, so the caller gets a usable text and not a null
    // pointer.
    return "the request failed";
}

// The kind that goes with HttpErrorText's wording for the same error. HttpError::Cancelled gives
// Other here; FailureKind::Cancelled comes from PartFailure::Cancelled, through CancelledCause.
FailureKind ConnectKind(HttpError error) {
    switch (error) {
        case HttpError::Timeout:
            return FailureKind::NetworkTimeout;
        case HttpError::NoMemory:
            return FailureKind::OutOfMemory;
        case HttpError::Cancelled:
            return FailureKind::Other;
        default:
            return FailureKind::CannotConnect;
    }
}

// Sorts the error of a failed open into a kind. kNotARegularFile shares the switch with errno
// values, so it must differ from those listed, or the duplicate case label would not compile.
// Errors without a case keep the system's own text.
FailureCause FileOpenCause(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return {FailureKind::NotFound, "the part file does not exist"};
        case EACCES:
        case EPERM:
            return {FailureKind::AccessDenied, "the part file may not be read"};
        case EISDIR:
        case kNotARegularFile:
            return {FailureKind::NotAFile, "the part is not a regular file"};
        case ENAMETOOLONG:
            return {FailureKind::NotFound, "the part's path is too long"};
        default:
            return {FailureKind::ReadFault,
                    WithSystemError("the part file cannot be opened", error)};
    }
}

// The kind and text of a source's failure (kind None gives the generic
// "cannot be opened").
FailureCause SourceFailureText(const PartSourceFailure& failure) {
    switch (failure.kind) {
        case PartFailure::None:
            return {FailureKind::Other, kPartNotOpened};
        case PartFailure::BadSettings:
            return {FailureKind::CannotConnect,
                    "the part's location or request settings cannot be sent"};
        case PartFailure::OutOfMemory:
            return OutOfMemoryCause();
        case PartFailure::Connect:
            // Kind and text are derived from the same httpError by two separate switches; a new
            // HttpError value needs a look at both.
            return {ConnectKind(failure.httpError), HttpErrorText(failure.httpError)};
        case PartFailure::HttpStatus:
            // Only a three-digit status is quoted: 404 gives "HTTP status 404" with kind
            // HttpStatus, while 0 gives ConnectionBroken and a text without a number.
            if (failure.httpStatus >= 100 && failure.httpStatus <= 999)
                return {FailureKind::HttpStatus,
                        "HTTP status " + std::to_string(failure.httpStatus)};
            return {FailureKind::ConnectionBroken, "the server answered with an error status"};
        case PartFailure::RangeMismatch:
            return {FailureKind::BadResume, "the resume was answered from a later byte"};
        case PartFailure::TransferBroken:
            // Nothing arrived within the receive timeout: the transfer stalled.
            if (failure.httpError == HttpError::Timeout)
                return {FailureKind::NetworkTimeout, kStalled};
            return {FailureKind::ConnectionBroken, std::string("the transfer broke off (") +
                                                       HttpErrorText(failure.httpError) + ")"};
        case PartFailure::Stalled:
            return {FailureKind::NetworkTimeout, kStalled};
        case PartFailure::Aborted:
            return {FailureKind::Other, "the transfer was stopped"};
        case PartFailure::Cancelled:
            return CancelledCause();
        case PartFailure::FileRead:
            return {FailureKind::ReadFault,
                    WithSystemError("reading the part file failed", failure.systemError)};
        case PartFailure::FileOpen:
            return FileOpenCause(failure.systemError);
        case PartFailure::Changed:
            return {FailureKind::BadResume, "the part changed on the server during the transfer"};
        // Here attempts counts breaks in a row without progress; under Expired it counts the fresh
        // locations tried.
        case PartFailure::GaveUp:
            return {FailureKind::ConnectionBroken, "the transfer broke off " +
                                                       std::to_string(failure.attempts) +
                                                       " times in a row without progress (" +
                                                       HttpErrorText(failure.httpError) + ")"};
        // With status 403 and 3 attempts this gives kind HttpStatus and "HTTP status 403 after 3
        // fresh locations from the playlist fetched again".
        case PartFailure::Expired:
            return {failure.httpStatus >= 100 && failure.httpStatus <= 999
                        ? FailureKind::HttpStatus
                        : FailureKind::ConnectionBroken,
                    "HTTP status " + std::to_string(failure.httpStatus) + " after " +
                        std::to_string(failure.attempts) +
                        " fresh locations from the playlist fetched again"};
        case PartFailure::SegmentGone:
            return {FailureKind::NotFound, "the playlist, fetched again, no longer holds the segment"};
        case PartFailure::RefreshFailed:
            // A status means a server did answer, so it takes precedence; without one, the
            // connection error supplies both kind and text.
            if (failure.httpStatus >= 100 && failure.httpStatus <= 999)
                return {FailureKind::HttpStatus, "the playlist could not be fetched again: HTTP status " +
                                                     std::to_string(failure.httpStatus)};
            return {ConnectKind(failure.httpError),
                    std::string("the playlist could not be fetched again: ") +
                        HttpErrorText(failure.httpError)};
        case PartFailure::Undecryptable:
            return {FailureKind::Other,
                    "the segment cannot be decrypted: the key is not 16 bytes or the data is damaged"};
        case PartFailure::TooLarge:
            return {FailureKind::Other,
                    "the key or initialisation section is larger than a reader takes"};
        case PartFailure::EndedShort:
            return {FailureKind::EndedEarly, "the segment's data ends before its byte range"};
    }
    return {FailureKind::Other, "the part's source failed"};
}

// Leaves cause.source unset, which PlaylistCause and HlsPlaylistCause fill in. systemError matters
// for CannotOpen and CannotRead only, and line only for the errors that reach the default case.
FailureCause PlaylistText(PlaylistError error, size_t line, int systemError) {
    switch (error) {
        case PlaylistError::None:
            return {FailureKind::None, ""};
        case PlaylistError::CannotOpen:
            if (systemError == ENOENT || systemError == ENOTDIR)
                return {FailureKind::NotFound, "the playlist file does not exist"};
            if (systemError == EACCES || systemError == EPERM)
                return {FailureKind::AccessDenied, "the playlist file may not be read"};
            return {FailureKind::ReadFault, WithSystemError(PlaylistErrorText(error), systemError)};
        case PlaylistError::CannotRead:
            return {FailureKind::ReadFault, WithSystemError(PlaylistErrorText(error), systemError)};
        case PlaylistError::NotAFile:
            return {FailureKind::NotAFile, PlaylistErrorText(error)};
        case PlaylistError::OutOfMemory:
            return {FailureKind::OutOfMemory, PlaylistErrorText(error)};
        default:
            break;
    }
    std::string text = PlaylistErrorText(error);
    if (line > 0) text = "playlist line " + std::to_string(line) + ": " + text;
    return {FailureKind::Playlist, text};
}

}  // namespace

// The whole record is kept beside the text, so that a caller can still read the HTTP status,
// system error or attempt count behind it.
FailureCause SourceFailureCause(const PartSourceFailure& failure) {
    FailureCause cause = SourceFailureText(failure);
    cause.source = failure;
    return cause;
}

// Tells whether a part's read stop lost data, and why. size is the size the source stated, and
// reconnect whether the playlist asks to resume, which affects the wording but not the verdict.
bool IoStopCause(const PartIoStopRecord& stop, int64_t size, bool reconnect, FailureCause* cause) {
    // A source that stopped for the stream's cancel lost nothing: the host
    // stopped or moved the stream.
    if (stop.source.kind == PartFailure::Cancelled && stop.stop != PartIoStop::EndOfPart)
        return false;
    switch (stop.stop) {
        case PartIoStop::None:
        case PartIoStop::SeekRefused:
        case PartIoStop::Cancelled:
            return false;
        // An end of part is judged by position even if the source was cancelled. With size 1000,
        // stopping at 900 is a loss and stopping at 1000 is clean; a size of zero or less, or
        // kUnknownNetworkSize, proves nothing and counts as clean.
        case PartIoStop::EndOfPart:
            // A clean end, unless it came before the size the source stated.
            if (size <= 0 || size >= kUnknownNetworkSize || stop.position >= size) return false;
            *cause = {FailureKind::ConnectionBroken, "the part's data ended before its size"};
            return true;
        case PartIoStop::NoSource:
            *cause = {FailureKind::Other, "the part has no source"};
            return true;
        case PartIoStop::ReadFailed:
            *cause = stop.source.kind != PartFailure::None
                         ? SourceFailureCause(stop.source)
                         : FailureCause{FailureKind::Other, "reading the part failed"};
            return true;
        case PartIoStop::ResumeFailed: {
            FailureCause why = stop.source.kind != PartFailure::None
                                   ? SourceFailureCause(stop.source)
                                   : FailureCause{FailureKind::ConnectionBroken, "no new transfer"};
            // Only the text changes: the kind and the source record stay those of the failure that
            // prevented the resume.
            why.reason = "resume refused: " + why.reason;
            *cause = why;
            return true;
        }
        case PartIoStop::SourceStopped:
            *cause = SourceFailureCause(stop.source);
            // Added after the cause is built, so it also follows the stall text: a TransferBroken
            // with a timeout reads "transfer stalled; the playlist does not ask to resume (no
            // "Reconnect")".
            if (stop.source.kind == PartFailure::TransferBroken && !reconnect)
                cause->reason += "; the playlist does not ask to resume (no \"Reconnect\")";
            return true;
    }
    // A stop value that no case names is not counted as a loss.
    return false;
}

FailureCause PlaylistCause(PlaylistError error, size_t line, int systemError) {
    FailureCause cause = PlaylistText(error, line, systemError);
    // The playlist file is the source that failed to open or read.
    if (error == PlaylistError::CannotOpen || error == PlaylistError::CannotRead) {
        // FileOpen and FileRead are the same kinds a part file's failure carries, so users of
        // cause.source can treat both alike.
        cause.source.kind =
            error == PlaylistError::CannotOpen ? PartFailure::FileOpen : PartFailure::FileRead;
        cause.source.systemError = systemError;
    }
    return cause;
}

// Looks for evidence that a part's data is incomplete. The checks run in order and the first that
// applies supplies the cause, so moving one changes which text is reported. A dataEnd of zero or
// less disables the byte comparisons, but not the packet checks.
bool IntegrityCause(const PartIntegrity& integrity, int64_t dataEnd, uint64_t statedSize,
                    FailureCause* cause) {
    char text[160];
    if (integrity.cutPackets > 0) {
        std::snprintf(text, sizeof text, "the part's data is cut short inside a packet (%u cut)",
                      integrity.cutPackets);
        *cause = {FailureKind::EndedEarly, text};
        return true;
    }
    // The index must not point past the data: an index reaching byte 5000 with data ending at 4200
    // is a loss, while equal values pass. An indexedBytes of zero skips the check.
    if (integrity.indexedBytes > 0 && dataEnd > 0 && integrity.indexedBytes > dataEnd) {
        std::snprintf(
            text, sizeof text, "the part's data ends at byte %lld, its index reaches byte %lld",
            static_cast<long long>(dataEnd), static_cast<long long>(integrity.indexedBytes));
        *cause = {FailureKind::EndedEarly, text};
        return true;
    }
    static const char* const kStream[2] = {"video", "audio"};
    // Packet counts are judged only when fromStart is set; otherwise the loop ends before its
    // first pass. Slot 0 is video and slot 1 audio, in both count arrays.
    for (int k = 0; k < 2 && integrity.fromStart; ++k) {
        // An index of 250 packets against 240 read is a loss. Reading more than the index holds is
        // not, and an index count of 0 cannot trigger this check.
        if (integrity.indexedPackets[k] > integrity.packetsRead[k]) {
            std::snprintf(text, sizeof text, "the part's index holds %lld %s packets, its data %u",
                          static_cast<long long>(integrity.indexedPackets[k]), kStream[k],
                          integrity.packetsRead[k]);
            *cause = {FailureKind::EndedEarly, text};
            return true;
        }
        // Catches what the comparison above lets through: 0 indexed and 0 read. A stream without
        // packets is therefore a loss even when no index says so.
        if (integrity.packetsRead[k] == 0) {
            std::snprintf(text, sizeof text, "the part's %s stream holds no packet", kStream[k]);
            *cause = {FailureKind::EndedEarly, text};
            return true;
        }
    }
    // Transport streams are whole packets of 188 bytes (192 and 204 with
    // the timecodes and error correction some carry).
    if (integrity.transportStream && dataEnd > 0 && dataEnd % 188 != 0 && dataEnd % 192 != 0 &&
        dataEnd % 204 != 0) {
        *cause = {FailureKind::EndedEarly, "the part's data ends inside a transport stream packet"};
        // Reached when dataEnd is a multiple of none of the three sizes. 1900 bytes leave
        // remainders of 20, 172 and 64 and end up here; 1880 bytes, ten packets of 188, go on to
        // the next check.
        return true;
    }
    // Whole transport packets may still end inside a video packet, whose
    // length they do not state: a size the playlist states and the data
    // does not reach is the evidence then.
    if (integrity.transportStream && statedSize > 0 && dataEnd > 0 &&
        static_cast<uint64_t>(dataEnd) < statedSize) {
        *cause = {FailureKind::EndedEarly,
                  "the part's data ends before the size the playlist states"};
        // For instance 1880 bytes, whole packets, against a stated 3760. Data longer than stated
        // is not reported here. The cast to unsigned relies on dataEnd > 0 being tested first,
        // since a negative value would turn into a huge one.
        return true;
    }
    return false;
}

// Returns a text alone, with no FailureCause. Values are rounded to a tenth, so durations closer
// than that can print alike: 120.04 and 95.5 appear as 120.0 s and 95.5 s.
std::string OverstatedDurationNote(double statedSeconds, double heldSeconds) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "the part's header states %.1f s, its complete data holds %.1f s", statedSeconds,
                  heldSeconds);
    return text;
}

std::string SizeMismatchNote(uint64_t statedBytes, int64_t heldBytes) {
    char text[128];
    // The casts make the arguments match %llu and %lld on platforms where the 64-bit types are
    // plain long.
    std::snprintf(text, sizeof text, "the playlist states %llu bytes, the part has %lld",
                  static_cast<unsigned long long>(statedBytes), static_cast<long long>(heldBytes));
    return text;
}

FailureCause NotMediaCause() {
    return {FailureKind::NotMedia, "not a media file FFmpeg can read"};
}

FailureCause DamagedCause(int ffmpegError) {
    char why[AV_ERROR_MAX_STRING_SIZE] = {};
    // av_strerror writes a generic message for a code it does not know, so the parentheses are not
    // left empty.
    av_strerror(ffmpegError, why, sizeof why);
    return {FailureKind::EndedEarly,
            std::string("the part's data is damaged or cut short (") + why + ")"};
}

FailureCause PacketRefusedCause() {
    return {FailureKind::CodecRefused, "a packet of the part could not be joined"};
}

FailureCause RefusedStreamsCause(const std::string& reason) {
    return {FailureKind::CodecRefused, reason};
}

FailureCause NoPacketCause() {
    return {FailureKind::EndedEarly, "the part holds no packet"};
}

// Separates a playlist that arrived but could not be used from one that never arrived. In the
// first case error and line describe the fault and cause.source stays unset; in the second both
// are ignored and fetchFailure decides.
FailureCause HlsPlaylistCause(bool fetched, const PartSourceFailure& fetchFailure, HlsError error,
                              size_t line) {
    if (fetched) {
        std::string text = HlsErrorText(error);
        if (line > 0) text = "playlist line " + std::to_string(line) + ": " + text;
        return {FailureKind::Playlist, text};
    }
    FailureCause cause;
    // File failures go through PlaylistText because SourceFailureText speaks of a part: ENOENT
    // must read "the playlist file does not exist", not "the part file does not exist".
    if (fetchFailure.kind == PartFailure::FileOpen) {
        cause = PlaylistText(PlaylistError::CannotOpen, 0, fetchFailure.systemError);
    } else if (fetchFailure.kind == PartFailure::FileRead) {
        cause = PlaylistText(PlaylistError::CannotRead, 0, fetchFailure.systemError);
    } else {
        cause = SourceFailureText(fetchFailure);
        // A cancel keeps its bare text, as it is no fetch error. Other causes get the prefix, such
        // as "the playlist cannot be fetched: HTTP status 404".
        if (cause.kind != FailureKind::Cancelled)
            cause.reason = "the playlist cannot be fetched: " + cause.reason;
    }
    // Must follow the branches: each of them assigns the whole cause and would wipe a record set
    // earlier.
    cause.source = fetchFailure;
    return cause;
}

FailureCause NoLengthCause() {
    return {FailureKind::Playlist,
            "the playlist states no part sizes and the first part is not FLV: the stream's "
            "length cannot be known"};
}

FailureCause OutOfMemoryCause() {
    return {FailureKind::OutOfMemory, "out of memory"};
}

FailureCause CancelledCause() {
    return {FailureKind::Cancelled, kCancelled};
}

// SeekToTime uses this with kSeekFailed when a seek failed but the join has no refusal to report.
FailureCause OtherCause(const char* text) {
    return {FailureKind::Other, text};
}

FailureCause CopyIsPlaylistCause() {
    return {FailureKind::Playlist,
            "playlist line 12: the copy path names the playlist itself, which it would overwrite"};
}

// partIndex is zero-based and the text counts from one, so index 0 is "part 1". The 1ull widens
// the sum to 64 bits, so the largest index does not wrap round to part 0.
FailureCause CopyIsPartCause(uint32_t partIndex) {
    return {FailureKind::Playlist, "playlist line 12: the copy path names the file of part " +
                                       std::to_string(partIndex + 1ull) +
                                       ", which it would overwrite"};
}

// At most one of the tests matches, so their order is free. A read-only file system (EROFS) counts
// as denied access; errors not listed stay Other, with the system's text to tell them apart.
FailureCause CopyNotCreatedCause(int error) {
    FailureKind kind = FailureKind::Other;
    if (error == ENOENT || error == ENOTDIR) kind = FailureKind::NotFound;
    if (error == EACCES || error == EPERM || error == EROFS) kind = FailureKind::AccessDenied;
    if (error == EISDIR) kind = FailureKind::NotAFile;
    return {kind, WithSystemError("cannot be created", error)};
}

// written is the byte count reached before the failure. A full disk after 4096 bytes reads "cannot
// be written past byte 4096: No space left on device"; the kind is Other whatever the error.
FailureCause CopyNotWrittenCause(int error, uint64_t written) {
    const std::string text = "cannot be written past byte " + std::to_string(written);
    return {FailureKind::Other, WithSystemError(text.c_str(), error)};
}
