/*
 * Turns a playlist's text into one PlaylistOptions record and a vector of PlaylistPart records.
 * ReadFile loads the bytes and hands them to ReadText, which splits them into lines_;
 * ParsePlaylistHeader then fills the options, and BuildParts uses those options to pick the local
 * layout (one line per part) or the network layout (two lines per part). ReadPlaylist runs these
 * steps in that order and stops at the first error. LenientReadings comes after a successful parse
 * and reports lines that were accepted but probably not meant that way. Line numbers given to
 * callers are 1-based, while lines_ is indexed from 0.
 */
#include "Zelvora/Core/PlaylistReader.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <new>

#include "Zelvora/base/FixedText.h"
#include "platform/file/File.h"
#include "platform/text/Utf.h"

namespace {

constexpr char kLocal[] = "LOCAL";
constexpr char kLocalWithAccessToken[] = "LOCAL_WITH_ACCESS_TOKEN";
constexpr char kFull[] = "FULL";
constexpr char kNextUseDuration[] = "NextUseDuration";
constexpr char kReconnect[] = "Reconnect";

// Holds for both layouts: even a local playlist needs its keyword line and one path.
constexpr size_t kMinLines = 2;
constexpr size_t kMinNetworkLines = 14;  ///< the header and one part
constexpr size_t kMinLocationLine = 2;   ///< bytes before quotes are removed
constexpr uint32_t kReadChunk = 64 * 1024;

// Whole-line keyword match, ASCII letters compared without case. Lines never
// hold a NUL, so the C comparison sees the whole line.
bool IsKeyword(const std::string& line, const char* keyword) {
    return strcasecmp(line.c_str(), keyword) == 0;
}

// For example, -1 becomes 4294967295, and so does 5000000000. The lower clamp comes first, so
// -3000000000 turns into -2147483648 and then wraps to 2147483648.
uint32_t ToUnsigned32(int64_t value) {
    // Negative values wrap as a C conversion of an int would; larger ones saturate.
    if (value < std::numeric_limits<int32_t>::min()) value = std::numeric_limits<int32_t>::min();
    if (value > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(value);
}

// Saturates at both ends and never wraps, because the look-ahead it is used for may be negative.
int32_t ToSigned32(int64_t value) {
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(value);
}

// The text after the first '|', or nothing when the line has none.
bool AfterBar(const std::string& line, std::string_view* rest) {
    // On success rest points into line, so it must not outlive that string; without a bar it is
    // left untouched. Only the first bar splits: "64|80|x" gives "80|x", and the number reader
    // stops at the second bar.
    size_t bar = line.find('|');
    if (bar == std::string::npos) return false;
    *rest = std::string_view(line).substr(bar + 1);
    return true;
}

// Stricter than HoldsNumber: a leading blank or sign fails. It is the test that tells a duration
// or size line from a URL, a path or a mistyped keyword.
bool StartsWithDigit(std::string_view line) {
    return !line.empty() && line.front() >= '0' && line.front() <= '9';
}

// Whether a number can be read from text the way ReadPlaylistNumber reads
// one: blanks, a sign, then at least one digit.
bool HoldsNumber(std::string_view text) {
    // Must accept the same blanks and sign as ReadPlaylistNumber. That function returns 0 both for
    // "0" and for text without a number; this check is what tells the two apart for the notes.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// An absolute path on this platform ('\\' is a separator too). A drive
// letter means a folder of the current one here, so it is not absolute.
bool IsAbsoluteLocalPath(std::string_view path) {
    return !path.empty() && (path.front() == '/' || path.front() == '\\');
}

// A keyword line that holds something else than its keyword reads as "no".
// An empty line is the usual way to write "no" and gets no note.
void NoteKeyword(const std::string& line, const char* keyword, size_t lineNumber,
                 const char* meaning, std::vector<PlaylistNote>* notes) {
    // IsKeyword compares the whole line, so "FULL " with a trailing blank reads as no and gets a
    // note.
    if (line.empty() || IsKeyword(line, keyword)) return;
    notes->push_back({lineNumber, std::string("read as no: only \"") + keyword + "\" " + meaning});
}

}  // namespace

// Skips blanks, takes an optional sign and reads digits up to the first other character, so
// "1048576|2500" gives 1048576. Text without a number gives 0, and values beyond 64 bits saturate
// instead of overflowing.
int64_t ReadPlaylistNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulated as a negative number so that the minimum is reachable.
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int digit = text[i] - '0';
        // Tests whether value * 10 - digit would fall below the minimum, before computing it. With
        // value -922337203685477580, digit 8 still fits and gives exactly the minimum, while digit
        // 9 saturates. Once at the minimum, value stays there for all further digits.
        if (value < (kMin + digit) / 10) {
            value = kMin;
        } else {
            value = value * 10 - digit;
        }
    }
    if (negative) return value;
    // The minimum has no positive counterpart, so negating it would overflow; it maps to the
    // maximum instead.
    return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

// The limits are written out in these texts, so a change to a limit or to a buffer size in
// PlaylistOptions needs the matching text changed as well.
const char* PlaylistErrorText(PlaylistError error) {
    switch (error) {
        case PlaylistError::None:
            return "";
        case PlaylistError::CannotOpen:
            return "the playlist file cannot be opened";
        case PlaylistError::CannotRead:
            return "the playlist file cannot be read";
        case PlaylistError::NotAFile:
            return "the playlist is not a regular file";
        case PlaylistError::TooLarge:
            return "the playlist file is larger than 32 MiB";
        case PlaylistError::TooFewLines:
            return "the playlist has fewer than 2 lines";
        case PlaylistError::NetworkTooFewLines:
            return "a network playlist needs at least 14 lines: 12 header lines, then a size "
                   "line and a location line per part";
        case PlaylistError::NoParts:
            return "the playlist lists no part";
        case PlaylistError::LocationTooShort:
            return "a location line is shorter than 2 bytes";
        case PlaylistError::LocationEmpty:
            return "a location is empty once its quotes are removed";
        case PlaylistError::LocationTooLong:
            return "a location is 2048 bytes or longer";
        case PlaylistError::AccessTokenTooLong:
            return "the access token is 128 bytes or longer";
        case PlaylistError::CacheDirectoryTooLong:
            return "the cache directory is 512 bytes or longer";
        case PlaylistError::CookieTooLong:
            return "the cookie is 1024 bytes or longer";
        case PlaylistError::RefererTooLong:
            return "the referer is 2048 bytes or longer";
        case PlaylistError::UserAgentTooLong:
            return "the user agent is 512 bytes or longer";
        case PlaylistError::OutOfMemory:
            return "the part list cannot be allocated";
        case PlaylistError::TooManyParts:
            return "more than 100000 parts";
        case PlaylistError::FirstLineUnknown:
            return "expected \"LOCAL\", \"LOCAL_WITH_ACCESS_TOKEN\" or the total duration in "
                   "milliseconds (a number; 0 when unknown)";
        case PlaylistError::PartSizeExpected:
            return "expected a part's size line: its size in bytes, then \"|\" and its duration "
                   "in milliseconds";
        case PlaylistError::CopyPathNotAbsolute:
            return "expected the absolute path of the stream copy file, or an empty line (a URL "
                   "or a part's line here means that header lines are missing)";
        case PlaylistError::LocationMissing:
            return "expected a part's location, found an empty line";
        case PlaylistError::RingTooLarge:
            return "the download ring (block KiB times block count) is larger than 64 MiB";
    }
    // Reached only by a value outside the listed errors; the switch has no default, which lets a
    // compiler warn about an enumerator without a text.
    return "unknown playlist error";
}

// Records the line and passes the error through, so callers can write "return Fail(...)". It
// changes errorLine_ although it is const. Errors that concern the playlist as a whole are
// returned without it and leave the line at 0.
PlaylistError PlaylistReader::Fail(PlaylistError error, size_t lineNumber) const {
    errorLine_ = lineNumber;
    return error;
}

// Resets the results of an earlier read first, so a failure leaves no old lines behind. A null or
// empty path is reported as CannotOpen with system error 0, as no system call was made.
PlaylistError PlaylistReader::ReadFile(const char16_t* path) {
    lines_.clear();
    errorLine_ = 0;
    systemError_ = 0;
    if (!path || !*path) return PlaylistError::CannotOpen;
    FileHandle file = FileHandle::Open(std::u16string_view(path, WideLength(path)),
                                       FileHandle::Mode::ReadExisting);
    if (!file.IsValid()) {
        systemError_ = file.LastError();
        return systemError_ == kNotARegularFile || systemError_ == EISDIR
                   ? PlaylistError::NotAFile
                   : PlaylistError::CannotOpen;
    }
    int64_t size = 0;
    // Refuses an oversized file before reading any of it; the check inside the loop covers a file
    // that grows meanwhile.
    if (file.Size(&size) && size > kMaxFileBytes) return PlaylistError::TooLarge;
    std::string text;
    try {
        // The extra chunk leaves room for the last read, the one that returns 0 bytes, so a file
        // that keeps its size is read without reallocating.
        if (size > 0) text.reserve(static_cast<size_t>(size) + kReadChunk);
        // Read to the end rather than by size: a writer may still be
        // appending. One byte past the bound is enough to refuse the file.
        for (;;) {
            size_t used = text.size();
            // The string is grown by a full chunk to give Read a place to write, then cut back to
            // the bytes that arrived. Without the cut, a short read would leave zero bytes inside
            // the text.
            text.resize(used + kReadChunk);
            uint32_t got = 0;
            if (!file.Read(text.data() + used, kReadChunk, &got)) {
                systemError_ = file.LastError();
                return PlaylistError::CannotRead;
            }
            text.resize(used + got);
            if (got == 0) break;
            if (text.size() > static_cast<size_t>(kMaxFileBytes)) return PlaylistError::TooLarge;
        }
    } catch (const std::bad_alloc&) {
        return PlaylistError::CannotRead;
    }
    return ReadText(text);
}

// Usable without ReadFile, for text already in memory. An empty line in the middle is kept, since
// position decides what a line means.
PlaylistError PlaylistReader::ReadText(std::string_view text) {
    lines_.clear();
    errorLine_ = 0;
    // Editors may start a UTF-8 file with a byte order mark: no part of line 1.
    constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
    if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
    try {
        size_t start = 0;
        // A final line end adds no empty line: "LOCAL\n/a.mp4\n" gives two lines, because start
        // then equals the text size. Splitting stops at kMaxLines, which bounds the memory used by
        // a text of many short lines.
        while (start < text.size() && lines_.size() < kMaxLines) {
            size_t lf = text.find('\n', start);
            bool terminated = lf != std::string_view::npos;
            size_t end = terminated ? lf : text.size();
            std::string_view line = text.substr(start, end - start);
            // The CR of a CR LF belongs to the line end.
            if (terminated && !line.empty() && line.back() == '\r') line.remove_suffix(1);
            // A NUL ends the field.
            line = line.substr(0, line.find('\0'));
            lines_.emplace_back(line);
            start = terminated ? lf + 1 : text.size();
        }
    } catch (const std::bad_alloc&) {
        // Drops the lines split so far, so that a later parse fails with TooFewLines instead of
        // working on half a playlist.
        lines_.clear();
        return PlaylistError::CannotRead;
    }
    if (lines_.size() < kMinLines) return PlaylistError::TooFewLines;
    return PlaylistError::None;
}

// Resets options before anything can fail. A local playlist sets only the two local flags here; an
// error in a network header leaves the fields of the lines before it filled, so options should be
// used only after None.
PlaylistError PlaylistReader::ParsePlaylistHeader(PlaylistOptions* options) const {
    errorLine_ = 0;
    *options = PlaylistOptions();
    if (lines_.size() < kMinLines) return PlaylistError::TooFewLines;
    const std::string& first = lines_[0];
    if (IsKeyword(first, kLocal) || IsKeyword(first, kLocalWithAccessToken)) {
        options->local = 1;
        options->localWithAccessToken = IsKeyword(first, kLocalWithAccessToken) ? 1 : 0;
        return PlaylistError::None;
    }
    // A network playlist starts with its total duration: anything else here
    // is a mistyped keyword or a list without its header.
    if (!StartsWithDigit(first)) return Fail(PlaylistError::FirstLineUnknown, 1);
    // Checked before any header line is indexed: the accesses up to lines_[11] below rely on it.
    if (lines_.size() < kMinNetworkLines) return PlaylistError::NetworkTooFewLines;

    options->totalDurationMs = ToUnsigned32(ReadPlaylistNumber(lines_[0]));
    options->full = IsKeyword(lines_[1], kFull) ? 1 : 0;
    options->nextUseDuration = IsKeyword(lines_[2], kNextUseDuration) ? 1 : 0;
    options->lookAheadSeconds = ToSigned32(ReadPlaylistNumber(lines_[3]));
    options->reconnect = IsKeyword(lines_[4], kReconnect) ? 1 : 0;
    // Without a bar both values stay 0 and the Effective getters give the defaults. With "64|80"
    // the ring is 5120 KiB. The product is formed in 64 bits, since 65536 times 65536 would wrap
    // to 0 in 32 bits and pass the limit.
    if (std::string_view count; AfterBar(lines_[5], &count)) {
        options->httpBlockKiB = ToUnsigned32(ReadPlaylistNumber(lines_[5]));
        options->httpBlockCount = ToUnsigned32(ReadPlaylistNumber(count));
        // Only a geometry with both values set is used (else the defaults).
        if (options->httpBlockKiB != 0 && options->httpBlockCount != 0 &&
            uint64_t{options->httpBlockKiB} * options->httpBlockCount > kMaxRingKiB)
            return Fail(PlaylistError::RingTooLarge, 6);
    }
    if (!CopyFixedText(options->cacheDirectory, lines_[6]))
        return Fail(PlaylistError::CacheDirectoryTooLong, 7);
    if (!CopyFixedText(options->cookie, lines_[7])) return Fail(PlaylistError::CookieTooLong, 8);
    if (!CopyFixedText(options->referer, lines_[8])) return Fail(PlaylistError::RefererTooLong, 9);
    if (!CopyFixedText(options->userAgent, lines_[9]))
        return Fail(PlaylistError::UserAgentTooLong, 10);
    // A copy path that is no absolute path is mostly a part's URL: the header
    // lost lines and the part lines moved up into it.
    if (!lines_[11].empty() && !IsAbsoluteLocalPath(lines_[11]))
        return Fail(PlaylistError::CopyPathNotAbsolute, 12);
    // Unlike the fixed buffers above, these two are strings of any length, so copying them can run
    // out of memory.
    try {
        options->tag = lines_[10];
        options->copyPath = lines_[11];
    } catch (const std::bad_alloc&) {
        return PlaylistError::OutOfMemory;
    }
    return PlaylistError::None;
}

// Takes a 1-based line number that must exist. Errors carry that line; a failed allocation in
// assign is left to the callers, which catch it.
PlaylistError PlaylistReader::TakeLocation(size_t lineNumber, std::string* location) const {
    std::string_view line = lines_[lineNumber - 1];
    if (line.empty()) return Fail(PlaylistError::LocationMissing, lineNumber);
    // Also makes the quote removal below valid, as it takes two characters.
    if (line.size() < kMinLocationLine) return Fail(PlaylistError::LocationTooShort, lineNumber);
    if (line.front() == '"') {
        // The last character goes whatever it is, then the opening quote.
        line.remove_suffix(1);
        // A quoted "a.mp4" becomes a.mp4, while a line of just two quotes ends up empty and is
        // refused next. The length limit is tested after this, so quotes do not count towards it.
        line.remove_prefix(1);
    }
    if (line.empty()) return Fail(PlaylistError::LocationEmpty, lineNumber);
    if (line.size() > kMaxLocationBytes) return Fail(PlaylistError::LocationTooLong, lineNumber);
    location->assign(line);
    return PlaylistError::None;
}

// Reads pairs of a size line and a location line after the header. It is all or nothing: one bad
// line clears the parts already read.
PlaylistError PlaylistReader::ParsePartList(std::vector<PlaylistPart>* parts) const {
    errorLine_ = 0;
    parts->clear();
    if (lines_.size() < kNetworkHeaderLines + 2) return PlaylistError::NoParts;
    const size_t n = (lines_.size() - kNetworkHeaderLines) / 2;
    try {
        parts->resize(n);
    } catch (const std::bad_alloc&) {
        return PlaylistError::OutOfMemory;
    }
    for (size_t k = 0; k < n; ++k) {
        const size_t sizeLine = kNetworkHeaderLines + 1 + 2 * k;  // 1-based
        PlaylistPart& part = (*parts)[k];
        PlaylistError error = PlaylistError::None;
        try {
            // The size line is checked before the location, so when a line is missing from the
            // list the error names the first line that no longer fits.
            if (!StartsWithDigit(lines_[sizeLine - 1])) {
                error = Fail(PlaylistError::PartSizeExpected, sizeLine);
            } else {
                error = TakeLocation(sizeLine + 1, &part.location);
            }
        } catch (const std::bad_alloc&) {
            error = PlaylistError::OutOfMemory;
        }
        if (error != PlaylistError::None) {
            parts->clear();
            return error;
        }
        const std::string& line = lines_[sizeLine - 1];
        part.size = ToUnsigned32(ReadPlaylistNumber(line));
        if (std::string_view ms; AfterBar(line, &ms)) {
            // "1048576|2500" gives a size of 1048576 bytes and a duration of 2.5 seconds. Without
            // a bar the duration keeps its default 0, unknown.
            part.duration = ToUnsigned32(ReadPlaylistNumber(ms)) / 1000.0;
        }
    }
    return PlaylistError::None;
}

// Each line from the first path line on is a part, so an empty line among or after the paths fails
// the whole list with LocationMissing.
PlaylistError PlaylistReader::ParseLocalPartList(PlaylistOptions* options,
                                                 std::vector<PlaylistPart>* parts) const {
    errorLine_ = 0;
    parts->clear();
    options->totalDurationMs = 0;
    // Local lines state neither size nor duration, so the option to probe every part is forced on.
    options->full = 1;
    const bool withToken = options->localWithAccessToken != 0;
    const size_t firstPathLine = withToken ? 3 : 2;  // 1-based
    if (lines_.size() < firstPathLine) return PlaylistError::NoParts;
    const size_t n = lines_.size() - (firstPathLine - 1);
    if (withToken && lines_[1].size() > kMaxAccessTokenBytes)
        return Fail(PlaylistError::AccessTokenTooLong, 2);
    try {
        parts->resize(n);
        for (size_t i = 0; i < n; ++i) {
            PlaylistPart& part = (*parts)[i];
            if (PlaylistError error = TakeLocation(firstPathLine + i, &part.location);
                error != PlaylistError::None) {
                parts->clear();
                return error;
            }
            if (withToken) part.accessToken = lines_[1];
        }
    } catch (const std::bad_alloc&) {
        parts->clear();
        return PlaylistError::OutOfMemory;
    }
    return n == 0 ? PlaylistError::NoParts : PlaylistError::None;
}

// Fills a total given as 0 from the parts' stated durations. Parts of unknown duration add
// nothing, so the sum can be shorter than the real playing time. Local and fully probed playlists
// are left alone.
void PlaylistReader::DeriveTotalDuration(PlaylistOptions* options,
                                         const std::vector<PlaylistPart>& parts) {
    if (options->local || options->full || options->totalDurationMs != 0) return;
    uint64_t total = 0;
    for (const PlaylistPart& part : parts) {
        double ms = part.duration * 1000.0;
        // Each part is capped at the 32-bit maximum before the cast, which keeps the conversion
        // from double defined; the sum is capped again below.
        if (ms > 0.0) total += ms >= 4294967295.0 ? 4294967295u : static_cast<uint64_t>(ms);
    }
    options->totalDurationMs =
        ToUnsigned32(static_cast<int64_t>(std::min<uint64_t>(total, 4294967295u)));
}

// Needs the options that ParsePlaylistHeader filled from the same lines, because they select the
// layout.
PlaylistError PlaylistReader::BuildParts(PlaylistOptions* options,
                                         std::vector<PlaylistPart>* parts) const {
    parts->clear();
    // Counted from the lines, before anything is allocated for the parts.
    const size_t firstPartLine = PartLocationLine(*options, 0);  // 1-based
    const size_t linesPerPart = options->local ? 1 : 2;
    // The first test keeps the unsigned subtraction from wrapping. For a network list of 16 lines
    // the count is (16 - 14) / 2 + 1 = 2 parts. The error names the location line of the first
    // part over the limit.
    if (lines_.size() >= firstPartLine &&
        (lines_.size() - firstPartLine) / linesPerPart + 1 > kMaxParts)
        return Fail(PlaylistError::TooManyParts, PartLocationLine(*options, kMaxParts));
    if (options->local) return ParseLocalPartList(options, parts);
    PlaylistError error = ParsePartList(parts);
    if (error == PlaylistError::None) DeriveTotalDuration(options, *parts);
    return error;
}

// Gives the 1-based line of part index, counted from 0; it does not check that the line exists.
size_t PlaylistReader::PartLocationLine(const PlaylistOptions& options, size_t index) {
    if (options.local) return (options.localWithAccessToken ? 3 : 2) + index;
    return kNetworkHeaderLines + 2 + 2 * index;
}

// Call it only with the options and parts of a successful parse of the current lines: it indexes
// the header lines and takes the first character of each location without checking. It changes
// nothing in the reading itself.
std::vector<PlaylistNote> PlaylistReader::LenientReadings(
    const PlaylistOptions& options, const std::vector<PlaylistPart>& parts) const {
    std::vector<PlaylistNote> notes;
    auto note = [&notes](size_t line, std::string text) {
        notes.push_back({line, std::move(text)});
    };
    auto partName = [](size_t k) { return "part " + std::to_string(k + 1); };
    if (!options.local) {
        NoteKeyword(lines_[1], kFull, 2, "turns probing every part at open on", &notes);
        NoteKeyword(lines_[2], kNextUseDuration, 3, "sets this option (which has no effect)",
                    &notes);
        if (!lines_[3].empty() && !HoldsNumber(lines_[3]))
            note(4, "read as 0: the look-ahead is a number of seconds");
        NoteKeyword(lines_[4], kReconnect, 5, "turns resuming broken transfers on", &notes);
        if (!lines_[5].empty() && (options.httpBlockKiB == 0 || options.httpBlockCount == 0))
            note(6, "not used: the ring needs \"KiB|count\", both above 0; 64|80 is used");
    }
    // Parts: what their lines leave unknown, and a location whose quotes do
    // not close.
    uint64_t sumMs = 0;
    // Starts false for an empty list, so that a stated total is not compared with a sum of 0.
    bool allStateDurations = !parts.empty();
    for (size_t k = 0; k < parts.size(); ++k) {
        const size_t locationLine = PartLocationLine(options, k);
        const std::string& location = lines_[locationLine - 1];
        if (location.front() == '"' && location.back() != '"')
            note(locationLine,
                 "the location starts with a quote but does not end with one: its "
                 "last character is dropped all the same");
        if (options.local) continue;
        const size_t sizeLine = locationLine - 1;
        const std::string& line = lines_[sizeLine - 1];
        const size_t bar = line.find('|');
        // In "1000|2500" the first non-digit is the bar itself, so there is no note. In "1000
        // |2500" it is the blank before the bar, and the note is given.
        const size_t digits = line.find_first_not_of("0123456789");
        if (digits != std::string::npos && digits != bar)
            note(sizeLine, partName(k) + ": the text after the size is ignored");
        if (parts[k].size == 0) note(sizeLine, partName(k) + ": size 0 reads as unknown");
        if (bar == std::string::npos) {
            note(sizeLine, partName(k) + ": no \"|duration\": the duration is unknown");
        } else if (!HoldsNumber(std::string_view(line).substr(bar + 1))) {
            note(sizeLine,
                 partName(k) + ": the duration after \"|\" is no number: read as unknown");
        }
        if (parts[k].duration > 0.0) {
            // Rounds because the duration was stored as milliseconds / 1000.0; multiplying back
            // can land just below the whole number, and truncating would report a difference that
            // is not there.
            sumMs += static_cast<uint64_t>(std::llround(parts[k].duration * 1000.0));
        } else {
            allStateDurations = false;
        }
    }
    if (!options.local) {
        const size_t partLines = lines_.size() - kNetworkHeaderLines;
        if (partLines % 2 != 0)
            note(lines_.size(), "ignored: a part needs a size line and a location line");
        // Reads the line again, because options may hold the total that DeriveTotalDuration
        // computed and not the one stated. Parts of 2500 and 3000 ms under a stated 6000 get the
        // note.
        const uint32_t stated = ToUnsigned32(ReadPlaylistNumber(lines_[0]));
        if (stated != 0 && allStateDurations && stated != sumMs)
            note(1, "the total duration is " + std::to_string(stated) +
                        " ms, the parts' durations add up to " + std::to_string(sumMs) + " ms");
    }
    std::stable_sort(notes.begin(), notes.end(),
                     [](const PlaylistNote& a, const PlaylistNote& b) { return a.line < b.line; });
    return notes;
}

// If the file cannot be read, options and parts are left as they were; if the header fails, parts
// is still untouched. The line and system error are written on success too, and either pointer may
// be null.
PlaylistError ReadPlaylist(const char16_t* path, PlaylistOptions* options,
                           std::vector<PlaylistPart>* parts, size_t* errorLine,
                           int* systemError) {
    PlaylistReader reader;
    PlaylistError error = reader.ReadFile(path);
    if (error == PlaylistError::None) error = reader.ParsePlaylistHeader(options);
    if (error == PlaylistError::None) error = reader.BuildParts(options, parts);
    if (errorLine) *errorLine = reader.ErrorLine();
    if (systemError) *systemError = reader.SystemError();
    return error;
}
