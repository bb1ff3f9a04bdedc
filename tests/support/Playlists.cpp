/*
 * Builds the network playlist as one string: the header lines, then two lines per part.
 */
#include "tests/support/Playlists.h"

#include <cmath>

std::string NetworkPlaylistText(const std::vector<PlaylistPartLine>& parts, const std::string& tag,
                                int lookAheadSeconds, bool reconnect) {
    // Rounds to whole milliseconds. The total is rounded once, from the sum: three parts of 0.0004
    // s give 1, though each prints 0.
    auto ms = [](double seconds) { return std::to_string(std::llround(seconds * 1000.0)); };
    double total = 0.0;
    for (const PlaylistPartLine& part : parts) total += part.seconds;
    std::string text = ms(total) + "\nNO\nNextUseDuration\n" + std::to_string(lookAheadSeconds) +
                       "\n" + (reconnect ? "Reconnect" : "No") + "\n64|80\nNULL\n\n\n\n" + tag +
                       "\n\n";
    for (const PlaylistPartLine& part : parts)
        text += std::to_string(part.size) + "|" + ms(part.seconds) + "\n" + part.url + "\n";
    return text;
}
