/*
 * Reads a resource, or one byte range of it, into memory in pieces until its end, a failure or the
 * caller's bound. FetchResource picks the file or the HTTP path by the location's scheme; both
 * hand ReadAll a callback that delivers the next bytes, while ReadAll grows and trims the vector.
 * A callback that returns false must have set the failure first, and one that returns true with no
 * bytes means the end. Bytes read before a failure can remain in the result, so ok decides whether
 * they count.
 */
#include "Zelvora/source/ResourceFetch.h"

#include <strings.h>

#include <algorithm>
#include <new>

#include "platform/file/File.h"

namespace {

constexpr uint32_t kReadPiece = 64 * 1024;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    // The length is compared first because a string_view need not end in NUL, so strncasecmp must
    // not look past its size.
    return text.size() >= prefix.size() &&
           strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Appends what source delivers until its end; false with the failure set.
template <typename ReadMore>
bool ReadAll(FetchedResource* out, size_t maxBytes, ReadMore readMore) {
    try {
        for (;;) {
            // With maxBytes 100 the first piece asks for 101 bytes: 101 delivered means TooLarge,
            // while 100 leaves room for 1 more, and a read that then gives nothing proves the end.
            size_t used = out->bytes.size();
            // One byte past the bound is enough to refuse the resource.
            size_t room = std::min<size_t>(kReadPiece, maxBytes + 1 - used);
            out->bytes.resize(used + room);
            uint32_t got = 0;
            bool more = readMore(out->bytes.data() + used, static_cast<uint32_t>(room), &got);
            // Trimmed before either exit, so no zero filler stays behind the bytes delivered.
            out->bytes.resize(used + got);
            if (!more) return false;
            if (got == 0) return true;
            if (out->bytes.size() > maxBytes) {
                out->failure = {.kind = PartFailure::TooLarge};
                return false;
            }
        }
    } catch (const std::bad_alloc&) {
        out->failure = {.kind = PartFailure::OutOfMemory};
        return false;
    }
}

FetchedResource FetchFile(const std::string& path, const HlsByteRange& range, size_t maxBytes) {
    FetchedResource out;
    out.finalUrl = path;
    FileHandle file = FileHandle::Open(std::string_view(path), FileHandle::Mode::ReadExisting);
    if (!file.IsValid()) {
        out.failure = {.kind = PartFailure::FileOpen, .systemError = file.LastError()};
        return out;
    }
    if (range.offset > 0 && !file.Seek(range.offset, FileHandle::Origin::Begin)) {
        out.failure = {.kind = PartFailure::FileRead, .systemError = file.LastError()};
        return out;
    }
    int64_t left = range.Whole() ? INT64_MAX : range.length;
    bool read = ReadAll(&out, maxBytes, [&](uint8_t* to, uint32_t room, uint32_t* got) {
        uint32_t want = static_cast<uint32_t>(std::min<int64_t>(room, left));
        // The range is complete: *got is still 0 from ReadAll, which takes that as the end.
        if (want == 0) return true;
        if (!file.Read(to, want, got)) {
            out.failure = {.kind = PartFailure::FileRead, .systemError = file.LastError()};
            return false;
        }
        left -= *got;
        return true;
    });
    if (!read) return out;
    // ReadAll also succeeds when the file ends early: a range of 500 bytes with 200 in the file
    // leaves left at 300.
    if (!range.Whole() && left > 0) {
        out.failure = {.kind = PartFailure::EndedShort};
        return out;
    }
    out.ok = true;
    return out;
}

FetchedResource FetchHttp(const std::string& url, const HlsByteRange& range, size_t maxBytes,
                          HttpSourceSettings http) {
    FetchedResource out;
    http.url = url;
    http.windowStart = range.Whole() ? 0 : range.offset;
    http.windowLength = range.Whole() ? -1 : range.length;
    // No ring larger than the resource may be: one slot more than it fills.
    const uint64_t slotBytes = uint64_t(std::max(http.bufferKilobytes, 1)) * 1024;
    // With maxBytes of 1 MiB and slots of 64 KiB this gives 16 + 2 = 18, so a setting of 80 drops
    // to 18 while one of 5 stays 5.
    const uint64_t slots = std::max<uint64_t>(2, maxBytes / slotBytes + 2);
    http.bufferCount =
        static_cast<int32_t>(std::min<uint64_t>(slots, std::max(http.bufferCount, 2)));
    std::unique_ptr<HttpDataSource> source(new (std::nothrow) HttpDataSource(std::move(http)));
    if (!source) {
        out.failure = {.kind = PartFailure::OutOfMemory};
        return out;
    }
    if (source->Open() != PartStatus::Success) {
        out.failure = source->LastFailure();
        return out;
    }
    int64_t size = 0;
    // A size known up front refuses the resource before its body is collected. Sizes of 0 and
    // INT64_MAX are passed over, and ReadAll enforces the bound then.
    if (source->GetSize(&size) == PartStatus::Success && size > 0 && size != INT64_MAX &&
        static_cast<uint64_t>(size) > maxBytes) {
        out.failure = {.kind = PartFailure::TooLarge};
        return out;
    }
    out.finalUrl = source->EffectiveUrl();
    if (out.finalUrl.empty()) out.finalUrl = url;
    bool read = ReadAll(&out, maxBytes, [&](uint8_t* to, uint32_t room, uint32_t* got) {
        for (;;) {
            PartStatus status = source->Read(to, room, got);
            if (status != PartStatus::Success) {
                out.failure = source->LastFailure();
                return false;
            }
            if (*got > 0) return true;
            // Success with no bytes has two meanings; the last failure tells the end of the body
            // from a transfer that stopped.
            PartSourceFailure why = source->LastFailure();
            if (why.kind == PartFailure::None) return true;  // the end
            // A transfer that broke off or stalled goes on where it stopped.
            bool resumable =
                why.kind == PartFailure::TransferBroken || why.kind == PartFailure::Stalled;
            // Bytes already collected stay in out, so the source must go on at its own position,
            // or the result would have a gap or a repeat.
            if (!resumable || source->ReopenAt(source->Position()) != PartStatus::Success) {
                out.failure =
                    source->LastFailure().kind != PartFailure::None ? source->LastFailure() : why;
                return false;
            }
        }
    });
    if (!read) return out;
    if (!range.Whole() && static_cast<int64_t>(out.bytes.size()) < range.length) {
        out.failure = {.kind = PartFailure::EndedShort};
        return out;
    }
    out.ok = true;
    return out;
}

}  // namespace

bool IsHttpLocation(std::string_view location) {
    return StartsWithNoCase(location, "http://") || StartsWithNoCase(location, "https://");
}

FetchedResource FetchResource(const std::string& location, const HlsByteRange& range,
                              size_t maxBytes, const HttpSourceSettings& http, bool localAllowed) {
    // The scheme is tested first, so localAllowed has no bearing on HTTP; a location with any
    // other scheme counts as a path.
    if (IsHttpLocation(location)) return FetchHttp(location, range, maxBytes, http);
    if (!localAllowed) {
        FetchedResource out;
        out.failure = {.kind = PartFailure::BadSettings};
        return out;
    }
    return FetchFile(location, range, maxBytes);
}
