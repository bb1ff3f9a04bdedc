#include "Zelvora/Core/HlsPlaylistLoader.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string_view>

#include "Zelvora/source/ResourceFetch.h"

namespace {

// Fetches and reads one playlist into *out.
bool ReadOne(const std::string& location, bool localAllowed, const HttpSourceSettings& http,
             HlsLoaded* out, HlsPlaylist* playlist, HlsBase* base) {
    FetchedResource fetched =
        FetchResource(location, HlsByteRange{}, HlsPlaylistReader::kMaxBytes, http, localAllowed);
    if (!fetched.ok) {
        out->failedLocation = location;
        if (fetched.failure.kind == PartFailure::TooLarge) {
            out->error = HlsError::TooLarge;
        } else {
            out->fetched = false;
            out->fetchFailure = fetched.failure;
        }
        return false;
    }
    base->local = !IsHttpLocation(location);
    // Relative addresses resolve against where the answer came from.
    base->location = base->local ? location : fetched.finalUrl;
    HlsPlaylistReader reader;
    std::string_view text(reinterpret_cast<const char*>(fetched.bytes.data()),
                          fetched.bytes.size());
    out->error = reader.Read(text, *base, playlist);
    if (out->error != HlsError::None) {
        out->errorLine = reader.ErrorLine();
        out->failedLocation = location;
        return false;
    }
    return true;
}

}  // namespace

HlsLoaded LoadHlsPlaylist(const std::string& location, const HlsLoadSettings& settings) {
    HlsLoaded out;
    out.local = !IsHttpLocation(location);
    HlsPlaylist first;
    HlsBase firstBase;
    if (!ReadOne(location, out.local, settings.http, &out, &first, &firstBase)) return out;
    if (!first.master) {
        out.media = std::move(first);
        out.mediaBase = std::move(firstBase);
        out.mediaLocation = location;
        return out;
    }
    HlsVariantChoice choice = ChooseHlsVariant(first.variants, settings.maxHeight);
    if (choice.index < 0) {
        out.error = choice.error;
        out.failedLocation = location;
        return out;
    }
    out.variantChoice = choice.description;
    const std::string variant = first.variants[static_cast<size_t>(choice.index)].uri;
    // Only a local master may name local variants.
    if (!ReadOne(variant, out.local, settings.http, &out, &out.media, &out.mediaBase)) return out;
    if (out.media.master) {
        out.error = HlsError::NestedMaster;
        out.failedLocation = variant;
        return out;
    }
    out.mediaLocation = variant;
    out.local = out.local && out.mediaBase.local;
    return out;
}

bool MakeHlsRecords(const HlsPlaylist& media, HlsStreamRecords* records) {
    *records = HlsStreamRecords{};
    PlaylistOptions& options = records->options;
    options.reconnect = 1;
    uint64_t totalMs = 0;
    double longest = 0.0;
    try {
        records->parts.resize(media.segments.size());
        for (size_t i = 0; i < media.segments.size(); ++i) {
            const HlsSegment& segment = media.segments[i];
            records->parts[i].location = segment.uri;
            records->parts[i].duration = segment.duration;
            // Rounded, not cut: 3.96 s is a hair under 3960 ms as a double.
            totalMs += static_cast<uint64_t>(std::llround(segment.duration * 1000.0));
            longest = std::max(longest, segment.duration);
        }
        records->segments = std::make_shared<const HlsSegmentList>(media.segments);
    } catch (const std::bad_alloc&) {
        *records = HlsStreamRecords{};
        return false;
    }
    options.totalDurationMs = static_cast<uint32_t>(std::min<uint64_t>(totalMs, UINT32_MAX));
    const double ahead =
        media.targetDuration > 0 ? static_cast<double>(media.targetDuration) : std::ceil(longest);
    options.lookAheadSeconds = static_cast<int32_t>(std::clamp(ahead, 1.0, 86400.0));
    return true;
}

HlsRefresher::HlsRefresher(const HlsLoaded& loaded, HttpSourceSettings http, LocationQuestion ask)
    : location_(loaded.mediaLocation),
      local_(loaded.mediaBase.local),
      http_(std::move(http)),
      ask_(std::move(ask)),
      newest_(loaded.media) {}

const HlsSegment* HlsRefresher::FindSegment(const HlsPlaylist& playlist, uint64_t sequence) {
    if (playlist.segments.empty() || sequence < playlist.firstSequence) return nullptr;
    uint64_t index = sequence - playlist.firstSequence;
    if (index >= playlist.segments.size()) return nullptr;
    return &playlist.segments[static_cast<size_t>(index)];
}

HlsRefresh HlsRefresher::Refresh(uint64_t sequence, const std::string& staleUri) {
    std::lock_guard lock(mutex_);
    HlsRefresh answer;
    if (const HlsSegment* known = FindSegment(newest_, sequence);
        known && fetches_ > 0 && staleUri != known->uri && staleUri != known->key.uri &&
        staleUri != known->init.uri && staleUri != known->init.key.uri) {
        // Fetched since that address was handed out: it names the segment anew.
        answer.outcome = HlsRefresh::Outcome::Fresh;
        answer.segment = *known;
        return answer;
    }
    std::string location = location_;
    if (ask_) ask_(&location);
    ++fetches_;
    FetchedResource fetched =
        FetchResource(location, HlsByteRange{}, HlsPlaylistReader::kMaxBytes, http_, local_);
    if (!fetched.ok) {
        answer.outcome = fetched.failure.kind == PartFailure::Cancelled
                             ? HlsRefresh::Outcome::Cancelled
                             : HlsRefresh::Outcome::Failed;
        answer.failure = fetched.failure;
        return answer;
    }
    HlsBase base{local_ ? location : fetched.finalUrl, local_};
    HlsPlaylist playlist;
    HlsPlaylistReader reader;
    std::string_view text(reinterpret_cast<const char*>(fetched.bytes.data()),
                          fetched.bytes.size());
    if (reader.Read(text, base, &playlist) != HlsError::None || playlist.master) {
        answer.outcome = HlsRefresh::Outcome::Failed;
        answer.failure = {.kind = PartFailure::RefreshFailed};
        return answer;
    }
    // A host's answer names the playlist from now on.
    location_ = location;
    newest_ = std::move(playlist);
    const HlsSegment* fresh = FindSegment(newest_, sequence);
    if (!fresh) {
        answer.outcome = HlsRefresh::Outcome::Missing;
        return answer;
    }
    answer.outcome = HlsRefresh::Outcome::Fresh;
    answer.segment = *fresh;
    return answer;
}

HlsRefreshHook HlsRefresher::Hook() {
    return [this](uint64_t sequence, const std::string& staleUri) {
        return Refresh(sequence, staleUri);
    };
}

uint32_t HlsRefresher::Fetches() const {
    std::lock_guard lock(mutex_);
    return fetches_;
}
