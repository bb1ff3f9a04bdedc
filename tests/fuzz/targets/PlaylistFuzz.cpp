// The playlist reader over any text: a playlist is read or refused with a
// reason, and what is read fits the records it is later copied into. Each
// part location then goes through the HTTP layer's URL split, which must
// give a request target that cannot name another server.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Zelvora/Core/PlaylistReader.h"
#include "platform/http/HttpUrl.h"
#include "tests/fuzz/FuzzTargets.h"

namespace {

template <size_t N>
bool Terminated(const char (&field)[N]) {
    return strnlen(field, N) < N;
}

// The number reader is atoi's rule with saturation, which is what strtoll
// does in base 10.
void CheckNumber(const std::string& text) {
    errno = 0;
    long long expected = std::strtoll(text.c_str(), nullptr, 10);
    FUZZ_CHECK(ReadPlaylistNumber(text) == expected);
}

void CheckUrl(const std::string& location) {
    HttpUrlParts url;
    if (!CrackHttpUrl(location, &url)) return;
    FUZZ_CHECK(!url.host.empty() && url.port != 0);
    FUZZ_CHECK(url.host.find_first_of("/?#@") == std::string::npos);
    FUZZ_CHECK(url.pathAndQuery.empty() || url.pathAndQuery[0] == '/' || url.pathAndQuery[0] == '?');
    FUZZ_CHECK(url.pathAndQuery.find('#') == std::string::npos);
}

}  // namespace

int FuzzPlaylist(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckNumber(std::string(text.substr(0, text.find('\0'))));

    PlaylistReader reader;
    PlaylistError error = reader.ReadText(text);
    if (error != PlaylistError::None) {
        FUZZ_CHECK(error == PlaylistError::TooFewLines);
        return 0;
    }
    for (size_t i = 0; i < reader.LineCount() && i < 16; ++i) {
        const std::string& line = reader.Line(i);
        FUZZ_CHECK(line.find('\n') == std::string::npos && line.find('\0') == std::string::npos);
        CheckNumber(line);
    }

    PlaylistOptions options;
    std::vector<PlaylistPart> parts;
    error = reader.ParsePlaylistHeader(&options);
    if (error == PlaylistError::None) error = reader.BuildParts(&options, &parts);
    FUZZ_CHECK(error == PlaylistError::None || PlaylistErrorText(error)[0] != '\0');
    FUZZ_CHECK(Terminated(options.cacheDirectory) && Terminated(options.cookie) &&
               Terminated(options.referer) && Terminated(options.userAgent));
    if (error != PlaylistError::None) {
        FUZZ_CHECK(parts.empty());
        FUZZ_CHECK(reader.ErrorLine() <= reader.LineCount());
        return 0;
    }
    FUZZ_CHECK(!parts.empty());
    const size_t lines = reader.LineCount();
    if (options.local) {
        FUZZ_CHECK(options.full == 1 && options.totalDurationMs == 0);
        FUZZ_CHECK(parts.size() == lines - (options.localWithAccessToken ? 2 : 1));
    } else {
        FUZZ_CHECK(parts.size() == (lines - PlaylistReader::kNetworkHeaderLines) / 2);
        // What a well-placed playlist has where the reader insists on it.
        auto digitFirst = [](const std::string& line) {
            return !line.empty() && line[0] >= '0' && line[0] <= '9';
        };
        FUZZ_CHECK(digitFirst(reader.Line(0)));
        for (size_t k = 0; k < parts.size(); ++k)
            FUZZ_CHECK(digitFirst(reader.Line(PlaylistReader::kNetworkHeaderLines + 2 * k)));
        FUZZ_CHECK(options.copyPath.empty() || options.copyPath[0] == '/' ||
                   options.copyPath[0] == '\\');
        FUZZ_CHECK(uint64_t{options.EffectiveHttpBlockKiB()} * options.EffectiveHttpBlockCount() <=
                   PlaylistReader::kMaxRingKiB);
    }
    // The lenient readings name lines of the file.
    for (const PlaylistNote& note : reader.LenientReadings(options, parts))
        FUZZ_CHECK(note.line >= 1 && note.line <= lines && !note.text.empty());
    for (const PlaylistPart& part : parts) {
        FUZZ_CHECK(!part.location.empty());
        FUZZ_CHECK(part.location.size() <= PlaylistReader::kMaxLocationBytes);
        FUZZ_CHECK(part.accessToken.size() <= PlaylistReader::kMaxAccessTokenBytes);
        FUZZ_CHECK(part.duration >= 0.0);
        CheckUrl(part.location);
    }
    return 0;
}
