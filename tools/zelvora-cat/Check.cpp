/*
 * Reads a playlist through the given checker and reports how it was understood, without opening it
 * as a stream. RunCheck first asks for the reading; a refused one ends there with the reason on
 * stderr, while an accepted one is printed header first and then part by part. Warnings found
 * along the way join the reader's own notes in one list, which is sorted by line and printed last.
 * Text taken from the playlist passes through Printable before it is printed, and cookies and
 * access tokens are reported only as being set.
 */
#include "Check.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <string_view>

namespace {

// Control bytes would act on the terminal: shown as \xNN.
std::string Printable(std::string_view text) {
    // Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable. A line feed becomes the
    // four characters \x0a; with the closing zero that needs five of the eight bytes in the
    // buffer.
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Dividing by 1000.0 keeps the fraction: 90500 gives "90.500 s".
std::string Seconds(uint32_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", ms / 1000.0);
    return text;
}

// The quotes make leading and trailing spaces visible and set a real value apart from the unquoted
// fallback text.
std::string OrNone(const std::string& value, const char* none) {
    if (value.empty()) return none;
    std::string quoted = "\"";
    quoted += Printable(value);
    quoted += '"';
    return quoted;
}

// Accepts any scheme, and the separator may stand anywhere in the text, not only near its start.
bool IsUrl(const std::string& location) {
    return location.find("://") != std::string::npos;
}

// A local path as the library opens it: '\' is a separator, and a relative
// path is taken from the current folder.
std::string LocalPath(const std::string& location) {
    std::string path = location;
    for (char& c : path) {
        // Separators are converted before the absolute test, so "\a\b" counts as the absolute path
        // "/a/b". In the folder /home/u, "clips\a.mkv" becomes "/home/u/clips/a.mkv".
        if (c == '\\') c = '/';
    }
    if (!path.empty() && path.front() == '/') return path;
    char cwd[PATH_MAX];
    // When the current folder cannot be found the path stays relative, and stat then resolves it
    // against that folder itself.
    if (!getcwd(cwd, sizeof cwd)) return path;
    std::string folder = cwd;
    // In the root folder getcwd already ends with '/', so a second one is not added.
    if (folder.back() != '/') folder += '/';
    return folder + path;
}

// The value is printed as given, so callers must escape playlist text first, as OrNone does.
void Row(FILE* out, uint32_t line, const char* name, const std::string& value) {
    std::fprintf(out, "  line %-4u %-18s %s\n", line, name, value.c_str());
}

// The row numbers are the fixed line positions of the network header, the same order in which
// NetworkPlaylist writes them. A change to one needs the same change in the other.
void PrintNetworkHeader(FILE* out, const PlaylistReading& r) {
    const zelvora_playlist_header& h = r.header;
    Row(out, 1, "total duration",
        h.total_duration_ms
            ? std::to_string(h.total_duration_ms) + " ms (" + Seconds(h.total_duration_ms) + ")"
            : "unknown");
    Row(out, 2, "probe every part", h.full ? "yes (\"FULL\")" : "no");
    Row(out, 3, "NextUseDuration",
        h.next_use_duration ? "yes: accepted, has no effect (seams are measured)" : "no");
    Row(out, 4, "look-ahead", std::to_string(h.look_ahead_seconds) + " s");
    Row(out, 5, "resume transfers", h.reconnect ? "yes (\"Reconnect\")" : "no");
    Row(out, 6, "download ring",
        std::to_string(h.block_kib) + " KiB x " + std::to_string(h.block_count) + " blocks");
    Row(out, 7, "cache directory", OrNone(r.cacheDirectory, "none"));
    // The cookie is often a session's secret: its presence is what matters here.
    Row(out, 8, "cookie",
        r.cookie.empty() ? "none"
                         : "set (" + std::to_string(r.cookie.size()) + " bytes, not shown)");
    Row(out, 9, "referer", OrNone(r.referer, "none"));
    Row(out, 10, "user agent", OrNone(r.userAgent, "the default"));
    Row(out, 11, "tag", OrNone(r.tag, "none (no part-location questions)"));
    Row(out, 12, "copy file", OrNone(r.copyPath, "none"));
}

}  // namespace

int RunCheck(const PlaylistChecker& checker, const std::string& path, FILE* out) {
    PlaylistReading r = checker.Read(path);
    // Nothing has gone to out at this point, so a refused playlist leaves the report empty.
    if (!r.accepted) {
        std::fprintf(stderr, "zelvora-cat: %s: %s\n", Printable(path).c_str(),
                     Printable(r.reason).c_str());
        return 1;
    }
    const zelvora_playlist_header& h = r.header;
    const char* form = h.form == ZELVORA_PLAYLIST_NETWORK ? "a network playlist"
                       : h.form == ZELVORA_PLAYLIST_LOCAL ? "a local playlist"
                                                          : "a local playlist with an access token";
    std::fprintf(out, "%s: %s of %zu part%s\n", Printable(path).c_str(), form, r.parts.size(),
                 r.parts.size() == 1 ? "" : "s");
    if (h.form == ZELVORA_PLAYLIST_NETWORK) {
        PrintNetworkHeader(out, r);
    } else {
        // The padding matches the columns made by Row.
        std::fprintf(
            out, "  line 1    %-18s %s\n", "form",
            h.form == ZELVORA_PLAYLIST_LOCAL ? "\"LOCAL\"" : "\"LOCAL_WITH_ACCESS_TOKEN\"");
        if (h.form == ZELVORA_PLAYLIST_LOCAL_WITH_ACCESS_TOKEN)
            std::fprintf(out, "  line 2    %-18s %s\n", "access token", "set (not shown)");
        std::fprintf(out, "  %-28s %s\n", "total duration", "the sum of the parts' (read at open)");
    }
    // A copy, so that the warnings found below can be added without touching the reading.
    std::vector<PlaylistReading::Note> warnings = r.notes;
    for (size_t k = 0; k < r.parts.size(); ++k) {
        const PlaylistReading::Part& p = r.parts[k];
        std::string what;
        if (h.form == ZELVORA_PLAYLIST_NETWORK) {
            // Zero stands for unknown in both fields. A part of 1000 bytes and 2500 ms shows as
            // "1000 bytes, 2.500 s".
            what = (p.size ? std::to_string(p.size) + " bytes" : "size unknown") + ", " +
                   (p.durationMs ? Seconds(p.durationMs) : "duration unknown") + "  ";
        }
        std::string shown = Printable(p.location);
        if (h.form == ZELVORA_PLAYLIST_NETWORK) {
            if (!IsUrl(p.location))
                warnings.push_back({p.line, "part " + std::to_string(k + 1) +
                                                ": not a URL: a network playlist fetches its parts "
                                                "over HTTP"});
        } else if (!IsUrl(p.location)) {
            const std::string resolved = LocalPath(p.location);
            // Tests the location as written, so both separators have to be checked here; LocalPath
            // has converted them only in its own copy.
            if (p.location.front() != '/' && p.location.front() != '\\') {
                shown += " (from the current folder: " + Printable(resolved) + ")";
            }
            struct stat st {};
            // Without a token the part must be found by its path; with one
            // it may also be found below the token's folder at open.
            if (h.form == ZELVORA_PLAYLIST_LOCAL && stat(resolved.c_str(), &st) != 0)
                warnings.push_back({p.line, "part " + std::to_string(k + 1) +
                                                ": the file does not exist: " + resolved});
        } else {
            warnings.push_back(
                {p.line, "part " + std::to_string(k + 1) +
                             ": a URL in a local playlist is opened as a file path"});
        }
        std::fprintf(out, "  part %-4zu line %-6u %s%s\n", k + 1, p.line, what.c_str(),
                     shown.c_str());
    }
    // Stability matters when several warnings share a line: the reader's notes were in the list
    // first and stay ahead of those added here.
    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const auto& a, const auto& b) { return a.line < b.line; });
    for (const PlaylistReading::Note& n : warnings)
        std::fprintf(out, "warning: line %u: %s\n", n.line, Printable(n.text).c_str());
    std::fprintf(out, "%s: accepted, %zu warning%s\n", Printable(path).c_str(), warnings.size(),
                 warnings.size() == 1 ? "" : "s");
    // Warnings do not change the status; only a refused reading returns 1.
    return 0;
}
