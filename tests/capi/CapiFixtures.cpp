/*
 * Builds the inputs of the C API tests and drains their streams. LoadMedia gathers the parts'
 * paths, bytes and packets, from which the playlist helpers make a local file or a network text;
 * Url turns a playlist path into what is opened, and ReadToEnd collects the result.
 */
#include "tests/capi/CapiFixtures.h"

#include <cmath>

#include "tests/support/Playlists.h"

// Parts of 2 s: the next part is asked for ("NEXT") and opened as soon as
// one is read.
constexpr int kLookAheadSeconds = 5;

const std::vector<std::string> kJoinParts = {"join-part0.mp4", "join-part1.mp4", "join-part2.mp4"};

double Media::Total() const {
    double sum = 0.0;
    for (const MediaPackets& p : packets) sum += p.duration;
    return sum;
}

// The four vectors grow together, so index i means the same part in each.
Media LoadMedia(const std::vector<std::string>& names) {
    Media media;
    for (const std::string& name : names) {
        media.names.push_back(name);
        media.paths.push_back(MediaPath(name));
        media.bytes.push_back(ReadFileBytes(media.paths.back()));
        media.packets.push_back(ReadPackets(media.paths.back()));
    }
    return media;
}

std::string WriteLocal(const TempDir& dir, const std::vector<std::string>& paths,
                       const std::string& name) {
    std::string text = "LOCAL\n";
    for (const std::string& path : paths) text += path + "\n";
    return dir.Write(name, text);
}

// urls[i] is paired with part i of media, so there must not be more URLs than loaded parts.
std::string NetworkPlaylist(const Media& media, const std::vector<std::string>& urls,
                            const std::string& tag) {
    std::vector<PlaylistPartLine> lines;
    for (size_t i = 0; i < urls.size(); ++i)
        lines.push_back({media.bytes[i].size(), media.packets[i].duration, urls[i]});
    return NetworkPlaylistText(lines, tag, kLookAheadSeconds);
}

std::string Url(const std::string& playlistPath) {
    return "plist://" + playlistPath;
}

Outcome ReadToEnd(zelvora_stream* s, size_t chunk) {
    Outcome out;
    std::string buffer(chunk, '\0');
    for (;;) {
        int64_t n = zelvora_read(s, buffer.data(), buffer.size());
        // Zero and negative results both stop the loop and are kept in end, so callers can tell a
        // clean end from an error status; bytes read before an error are kept.
        if (n <= 0) {
            out.end = n;
            return out;
        }
        out.bytes.append(buffer.data(), static_cast<size_t>(n));
    }
}
