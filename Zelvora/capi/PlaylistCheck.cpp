// zelvora_playlist_check: the playlist reader an open uses, offered to hosts
// as one C function, so that a check and an open can never read a file
// differently.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Zelvora/Core/LossReasons.h"
#include "Zelvora/Core/PlaylistReader.h"
#include "platform/text/Utf.h"
#include "zelvora/playlist.h"

namespace {

// Copies text into reason (reason_size bytes with the NUL), cut before a
// UTF-8 sequence that does not fit whole.
void CopyReason(const std::string& text, char* reason, size_t reasonSize) {
    if (!reason || reasonSize == 0) return;
    size_t n = std::min(text.size(), reasonSize - 1);
    if (n < text.size()) {
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(reason, text.data(), n);
    reason[n] = 0;
}

int32_t FormOf(const PlaylistOptions& options) {
    if (!options.local) return ZELVORA_PLAYLIST_NETWORK;
    return options.localWithAccessToken ? ZELVORA_PLAYLIST_LOCAL_WITH_ACCESS_TOKEN
                                        : ZELVORA_PLAYLIST_LOCAL;
}

// Reads the playlist; on success fills the records, else the refusal.
int Check(const char* path, const zelvora_playlist_visitor& visitor, uint32_t* line, char* reason,
          size_t reasonSize) {
    PlaylistReader reader;
    PlaylistOptions options;
    std::vector<PlaylistPart> parts;
    const std::u16string widePath = ToUtf16(path);
    PlaylistError error = reader.ReadFile(widePath.c_str());
    if (error == PlaylistError::None) error = reader.ParsePlaylistHeader(&options);
    if (error == PlaylistError::None) error = reader.BuildParts(&options, &parts);
    if (error != PlaylistError::None) {
        if (line) *line = static_cast<uint32_t>(reader.ErrorLine());
        CopyReason(PlaylistCause(error, reader.ErrorLine(), reader.SystemError()).reason, reason,
                   reasonSize);
        return ZELVORA_PLAYLIST_REFUSED;
    }
    // Everything that allocates happens before the visitor hears anything.
    const std::vector<PlaylistNote> notes = reader.LenientReadings(options, parts);
    if (line) *line = 0;
    CopyReason("", reason, reasonSize);

    if (visitor.header) {
        const bool noCache = strcasecmp(options.cacheDirectory, "NULL") == 0;
        zelvora_playlist_header header{};
        header.struct_size = sizeof header;
        header.form = FormOf(options);
        header.part_count = static_cast<uint32_t>(parts.size());
        header.total_duration_ms = options.totalDurationMs;
        header.full = options.full;
        header.next_use_duration = options.nextUseDuration;
        header.look_ahead_seconds = options.lookAheadSeconds;
        header.reconnect = options.reconnect;
        header.block_kib = options.EffectiveHttpBlockKiB();
        header.block_count = options.EffectiveHttpBlockCount();
        header.cache_directory = noCache ? "" : options.cacheDirectory;
        header.cookie = options.cookie;
        header.referer = options.referer;
        header.user_agent = options.userAgent;
        header.tag = options.tag.c_str();
        header.copy_path = options.copyPath.c_str();
        visitor.header(visitor.user, &header);
    }
    for (size_t k = 0; visitor.part && k < parts.size(); ++k) {
        zelvora_playlist_part part{};
        part.struct_size = sizeof part;
        part.index = static_cast<uint32_t>(k);
        part.line = static_cast<uint32_t>(PlaylistReader::PartLocationLine(options, k));
        part.size = parts[k].size;
        part.duration_ms = static_cast<uint32_t>(parts[k].duration * 1000.0 + 0.5);
        part.location = parts[k].location.c_str();
        visitor.part(visitor.user, &part);
    }
    if (visitor.note) {
        for (const PlaylistNote& note : notes)
            visitor.note(visitor.user, static_cast<uint32_t>(note.line), note.text.c_str());
    }
    return ZELVORA_PLAYLIST_ACCEPTED;
}

}  // namespace

extern "C" int zelvora_playlist_check(const char* path, const zelvora_playlist_visitor* visitor,
                                      uint32_t* line, char* reason, size_t reason_size) {
    if (!path || !visitor || visitor->struct_size == 0) return ZELVORA_PLAYLIST_INVALID;
    // Callbacks of a shorter visitor (an older header) are read only where
    // they exist.
    zelvora_playlist_visitor known{};
    std::memcpy(&known, visitor, std::min(visitor->struct_size, sizeof known));
    try {
        return Check(path, known, line, reason, reason_size);
    } catch (const std::bad_alloc&) {
        // Nothing may leave a C function as an exception.
        if (line) *line = 0;
        CopyReason("out of memory", reason, reason_size);
        return ZELVORA_PLAYLIST_REFUSED;
    }
}
