// Reading a playlist: the file is split into lines, the header fills the
// options, and the part lines fill the part list.
//
// Network form: 12 header lines, then per part a "size|milliseconds" line and
// a location line. Local form: "LOCAL" then one path per line, or
// "LOCAL_WITH_ACCESS_TOKEN", a token line, then one path per line.
//
// Values that do not fit the records they are later copied into (the fixed
// option fields, the part table's 128-byte token and 2048-byte location) make
// the playlist rejected with a reason; nothing is ever cut.
//
// The format is lenient (a keyword line that does not match reads as "no", a
// number stops at its first other character, an odd last line is ignored),
// but a line that a well-placed playlist never has is refused with its line
// number: a first line that is neither keyword nor a number, a size line
// that does not start with a digit, a copy path that is not an absolute
// local path, an empty location. Those are what lines shifted by a missing
// or an extra line look like, and reading them leniently would drop parts
// without a word. LenientReadings lists what was read leniently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Zelvora/Core/PlaylistOptions.h"
#include "Zelvora/source/PartSourceTable.h"

enum class PlaylistError : int32_t {
    None = 0,
    CannotOpen,             ///< the file cannot be opened (SystemError says why)
    CannotRead,             ///< the file cannot be read (or held in memory)
    NotAFile,               ///< the path names a directory, FIFO, device or socket
    TooLarge,               ///< the file holds more than kMaxFileBytes
    TooFewLines,            ///< fewer than 2 lines
    NetworkTooFewLines,     ///< a network playlist with fewer than 14 lines
    NoParts,                ///< the playlist lists no part
    LocationTooShort,       ///< a location line shorter than 2 bytes
    LocationEmpty,          ///< a location that is empty once its quotes are removed
    LocationTooLong,        ///< a location of 2048 bytes or more
    AccessTokenTooLong,     ///< an access token of 128 bytes or more
    CacheDirectoryTooLong,  ///< line 7 of 512 bytes or more
    CookieTooLong,          ///< line 8 of 1024 bytes or more
    RefererTooLong,         ///< line 9 of 2048 bytes or more
    UserAgentTooLong,       ///< line 10 of 512 bytes or more
    OutOfMemory,            ///< the part list cannot be allocated
    TooManyParts,           ///< more parts than the part table holds (kMaxParts)
    FirstLineUnknown,       ///< line 1 is neither a keyword nor a number (total duration)
    PartSizeExpected,       ///< a part's size line does not start with a digit
    CopyPathNotAbsolute,    ///< line 12 is neither empty nor an absolute local path
    LocationMissing,        ///< a location line is empty
    RingTooLarge,           ///< line 6 asks for a download ring over kMaxRingKiB
};

// A line the reader took leniently, worth a look (a keyword read as "no", an
// ignored line, a total that differs from the parts'); line is 1-based.
struct PlaylistNote {
    size_t line = 0;
    std::string text;
};

// A fixed English sentence describing the reason ("" for None).
const char* PlaylistErrorText(PlaylistError error);

class PlaylistReader {
public:
    static constexpr size_t kNetworkHeaderLines = 12;
    static constexpr size_t kMaxLocationBytes = 2047;    ///< without the terminator
    static constexpr size_t kMaxAccessTokenBytes = 127;  ///< without the terminator
    // Most parts a playlist may name: what the part table holds.
    static constexpr size_t kMaxParts = PartSourceTable::kMaxParts;
    // Largest playlist file read, bytes: room for 50,000 network parts with
    // locations of about 600 bytes, and refused before reading, so that no
    // file can make the reader grow.
    static constexpr int64_t kMaxFileBytes = 32 * 1024 * 1024;
    // Most lines kept: enough to show that a playlist of either form names
    // more than kMaxParts parts; the lines after them are not kept (a file of
    // empty lines would otherwise cost tens of bytes per byte read).
    static constexpr size_t kMaxLines = kNetworkHeaderLines + 2 * (kMaxParts + 1);
    // Largest download ring line 6 may ask for, KiB (block KiB x count): every
    // part being read holds one, so the playlist must not size memory freely.
    static constexpr uint64_t kMaxRingKiB = 64 * 1024;

    // Reads and splits the file (read-only, shared with writers). Fails with
    // CannotOpen, NotAFile, TooLarge, CannotRead or TooFewLines; only regular
    // files are opened, and a file over kMaxFileBytes is refused before it
    // is read (also one that grows past it while being read). At most
    // kMaxLines lines are kept.
    PlaylistError ReadFile(const char16_t* path);
    // The same for text already in memory.
    PlaylistError ReadText(std::string_view text);

    // Decides the kind from line 1 and, for a network playlist, fills the
    // options from lines 1-12. The options are cleared first, so nothing of a
    // previous playlist survives. A network playlist of fewer than 14 lines
    // is refused here, before any header line is read.
    PlaylistError ParsePlaylistHeader(PlaylistOptions* options) const;
    // Network part list: lines 13 onwards, two per part (an odd last line is
    // ignored). *parts is cleared and refilled; on failure it is left empty.
    PlaylistError ParsePartList(std::vector<PlaylistPart>* parts) const;
    // Local part list: one path per line after line 1 (or after the token
    // line). Sets full and clears totalDurationMs in *options.
    PlaylistError ParseLocalPartList(PlaylistOptions* options,
                                     std::vector<PlaylistPart>* parts) const;
    // For a network playlist without "FULL" whose line 1 reads 0: the sum of
    // the parts' durations in whole ms (saturating).
    static void DeriveTotalDuration(PlaylistOptions* options,
                                    const std::vector<PlaylistPart>& parts);
    // After ParsePlaylistHeader: the local or the network part list and, for
    // a network playlist, the derived total duration. More than kMaxParts
    // parts fail with TooManyParts at the location line of the first part
    // too many, before any part is read.
    PlaylistError BuildParts(PlaylistOptions* options, std::vector<PlaylistPart>* parts) const;
    // 1-based line of part index's location in a playlist of this kind.
    static size_t PartLocationLine(const PlaylistOptions& options, size_t index);
    // After a successful BuildParts of options and parts: the lines that were
    // read leniently, in line order.
    std::vector<PlaylistNote> LenientReadings(const PlaylistOptions& options,
                                              const std::vector<PlaylistPart>& parts) const;

    size_t LineCount() const { return lines_.size(); }
    const std::string& Line(size_t index) const { return lines_[index]; }  ///< 0-based
    // 1-based number of the line that made the last call fail; 0 when the
    // failure concerns no single line.
    size_t ErrorLine() const { return errorLine_; }
    // errno of a failed open or read of the file; 0 when none.
    int SystemError() const { return systemError_; }

private:
    PlaylistError Fail(PlaylistError error, size_t lineNumber) const;
    // Removes quotes from the location on line lineNumber (1-based) and checks its size.
    PlaylistError TakeLocation(size_t lineNumber, std::string* location) const;

    std::vector<std::string> lines_;
    mutable size_t errorLine_ = 0;
    int systemError_ = 0;
};

// Reads a whole playlist: ReadFile, ParsePlaylistHeader, BuildParts.
// errorLine and systemError (optional) receive ErrorLine and SystemError.
PlaylistError ReadPlaylist(const char16_t* path, PlaylistOptions* options,
                           std::vector<PlaylistPart>* parts, size_t* errorLine = nullptr,
                           int* systemError = nullptr);

// Reads a number the way atoi does: leading blanks, an optional sign, decimal
// digits up to the first other character; no digits read as 0. The value
// saturates at the bounds of int64_t.
int64_t ReadPlaylistNumber(std::string_view text);
