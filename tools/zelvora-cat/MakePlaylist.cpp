/*
 * Builds the text of a playlist from a list of inputs and proves it readable before handing it
 * over. MakePlaylist sorts the inputs into all URLs or all files and refuses a mixture. Files go
 * to LocalPlaylistText; URLs go to NetworkPlaylist, which measures each one with FFmpeg and puts
 * the header in front of the parts. Either text then passes through ReadBack, and only a text that
 * is accepted with the expected number of parts reaches the caller. Errors become one line on
 * stderr through Fail, whose return value is the status passed up.
 */
#include "MakePlaylist.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "PartList.h"
#include "tools/common/WriteAll.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

namespace {

// A playlist states part sizes in 32 bits.
constexpr uint64_t kMaxPartBytes = std::numeric_limits<uint32_t>::max();
// Longest wait for the server while measuring, microseconds.
constexpr char kNetworkTimeoutUs[] = "30000000";

bool IsHttpUrl(const std::string& text) {
    return strncasecmp(text.c_str(), "http://", 7) == 0 ||
           strncasecmp(text.c_str(), "https://", 8) == 0;
}

// Returns the status so that a caller can report and leave in one statement: 1 for a failure while
// working, 2 for inputs or options that do not fit.
int Fail(const std::string& message, int status = 1) {
    std::fprintf(stderr, "zelvora-cat: %s\n", message.c_str());
    return status;
}

struct Measured {
    uint64_t size = 0;        ///< 0: the server stated none
    int64_t durationMs = -1;  ///< -1: FFmpeg found none
};

// Opens url with FFmpeg as the join will fetch it (the same Cookie, Referer
// and User-Agent), and takes the size the server states and the container's
// duration.
bool MeasureUrl(const std::string& url, const MakePlaylistOptions& o, Measured* m,
                std::string* why) {
    AVDictionary* settings = nullptr;
    // Only http and https, also on redirects, with certificates checked: the
    // cookie goes only where the join would send it.
    av_dict_set(&settings, "protocol_whitelist", "http,https,tls,tcp", 0);
    // FFmpeg does not verify certificates by default, so this has to be asked for.
    av_dict_set(&settings, "tls_verify", "1", 0);
    av_dict_set(&settings, "rw_timeout", kNetworkTimeoutUs, 0);
    if (!o.userAgent.empty()) av_dict_set(&settings, "user_agent", o.userAgent.c_str(), 0);
    if (!o.referer.empty()) av_dict_set(&settings, "referer", o.referer.c_str(), 0);
    // FFmpeg sends this option as raw header lines, hence the closing CR LF. A line break inside
    // the cookie would start another header; NetworkPlaylist rules that out before measuring.
    if (!o.cookie.empty())
        av_dict_set(&settings, "headers", ("Cookie: " + o.cookie + "\r\n").c_str(), 0);
    AVFormatContext* format = nullptr;
    int rc = avformat_open_input(&format, url.c_str(), nullptr, &settings);
    // Opening leaves the options it did not use in the dictionary, so it is freed here for success
    // and failure alike.
    av_dict_free(&settings);
    if (rc >= 0) rc = avformat_find_stream_info(format, nullptr);
    if (rc < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(rc, text, sizeof text);
        *why = text;
        // After a failed open the context is null, which this call accepts; after a failed stream
        // search it closes the input that was opened.
        avformat_close_input(&format);
        return false;
    }
    const int64_t size = format->pb ? avio_size(format->pb) : -1;
    // Both a missing I/O context and a negative answer from avio_size end up as 0, the mark for an
    // unstated size.
    m->size = size > 0 ? static_cast<uint64_t>(size) : 0;
    // FFmpeg counts the container's duration in microseconds: 2500400 becomes 2500.4 and rounds to
    // 2500 ms. Its "no value" mark is negative and so gives -1.
    m->durationMs = format->duration > 0 ? std::llround(format->duration / 1000.0) : -1;
    avformat_close_input(&format);
    return true;
}

bool HoldsLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

// The network form: the header, then per part "size|duration" and its URL.
int NetworkPlaylist(const MakePlaylistOptions& o, const std::vector<std::string>& urls,
                    std::string* text) {
    // The playlist is read by line position, so a break inside a value would shift all the lines
    // after it.
    for (const std::string* value : {&o.cookie, &o.referer, &o.userAgent}) {
        if (HoldsLineBreak(*value)) return Fail("a header value cannot hold a line break", 2);
    }
    std::string parts;
    uint64_t totalMs = 0;
    bool allDurations = true;
    for (size_t k = 0; k < urls.size(); ++k) {
        const std::string& url = urls[k];
        if (HoldsLineBreak(url)) return Fail("a URL cannot hold a line break: " + url, 2);
        Measured m;
        std::string why;
        // The first URL that cannot be measured ends the work; text is assigned only after the
        // loop, so it is still untouched then.
        if (!MeasureUrl(url, o, &m, &why)) return Fail("cannot measure " + url + ": " + why);
        if (m.size > kMaxPartBytes)
            return Fail("a playlist states part sizes below 4 GiB, " + url + " has " +
                        std::to_string(m.size) + " bytes");
        if (m.size == 0)
            std::fprintf(stderr,
                         "zelvora-cat: warning: the server states no size for %s: size 0 "
                         "(unknown) written\n",
                         url.c_str());
        parts += std::to_string(m.size);
        // The duration must also fit in 32 bits; a longer one is treated like a missing one, and
        // the '|' is left out with it.
        if (m.durationMs >= 0 && m.durationMs <= std::numeric_limits<uint32_t>::max()) {
            parts += '|';
            parts += std::to_string(m.durationMs);
            totalMs += static_cast<uint64_t>(m.durationMs);
        } else {
            allDurations = false;
            std::fprintf(stderr,
                         "zelvora-cat: warning: FFmpeg finds no duration for %s: the "
                         "part's duration is left unknown\n",
                         url.c_str());
        }
        parts += "\n" + url + "\n";
    }
    // Line 1 is the sum when every part has a duration; 0 (unknown) lets the
    // reader add up the durations there are.
    *text = std::to_string(allDurations ? totalMs : 0) + "\n";
    *text += "\n";  // 2: parts are not probed at open (their durations are stated)
    *text += "\n";  // 3
    *text += std::to_string(o.lookAheadSeconds) + "\n";
    *text += std::string(o.reconnect ? "Reconnect" : "") + "\n";
    *text += "\n";  // 6: the default download ring
    *text += "\n";  // 7: no cache directory
    *text += o.cookie + "\n" + o.referer + "\n" + o.userAgent + "\n";
    *text += "\n\n";  // 11, 12: no tag, no copy file
    *text += parts;
    return 0;
}

// Reads text back with the library's reader, from a private temporary file.
int ReadBack(const PlaylistChecker& checker, const std::string& text, size_t expectedParts) {
    // Only an absolute TMPDIR is used; an unset, empty or relative one falls back to /tmp.
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/zelvora-make-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    // mkstemp replaces the X characters in place, so it needs a writable buffer that ends with a
    // zero.
    buffer.push_back(0);
    int fd = mkstemp(buffer.data());
    if (fd < 0) return Fail("cannot make a temporary file: " + std::string(std::strerror(errno)));
    const bool written = WriteAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    close(fd);
    PlaylistReading reading;
    if (written) reading = checker.Read(buffer.data());
    // Removed before any of the results are judged, so the returns below leave no file behind.
    unlink(buffer.data());
    if (!written)
        return Fail("cannot write a temporary file: " + std::string(std::strerror(errno)));
    if (!reading.accepted) return Fail("the playlist would be refused: " + reading.reason);
    // An accepted text can still have been split differently from what was meant, so the count is
    // compared with the number of inputs.
    if (reading.parts.size() != expectedParts)
        return Fail("the playlist reads back with " + std::to_string(reading.parts.size()) +
                    " parts instead of " + std::to_string(expectedParts));
    return 0;
}

}  // namespace

int MakePlaylist(const PlaylistChecker& checker, const MakePlaylistOptions& options,
                 const std::vector<std::string>& inputs, std::string* result) {
    size_t urls = 0;
    // Inputs with another scheme, such as ftp, are not counted here and take the local path.
    for (const std::string& input : inputs) urls += IsHttpUrl(input) ? 1 : 0;
    if (urls != 0 && urls != inputs.size())
        return Fail("a playlist is either network (URLs) or local (files): give one kind", 2);
    std::string text;
    if (urls == 0) {
        const bool headerOptions = options.reconnect || options.lookAheadSeconds != 0 ||
                                   !options.cookie.empty() || !options.referer.empty() ||
                                   !options.userAgent.empty();
        if (headerOptions)
            return Fail(
                "a local playlist has no header: --reconnect, --look-ahead, --cookie, "
                "--referer and --user-agent are for URLs",
                2);
        for (const std::string& input : inputs) {
            struct stat st {};
            // Anything with "://" skips the file test, so that LocalPlaylistText can refuse it
            // with a message about URLs instead of "cannot find".
            if (input.find("://") == std::string::npos && stat(input.c_str(), &st) != 0)
                return Fail("cannot find " + input + ": " + std::strerror(errno));
        }
        std::string why;
        if (!LocalPlaylistText(inputs, &text, &why)) return Fail(why);
    } else {
        // The log level is global to FFmpeg and is not restored afterwards.
        if (!options.verbose) av_log_set_level(AV_LOG_QUIET);
        if (int rc = NetworkPlaylist(options, inputs, &text)) return rc;
    }
    // result is assigned only after this succeeds, so the caller's string keeps its old content on
    // every failure.
    if (int rc = ReadBack(checker, text, inputs.size())) return rc;
    *result = std::move(text);
    return 0;
}
