// The HLS playlist reader over any text: a playlist is read or refused with
// a reason and a line of the text, and what is read keeps the promises the
// segment sources rely on. Byte 0 chooses the base (a URL, or a local
// playlist's path) and the variant cap.
#include <cmath>
#include <string>
#include <string_view>

#include "Zelvora/Core/HlsPlaylist.h"
#include "Zelvora/Core/UriReference.h"
#include "tests/fuzz/FuzzTargets.h"

namespace {

void CheckAddress(const std::string& uri, bool local) {
    FUZZ_CHECK(!uri.empty() && uri.size() <= HlsPlaylistReader::kMaxUriBytes);
    const std::string scheme = UriScheme(uri);
    // Nothing but http and https reaches the network; a fetched playlist never names a file.
    if (!local) FUZZ_CHECK(scheme == "http" || scheme == "https");
    if (local) FUZZ_CHECK(scheme.empty() || scheme == "http" || scheme == "https");
}

void CheckKey(const HlsKey& key, bool local) {
    if (key.method == HlsKeyMethod::None) return;
    FUZZ_CHECK(key.method == HlsKeyMethod::Aes128);
    CheckAddress(key.uri, local);
}

size_t LineCount(std::string_view text) {
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    return lines;
}

}  // namespace

int FuzzHlsPlaylist(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t choice = data[0];
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool local = (choice & 1) != 0;
    const HlsBase base{local ? "/media/show/list.m3u8" : "https://cdn.example/a/b/list.m3u8?sig=z",
                       local};
    const uint32_t maxHeight = (choice >> 1) * 20u;

    HlsPlaylistReader reader;
    HlsPlaylist playlist;
    const HlsError error = reader.Read(text, base, &playlist);
    FUZZ_CHECK(reader.ErrorLine() <= LineCount(text));
    if (error != HlsError::None) {
        FUZZ_CHECK(HlsErrorText(error)[0] != '\0');
        return 0;
    }
    if (playlist.master) {
        FUZZ_CHECK(playlist.segments.empty() && !playlist.variants.empty());
        FUZZ_CHECK(playlist.variants.size() <= HlsPlaylistReader::kMaxVariants);
        for (const HlsVariant& variant : playlist.variants) CheckAddress(variant.uri, local);
        HlsVariantChoice chosen = ChooseHlsVariant(playlist.variants, maxHeight);
        if (chosen.index < 0) {
            FUZZ_CHECK(chosen.error == HlsError::AudioRendition ||
                       chosen.error == HlsError::NoVariant);
            return 0;
        }
        FUZZ_CHECK(static_cast<size_t>(chosen.index) < playlist.variants.size());
        const HlsVariant& variant = playlist.variants[static_cast<size_t>(chosen.index)];
        FUZZ_CHECK(!variant.audioInRendition && !variant.videoless);
        // Under a cap, a variant that fits is chosen when one does.
        bool oneFits = false;
        for (const HlsVariant& other : playlist.variants) {
            oneFits = oneFits || (!other.audioInRendition && !other.videoless && other.height > 0 &&
                                  other.height <= maxHeight);
        }
        if (maxHeight > 0 && oneFits) FUZZ_CHECK(variant.height > 0 && variant.height <= maxHeight);
        return 0;
    }
    FUZZ_CHECK(!playlist.segments.empty() &&
               playlist.segments.size() <= HlsPlaylistReader::kMaxParts);
    for (size_t i = 0; i < playlist.segments.size(); ++i) {
        const HlsSegment& segment = playlist.segments[i];
        CheckAddress(segment.uri, local);
        FUZZ_CHECK(segment.mediaSequence == playlist.firstSequence + i);
        FUZZ_CHECK(std::isfinite(segment.duration) && segment.duration >= 0 &&
                   segment.duration <= HlsPlaylistReader::kMaxSegmentSeconds);
        if (!segment.range.Whole()) {
            FUZZ_CHECK(segment.range.length > 0 && segment.range.offset >= 0);
            FUZZ_CHECK(segment.range.offset <= INT64_MAX - segment.range.length);
        }
        CheckKey(segment.key, local);
        if (segment.init.Present()) {
            CheckAddress(segment.init.uri, local);
            CheckKey(segment.init.key, local);
            // An encrypted section never takes its IV from a number.
            if (segment.init.key.method == HlsKeyMethod::Aes128)
                FUZZ_CHECK(segment.init.key.explicitIv);
        }
    }
    // The same text reads the same way.
    HlsPlaylist again;
    FUZZ_CHECK(reader.Read(text, base, &again) == HlsError::None);
    FUZZ_CHECK(again.segments.size() == playlist.segments.size());
    return 0;
}
