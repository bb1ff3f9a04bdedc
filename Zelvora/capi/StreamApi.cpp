// The C API's entry points over the engine each handle holds. No exception
// leaves them: what cannot be allocated answers ZELVORA_ERR_NOMEM.
#pragma GCC visibility push(default)
#include "zelvora/stream.h"
#pragma GCC visibility pop

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include <strings.h>

#include "Zelvora/Core/LossReasons.h"
#include "Zelvora/Core/PlaylistUrl.h"
#include "Zelvora/capi/Statuses.h"
#include "Zelvora/capi/StreamHandle.h"
#include "platform/text/Utf.h"

// Major, minor and patch take one byte each from bit 16 down: 1.2.3 packs to 0x010203. A minor or
// patch above 255 would run into the field above it.
static_assert(ZELVORA_VERSION_NUM == (ZELVORA_VERSION_MAJOR << 16 | ZELVORA_VERSION_MINOR << 8 |
                                      ZELVORA_VERSION_PATCH),
              "the header's version number is the project's version");

namespace {

// The most one read asks of the engine; a host's larger read gets less.
constexpr size_t kMaxRead = size_t{1} << 30;
// Skipping forward to a byte target reads in pieces of this size.
constexpr uint32_t kSkipPiece = 256 * 1024;
// What the statistics give for buffering while the stream is served, as the
// byte stream's statistics do.
constexpr uint32_t kBufferingPercent = 100;

// RefuseOpen stores these texts and zelvora_loss hands them to the host. The limits are spelled
// out in words here but tested elsewhere, against sizeof(PlaylistOptions::userAgent) and
// kMaxHlsUrlBytes, so a change of either limit needs the text changed too.
constexpr char kUserAgentTooLong[] = "the user agent is 512 bytes or longer";
constexpr char kUserAgentControl[] = "the user agent holds a control byte";
constexpr char kBadUrl[] = "the URL is not UTF-8";
constexpr char kBadHlsUrl[] = "the HLS playlist's URL or path is 2048 bytes or longer or holds a control byte";
// The longest HLS playlist address taken: what a part's record holds.
constexpr size_t kMaxHlsUrlBytes = 2047;

// Whether url is an http:// or https:// URL (scheme in any case).
bool IsHttpUrl(const char* url) {
    // strncasecmp stops at a terminator, so a URL shorter than the scheme is compared within its
    // bounds and just does not match.
    return strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0;
}

bool HasControlByte(const char* text) {
    for (; *text; ++text) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there
        // and pass for a control byte.
        const auto c = static_cast<unsigned char>(*text);
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// Whether a caller's struct of size bytes holds the field at offset.
constexpr bool Holds(size_t size, size_t offset, size_t fieldSize) {
    // The whole field must fit: a 4-byte field at offset 8 needs a size of 12, and with 10 it
    // counts as absent. This lets a host built with a shorter struct work, since no byte beyond
    // its struct is read or written.
    return size >= offset + fieldSize;
}
// A macro because a field name cannot be a function argument. The null pointer is never followed:
// sizeof does not evaluate its operand.
#define ZELVORA_HOLDS(size, type, field) \
    Holds(size, offsetof(type, field), sizeof(static_cast<type*>(nullptr)->field))

// Runs body; a failed allocation answers nomem instead of leaving the C API.
template <class Body, class Result>
Result Guarded(Body body, Result nomem) {
    // Result is deduced from nomem alone and the body's value is converted to it. Functions that
    // return 64-bit positions therefore pass int64_t{ZELVORA_ERR_NOMEM}; a plain int there would
    // cut large positions.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return nomem;
    }
}

// Length of the UTF-8 sequence that starts with byte lead (1 for anything
// that starts none, so that a stray byte is copied alone).
size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    // What gets here is below 0xF0 or at least 0xF8, so 0xE2 gives 3 and 0xFF gives 1. A
    // continuation byte such as 0x9F passes all the tests and also gives 1.
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// text into field: control bytes as \xHH when escape is set, cut so that
// neither an escape nor a UTF-8 sequence is split, always terminated.
template <size_t N>
void CopyField(char (&field)[N], const std::string& text, bool escape) {
    // out counts the bytes written and stays below N, which keeps a place for the terminator.
    size_t out = 0;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (escape && (byte < 0x20 || byte == 0x7F)) {
            // An escape takes four bytes, a newline becoming \x0a. With N 8 it still fits at out
            // 3, ending at 7 where the terminator goes; at out 4 the copy stops.
            if (out + 4 >= N) break;
            static const char kHex[] = "0123456789abcdef";
            field[out++] = '\\';
            field[out++] = 'x';
            field[out++] = kHex[byte >> 4];
            field[out++] = kHex[byte & 15];
            ++i;
            continue;
        }
        // A text that ends in the middle of a sequence has fewer bytes left than its lead byte
        // announces; the minimum keeps memcpy inside the text.
        const size_t length = std::min(SequenceLength(byte), text.size() - i);
        if (out + length >= N) break;
        std::memcpy(field + out, text.data() + i, length);
        out += length;
        i += length;
    }
    field[out] = 0;
}

// Writes just the fields the caller's struct_size covers and leaves the others as they were. The
// status comes in separately because a refusal by the handle itself has one that its kind does not
// yield.
void FillLoss(zelvora_loss_info* info, const StreamFailure& record, int status,
              const std::string& playlistPath) {
    const size_t size = info->struct_size;
    if (ZELVORA_HOLDS(size, zelvora_loss_info, status)) info->status = status;
    if (ZELVORA_HOLDS(size, zelvora_loss_info, http_status))
        info->http_status = record.source.httpStatus;
    // -1 stands for no part, and also for an index that an int32_t cannot hold.
    if (ZELVORA_HOLDS(size, zelvora_loss_info, part_index))
        info->part_index =
            record.partIndex == StreamFailure::kNoPart || record.partIndex > INT32_MAX
                ? -1
                : static_cast<int32_t>(record.partIndex);
    if (ZELVORA_HOLDS(size, zelvora_loss_info, part_count)) info->part_count = record.partCount;
    if (ZELVORA_HOLDS(size, zelvora_loss_info, playlist_line))
        info->playlist_line = record.playlistLine;
    if (ZELVORA_HOLDS(size, zelvora_loss_info, bytes_reached))
        info->bytes_reached = record.bytesReached;
    if (ZELVORA_HOLDS(size, zelvora_loss_info, part_size)) info->part_size = record.partSize;
    // The reason is escaped so that control bytes cannot disturb a host's log or terminal; the
    // location below keeps its own bytes, so that it still names the file or URL.
    if (ZELVORA_HOLDS(size, zelvora_loss_info, reason))
        CopyField(info->reason, record.reason, true);
    if (ZELVORA_HOLDS(size, zelvora_loss_info, location)) {
        // A failure that concerns no part is located by the path the caller of FillLoss passes in.
        const bool ofPart = record.partIndex != StreamFailure::kNoPart;
        CopyField(info->location, ofPart ? record.location : playlistPath, false);
    }
}

// The handle's own refusal of an open, before the engine saw it.
int RefuseOpen(zelvora_stream* s, int status, FailureKind kind, const char* reason) {
    // Starting from a fresh record leaves every field but kind and reason at its default. The
    // status is kept beside it since ErrorStatus would turn FailureKind::Other into
    // ZELVORA_ERR_FAILED, while most callers here answer ZELVORA_ERR_INVALID.
    s->edgeRefusal = StreamFailure{};
    s->edgeRefusal.kind = kind;
    s->edgeRefusal.reason = reason;
    s->edgeStatus = status;
    return status;
}

// Takes over the options, then sends the URL down one of two ways: an HLS playlist goes to
// OpenHls, a playlist scheme is resolved to a path for the engine's Open. Only success on either
// way sets opened, which reading and seeking demand.
int Open(zelvora_stream* s, const char* url, const zelvora_options* options) {
    OpenSettings settings;
    if (options) {
        // The size is the first thing read, because it decides which other fields may be looked
        // at. One too small to cover itself is refused.
        const size_t size = options->struct_size;
        if (!ZELVORA_HOLDS(size, zelvora_options, struct_size) || size == 0)
            return ZELVORA_ERR_INVALID;
        if (ZELVORA_HOLDS(size, zelvora_options, part_location))
            s->partLocation = options->part_location;
        if (ZELVORA_HOLDS(size, zelvora_options, user)) s->user = options->user;
        if (ZELVORA_HOLDS(size, zelvora_options, network_timeout_s))
            settings.networkTimeoutSeconds = options->network_timeout_s;
        if (ZELVORA_HOLDS(size, zelvora_options, user_agent) && options->user_agent) {
            // Refused rather than cut or passed on: it goes into every
            // request's header.
            const std::string agent = options->user_agent;
            // A length equal to the field's size is refused too, since the terminator needs the
            // last byte.
            if (agent.size() >= sizeof(PlaylistOptions::userAgent))
                return RefuseOpen(s, ZELVORA_ERR_INVALID, FailureKind::Other, kUserAgentTooLong);
            for (unsigned char c : agent) {
                if (c < 0x20 || c == 0x7F)
                    return RefuseOpen(s, ZELVORA_ERR_INVALID, FailureKind::Other,
                                      kUserAgentControl);
            }
            settings.defaultUserAgent = agent;
        }
        if (ZELVORA_HOLDS(size, zelvora_options, max_height))
            settings.maxHeight = options->max_height;
        if (ZELVORA_HOLDS(size, zelvora_options, finish_room))
            settings.finishRoom = options->finish_room != 0;
    }
    std::u16string wide;
    if (!Utf8ToUtf16(url, &wide))
        return RefuseOpen(s, ZELVORA_ERR_INVALID, FailureKind::Other, kBadUrl);
    // An HLS playlist by its URL, or by its local path.
    if (IsHttpUrl(url) || (!HasPlaylistScheme(wide.c_str()) && JoinEngine::IsHlsFile(wide.c_str()))) {
        // An address of 2047 bytes is still taken. The test runs before playlistPath is set, so a
        // refused address is not stored in the handle.
        if (std::strlen(url) > kMaxHlsUrlBytes || HasControlByte(url))
            return RefuseOpen(s, ZELVORA_ERR_INVALID, FailureKind::Other, kBadHlsUrl);
        // Set before the engine opens, so that zelvora_loss can give it as the location when the
        // open is refused.
        s->playlistPath = url;
        if (!s->engine.OpenHls(url, settings)) return ErrorStatus(s->engine.Refusal().kind);
        s->opened = true;
        return 0;
    }
    if (!HasPlaylistScheme(wide.c_str()))
        return RefuseOpen(s, ZELVORA_ERR_INVALID, FailureKind::Other, kNotAPlaylistUrl);
    // On a refusal the resolver leaves its text in resolved.refusal; on success it gives the path
    // and whether the playlist is to be deleted.
    ResolvedPlaylist resolved;
    switch (ResolvePlaylistPath(wide.c_str() + kSchemeUnits, LookUpAppDataFolder, &resolved)) {
        case PathRefusal::None:
            break;
        case PathRefusal::TooLong:
            return RefuseOpen(s, ZELVORA_ERR_INVALID, FailureKind::Other, resolved.refusal);
        case PathRefusal::LeavesFolder:
            return RefuseOpen(s, ZELVORA_ERR_ACCESS, FailureKind::AccessDenied, resolved.refusal);
    }
    // The handle keeps UTF-8 for the C structs, while the engine is given the UTF-16 path.
    s->playlistPath = ToUtf8(resolved.path);
    settings.deletePlaylist = resolved.deletePlaylist;
    if (!s->engine.Open(resolved.path.c_str(), settings))
        return ErrorStatus(s->engine.Refusal().kind);
    s->opened = true;
    return 0;
}

// A read of 0 bytes at the clean end of the stream read from its first byte
// tells its exact length.
void NoteEnd(zelvora_stream* s, ReadEnd end) {
    // Until this stores a length, Seek regards it as unknown and refuses ZELVORA_SEEK_END. When
    // the position is no byte offset, nothing is learned and the length stays as it was.
    if (end == ReadEnd::End && s->engine.PositionIsOffset())
        s->length = static_cast<int64_t>(s->engine.Position());
}

// Returns the new position or a negative status. It tries the cheapest way first: no move at all,
// then a move within the head, then a restart that reads and drops bytes up to the target.
int64_t Seek(zelvora_stream* s, int64_t offset, int whence) {
    JoinEngine& engine = s->engine;
    const auto position = static_cast<int64_t>(engine.Position());
    const int64_t length = s->length;
    const bool lengthKnown = length >= 0;
    int64_t base = 0;
    switch (whence) {
        case ZELVORA_SEEK_SET:
            break;
        case ZELVORA_SEEK_CUR:
            // A pure query of the position: it answers without touching the engine's state, even
            // when the position is no byte offset.
            if (offset == 0) return position;
            base = position;
            break;
        case ZELVORA_SEEK_END:
            if (!lengthKnown) return ZELVORA_ERR_UNSUPPORTED;
            base = length;
            break;
        default:
            return ZELVORA_ERR_INVALID;
    }
    // The first test keeps the addition from overflowing, so it must stay in front. A negative
    // offset cannot overflow, as base is not negative: base 100 with offset -150 gives -50 and is
    // refused.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return ZELVORA_ERR_INVALID;
    const int64_t target = base + offset;
    // A target equal to the length is allowed and stands at the end; the next read there gives 0.
    if (lengthKnown && target > length) return ZELVORA_ERR_INVALID;
    // Equal numbers are not enough: without a valid position, or with one that is no byte offset,
    // the move must still be made.
    if (target == position && engine.HasPosition() && engine.PositionIsOffset()) return position;
    const uint32_t headSize = engine.HeadSize();
    // The head's end itself counts as inside: with a head of 1000 bytes, target 1000 needs no
    // restart.
    if (target <= headSize && engine.HeadReachable()) {
        if (target == 0) engine.RewindCopy();
        engine.MoveInHead(static_cast<uint32_t>(target));
        return target;
    }
    // The stream is reproducible byte for byte: a restart and reading on
    // to the target lands exactly there.
    if (!engine.Restart()) return ErrorStatus(engine.SeekFailure().kind);
    // With a head of 1000 bytes and target 600000, the move goes to 1000 and 599000 bytes remain,
    // skipped in reads of at most 262144: two full ones and one of 74712 if each read is filled.
    const auto inHead = static_cast<uint32_t>(std::min<int64_t>(target, headSize));
    if (target == 0) engine.RewindCopy();
    engine.MoveInHead(inHead);
    std::string scratch;
    for (int64_t left = target - inHead; left > 0;) {
        // The buffer is allocated only when there is something to skip, and once for all pieces.
        if (scratch.empty()) scratch.resize(kSkipPiece);
        ReadEnd end = ReadEnd::Data;
        const uint32_t n = engine.Read(
            scratch.data(), static_cast<uint32_t>(std::min<int64_t>(left, kSkipPiece)), &end);
        if (n == 0) {
            // An end met on the way tells the length, so a later seek past it is refused by the
            // comparison above without another restart.
            NoteEnd(s, end);
            switch (end) {
                case ReadEnd::Lost:
                    return ErrorStatus(engine.Loss().kind);
                case ReadEnd::Cancelled:
                    return ZELVORA_ERR_CANCELED;
                default:
                    // The stream ended before the target (its length unknown).
                    return ZELVORA_ERR_INVALID;
            }
        }
        // A read may give fewer bytes than asked, so the count goes by what arrived.
        left -= n;
    }
    return target;
}

}  // namespace

// Puts the engine's question to the host's callback in C form. False means there is no answer to
// use: no callback set, the host declined by returning 0, or its text was not terminated.
bool zelvora_stream::Events::AnswerLocation(const LocationQuestion& question,
                                            LocationAnswer* answer) {
    if (!owner_->partLocation) return false;
    zelvora_part_question asked{};
    asked.struct_size = sizeof asked;
    asked.tag = question.tag;
    asked.reason = question.reason;
    asked.part_index = question.partIndex;
    asked.part_count = question.partCount;
    asked.location = question.location;
    char location[kLocationBytes] = {};
    if (owner_->partLocation(owner_->user, &asked, location, sizeof location) == 0) return false;
    // An answer without its terminator in the buffer is not taken.
    if (!std::memchr(location, 0, sizeof location)) return false;
    answer->location = location;
    return true;
}

extern "C" {

zelvora_stream* zelvora_new(void) {
    // The nothrow form covers the handle's own memory, Guarded an allocation that fails while its
    // members are constructed. Either way the host gets null.
    return Guarded([] { return new (std::nothrow) zelvora_stream; },
                   static_cast<zelvora_stream*>(nullptr));
}

int zelvora_open(zelvora_stream* s, const char* url, const zelvora_options* options) {
    if (!s || !url || s->openTried) return ZELVORA_ERR_INVALID;
    // Set before the attempt, so a handle has one open, successful or not; another try needs a new
    // handle. Null arguments do not use it up.
    s->openTried = true;
    return Guarded([&] { return Open(s, url, options); }, ZELVORA_ERR_NOMEM);
}

int64_t zelvora_read(zelvora_stream* s, void* buffer, size_t size) {
    if (!s || (!buffer && size > 0) || !s->opened) return ZELVORA_ERR_INVALID;
    // Must not reach the engine: a 0 from there is taken as the end or a failure.
    if (size == 0) return 0;
    return Guarded(
        [&]() -> int64_t {
            ReadEnd end = ReadEnd::Data;
            const uint32_t n =
                s->engine.Read(buffer, static_cast<uint32_t>(std::min(size, kMaxRead)), &end);
            // Counts only what reads delivered to the host; bytes that Seek skips are not added.
            s->bytesRead += n;
            if (n > 0) return n;
            NoteEnd(s, end);
            switch (end) {
                case ReadEnd::Data:
                case ReadEnd::End:
                    return 0;
                case ReadEnd::Lost:
                    return ErrorStatus(s->engine.Loss().kind);
                // The position was lost by a seek that failed, and its status is repeated here. A
                // status of 0 would look like the end of the stream to the host, so it becomes a
                // general failure.
                case ReadEnd::NoPosition: {
                    const int status = ErrorStatus(s->engine.SeekFailure().kind);
                    return status != 0 ? status : ZELVORA_ERR_FAILED;
                }
                case ReadEnd::Cancelled:
                    return ZELVORA_ERR_CANCELED;
                case ReadEnd::Closed:
                    return ZELVORA_ERR_INVALID;
            }
            return ZELVORA_ERR_FAILED;
        },
        int64_t{ZELVORA_ERR_NOMEM});
}

int64_t zelvora_seek(zelvora_stream* s, int64_t offset, int whence) {
    if (!s || !s->opened) return ZELVORA_ERR_INVALID;
    return Guarded([&] { return Seek(s, offset, whence); }, int64_t{ZELVORA_ERR_NOMEM});
}

int zelvora_seek_time(zelvora_stream* s, double seconds) {
    // The negated comparison also catches NaN, for which every comparison is false; seconds < 0.0
    // would let it through.
    if (!s || !s->opened || !(seconds >= 0.0) || std::isinf(seconds)) return ZELVORA_ERR_INVALID;
    return Guarded(
        [&] {
            s->engine.Rearm();
            if (s->engine.SeekToTime(seconds)) return 0;
            // Nothing moved when no part holds the time: the argument was
            // beyond the stream.
            const int status = ErrorStatus(s->engine.SeekFailure().kind);
            return status != 0 ? status : ZELVORA_ERR_INVALID;
        },
        ZELVORA_ERR_NOMEM);
}

double zelvora_duration(zelvora_stream* s) {
    if (!s || !s->opened) return -1.0;
    const double seconds = s->engine.Duration();
    // -1 covers both a handle that is not open and an engine that knows no duration.
    return seconds > 0.0 ? seconds : -1.0;
}

int64_t zelvora_length(zelvora_stream* s) {
    // Negative until some read or seek has reached the end of the stream, as NoteEnd describes.
    return s && s->opened ? s->length : -1;
}

void zelvora_cancel(zelvora_stream* s) {
    // Asks for no opened flag, so the cancel is passed to the engine even while an open has not
    // finished.
    if (s) s->engine.Cancel();
}

// Returns 1 with the struct filled, 0 when there is nothing to report, or a negative status. The
// struct must at least hold the status field.
int zelvora_loss(zelvora_stream* s, zelvora_loss_info* info) {
    if (!s || !info || !ZELVORA_HOLDS(info->struct_size, zelvora_loss_info, status))
        return ZELVORA_ERR_INVALID;
    return Guarded(
        [&] {
            // Looked at first: in these cases the engine was never asked to open, so its own
            // record knows nothing of the refusal.
            if (s->edgeRefusal.Failed()) {
                FillLoss(info, s->edgeRefusal, s->edgeStatus, s->playlistPath);
                return 1;
            }
            if (!s->openTried) return 0;
            const StreamFailure& record = s->opened ? s->engine.Loss() : s->engine.Refusal();
            // A cancel is no loss and refuses nothing.
            if (!record.Failed() || record.kind == FailureKind::Cancelled) return 0;
            FillLoss(info, record, ErrorStatus(record.kind), s->playlistPath);
            return 1;
        },
        ZELVORA_ERR_NOMEM);
}

// Answers like zelvora_loss, but for the copy alone; when it returns 0 the struct is left
// untouched.
int zelvora_copy_failure(zelvora_stream* s, zelvora_loss_info* info) {
    if (!s || !info || !ZELVORA_HOLDS(info->struct_size, zelvora_loss_info, status))
        return ZELVORA_ERR_INVALID;
    if (!s->opened) return 0;
    return Guarded(
        [&] {
            const StreamFailure record = s->engine.CopyFailure();
            if (!record.Failed()) return 0;
            // No part is concerned: the location is the copy's own path.
            FillLoss(info, record, ErrorStatus(record.kind), record.location);
            return 1;
        },
        ZELVORA_ERR_NOMEM);
}

size_t zelvora_seam_report(zelvora_stream* s, char* buffer, size_t size) {
    // Done before any return, so the host finds an empty string when the stream is not open or
    // memory runs out.
    if (buffer && size > 0) buffer[0] = 0;
    if (!s || !s->opened) return 0;
    return Guarded(
        [&] {
            const std::string json = s->engine.SeamReportJson();
            if (buffer && size > 0) {
                // The return value is the full length without terminator: a report of 100 bytes
                // into a buffer of 40 copies 39 and returns 100. A host can pass null first to
                // learn the size, then allocate one byte more.
                const size_t n = std::min(json.size(), size - 1);
                std::memcpy(buffer, json.data(), n);
                buffer[n] = 0;
            }
            return json.size();
        },
        size_t{0});
}

int zelvora_stats(zelvora_stream* s, zelvora_stats_info* info) {
    // Only struct_size itself must be covered; a struct that ends there is accepted and gets no
    // figures.
    if (!s || !info || !s->opened || info->struct_size < sizeof info->struct_size)
        return ZELVORA_ERR_INVALID;
    const EngineStats stats = s->engine.Stats();
    const size_t size = info->struct_size;
    if (ZELVORA_HOLDS(size, zelvora_stats_info, part_index)) info->part_index = stats.partIndex;
    if (ZELVORA_HOLDS(size, zelvora_stats_info, part_count)) info->part_count = stats.partCount;
    // Taken from the handle, not from the engine's figures, because zelvora_read keeps this count.
    if (ZELVORA_HOLDS(size, zelvora_stats_info, bytes_read)) info->bytes_read = s->bytesRead;
    if (ZELVORA_HOLDS(size, zelvora_stats_info, bytes_ahead)) info->bytes_ahead = stats.bytesAhead;
    if (ZELVORA_HOLDS(size, zelvora_stats_info, buffering_percent))
        info->buffering_percent = kBufferingPercent;
    if (ZELVORA_HOLDS(size, zelvora_stats_info, reconnects)) info->reconnects = stats.reconnects;
    if (ZELVORA_HOLDS(size, zelvora_stats_info, location_refreshes))
        info->location_refreshes = stats.locationRefreshes;
    if (ZELVORA_HOLDS(size, zelvora_stats_info, network))
        info->network = s->engine.Network() ? 1 : 0;
    return 0;
}

void zelvora_close(zelvora_stream* s) {
    if (!s) return;
    // Whatever the stream's threads wait for gives up; closing the engine
    // waits for them, so no callback runs once this returns.
    s->engine.Cancel();
    // The delete must come last: until Close returns, a callback may still use the handle through
    // AnswerLocation.
    s->engine.Close();
    delete s;
}

const char* zelvora_strerror(int status) {
    return ErrorText(status);
}

const char* zelvora_version(void) {
    return ZELVORA_VERSION_TEXT;
}

}  // extern "C"
