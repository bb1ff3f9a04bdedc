/*
 * Reads the text of an HLS playlist, master or media, into variants or segments with resolved
 * URIs, and picks the variant to play. Read goes through the text line by line: tags set state
 * that the next URI line turns into a segment or a variant, while keys and initialisation sections
 * stay in force until another tag replaces them. The helpers above it parse single tag values, and
 * Resolve turns each reference into a full location. ChooseHlsVariant works on the variants of a
 * finished master playlist and relies on the videoless and audioInRendition marks Read sets.
 */
#include "Zelvora/Core/HlsPlaylist.h"

#include <algorithm>
#include <map>
#include <new>
#include <optional>

#include "Zelvora/Core/HlsAttributes.h"
#include "Zelvora/Core/UriReference.h"

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kHeader = "#EXTM3U";

// The tag name and the text after its ':' ("" when it has none).
struct Tag {
    // Both are views into the playlist text and own nothing.
    std::string_view name;
    std::string_view value;
};

Tag SplitTag(std::string_view line) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {line, {}};
    return {line.substr(0, colon), line.substr(colon + 1)};
}

// "<n>[@<o>]" of #EXT-X-BYTERANGE and of EXT-X-MAP's BYTERANGE.
bool ParseByteRange(std::string_view text, uint64_t* length, std::optional<uint64_t>* offset) {
    // "1000@500" gives length 1000 and offset 500; "1000" alone leaves the offset empty, for the
    // caller to decide where the range starts. "1000@" is refused, because the empty text after
    // '@' is no integer.
    size_t at = text.find('@');
    std::optional<uint64_t> n = ParseHlsInteger(text.substr(0, at));
    // Bounded by INT64_MAX because the callers store ranges as signed 64-bit values.
    if (!n || *n == 0 || *n > static_cast<uint64_t>(INT64_MAX)) return false;
    *length = *n;
    offset->reset();
    if (at != std::string_view::npos) {
        std::optional<uint64_t> o = ParseHlsInteger(text.substr(at + 1));
        // Written as a subtraction so that the check itself cannot overflow; it keeps the end of
        // the range, offset plus length, within INT64_MAX.
        if (!o || *o > static_cast<uint64_t>(INT64_MAX) - *n) return false;
        *offset = *o;
    }
    return true;
}

// Compares only the start, because a codec string goes on with its profile: "avc1.64001f" matches
// "avc1". The comparison is case-sensitive, and a codec that is not in the list counts as not
// being video, which can take a variant out of the choice.
bool IsVideoCodec(std::string_view codec) {
    constexpr std::string_view kVideo[] = {"avc1", "avc3", "hvc1", "hev1", "vp09",
                                           "av01", "dvh1", "dvhe", "mp4v"};
    for (std::string_view prefix : kVideo) {
        if (codec.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

// CODECS names codecs and none of them is video.
bool NamesNoVideo(std::string_view codecs) {
    // Without CODECS nothing is known, so the variant is not taken for videoless.
    if (codecs.empty()) return false;
    size_t start = 0;
    // "mp4a.40.2" alone returns true; "mp4a.40.2, avc1.4d401f" returns false at its second entry,
    // once the space is dropped. With <= a trailing comma yields one last empty entry, which
    // matches no prefix, and the loop then ends at the break.
    while (start <= codecs.size()) {
        size_t comma = codecs.find(',', start);
        std::string_view codec = codecs.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        while (!codec.empty() && codec.front() == ' ') codec.remove_prefix(1);
        if (IsVideoCodec(codec)) return false;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return true;
}

// What #EXT-X-KEY says for the segments after it; the error it makes, if any.
HlsError ReadKey(const HlsAttributes& attributes, HlsKey* key, std::string_view* uri) {
    // *key and *uri are written only on success, and *uri stays as it was for METHOD=NONE. The URI
    // is handed back unresolved, since the base is known only to the caller.
    std::optional<std::string_view> method = attributes.Enumerated("METHOD");
    if (!method) return HlsError::BadAttributes;
    std::optional<std::string_view> format = attributes.Quoted("KEYFORMAT");
    // Tested before the method, so a foreign KEYFORMAT is refused even with METHOD=NONE. An absent
    // KEYFORMAT counts as "identity".
    if (format && *format != "identity") return HlsError::KeyFormat;
    if (*method == "NONE") {
        *key = HlsKey{};
        return HlsError::None;
    }
    // A prefix test, so that longer names such as SAMPLE-AES-CTR get this error too and not the
    // general one for unknown methods.
    if (method->substr(0, 10) == "SAMPLE-AES") return HlsError::SampleAes;
    if (*method != "AES-128") return HlsError::KeyMethod;
    std::optional<std::string_view> address = attributes.Quoted("URI");
    if (!address || address->empty()) return HlsError::KeyWithoutUri;
    HlsKey next;
    next.method = HlsKeyMethod::Aes128;
    if (attributes.Has("IV")) {
        uint8_t iv[16];
        // An IV that is present but malformed is an error; treating it as absent would leave
        // explicitIv false and decrypt with the wrong IV.
        if (!attributes.Hex16("IV", iv)) return HlsError::BadAttributes;
        next.explicitIv = true;
        std::copy(std::begin(iv), std::end(iv), next.iv.begin());
    }
    *uri = *address;
    *key = next;
    return HlsError::None;
}

}  // namespace

// Returns string literals, which the caller must not free. The limits in these texts are written
// out by hand and not taken from the constants Read checks, so a changed limit needs its text
// changed as well.
const char* HlsErrorText(HlsError error) {
    switch (error) {
        case HlsError::None:
            return "";
        case HlsError::NotHls:
            return "not an HLS playlist: the first line is not #EXTM3U";
        case HlsError::TooLarge:
            return "the HLS playlist is larger than 32 MiB";
        case HlsError::LineTooLong:
            return "a line is longer than 65536 bytes";
        case HlsError::Live:
            return "a live playlist (no #EXT-X-ENDLIST): only complete video-on-demand playlists "
                   "can be joined";
        case HlsError::SampleAes:
            return "the segments are encrypted with SAMPLE-AES, which cannot be read";
        case HlsError::KeyMethod:
            return "the segments are encrypted with a method other than AES-128";
        case HlsError::KeyFormat:
            return "the key is of a format other than \"identity\"";
        case HlsError::KeyWithoutUri:
            return "an AES-128 key tag names no key URI";
        case HlsError::InitWithoutIv:
            return "an encrypted initialisation section has no IV";
        case HlsError::BadAttributes:
            return "a tag's attribute list is malformed or lacks a required attribute";
        case HlsError::BadValue:
            return "a tag's value is malformed";
        case HlsError::ByteRangeNoPrevious:
            return "a byte range without an offset does not follow a range of the same resource";
        case HlsError::SegmentWithoutInfo:
            return "a segment has no #EXTINF";
        case HlsError::TagWithoutUri:
            return "a tag is not followed by its URI";
        case HlsError::SequenceAfterSegment:
            return "#EXT-X-MEDIA-SEQUENCE comes after the first segment";
        case HlsError::TooManySegments:
            return "more than 100000 segments";
        case HlsError::NoSegments:
            return "the playlist lists no segment";
        case HlsError::UriTooLong:
            return "a URI is 2048 bytes or longer once resolved";
        case HlsError::UriScheme:
            return "a URI is neither http nor https";
        case HlsError::MixedTags:
            return "the playlist mixes master and media playlist tags";
        case HlsError::IFramesOnly:
            return "an I-frame-only playlist";
        case HlsError::TooManyVariants:
            return "more than 1000 variant streams or renditions";
        case HlsError::NoVariant:
            return "the master playlist has no variant stream that holds video";
        case HlsError::AudioRendition:
            return "the variant's audio is only in a separate rendition, which cannot be joined";
        case HlsError::NestedMaster:
            return "the variant's playlist is a master playlist again";
    }
    // Reached only by a value that is none of the enumerators above.
    return "unknown HLS playlist error";
}

// The header must be the whole first line: "#EXTM3U8" or "#EXTM3U" with a space after it is
// refused. A UTF-8 byte order mark before it is allowed.
bool HlsPlaylistReader::LooksLikeHls(std::string_view text) {
    if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
    if (text.substr(0, kHeader.size()) != kHeader) return false;
    text.remove_prefix(kHeader.size());
    return text.empty() || text.front() == '\n' || text.front() == '\r';
}

// The reference must not be empty, because front() is called on it; Read skips empty lines and
// checks the URI attributes before it calls this. A local playlist may point to local files or to
// http and https URLs, a network playlist only to the latter.
HlsError HlsPlaylistReader::Resolve(const HlsBase& base, std::string_view reference,
                                    std::string* target) const {
    std::string scheme = UriScheme(reference);
    if (base.local) {
        if (!scheme.empty()) {
            if (scheme != "http" && scheme != "https") return HlsError::UriScheme;
            target->assign(reference);
        } else if (reference.front() == '/') {
            target->assign(reference);
        } else {
            // A path in the playlist's folder.
            size_t slash = base.location.rfind('/');
            // With the playlist at "/a/b/list.m3u8", "seg1.ts" becomes "/a/b/seg1.ts". A location
            // without a slash gives "./seg1.ts".
            std::string folder = slash == std::string::npos ? "." : base.location.substr(0, slash);
            *target = folder + "/" + std::string(reference);
        }
    } else {
        if (!ResolveUriReference(base.location, reference, target)) return HlsError::UriScheme;
        // Checked after resolving, since a relative reference takes its scheme from the base and
        // an absolute one brings its own.
        scheme = UriScheme(*target);
        if (scheme != "http" && scheme != "https") return HlsError::UriScheme;
    }
    if (target->size() > kMaxUriBytes) return HlsError::UriTooLong;
    return HlsError::None;
}

HlsError HlsPlaylistReader::Read(std::string_view text, const HlsBase& base,
                                 HlsPlaylist* playlist) {
    // Errors tied to a line go through Fail with that line's number. Those about the playlist as a
    // whole (too large, live, no segments, no variant) are returned directly and leave errorLine_
    // at 0. After an error *playlist may hold what was read before it.
    errorLine_ = 0;
    *playlist = HlsPlaylist{};
    if (text.size() > kMaxBytes) return HlsError::TooLarge;
    if (!LooksLikeHls(text)) return Fail(HlsError::NotHls, 1);
    if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());

    // What applies to the next segment or variant.
    // Plain values with flags rather than optionals: the compiler's flow
    // analysis reads optionals in this loop as possibly uninitialised.
    bool hasDuration = false;
    double duration = 0.0;
    // Kept so that an #EXTINF with no URI after it is reported at its own line and not at the end
    // of the text.
    size_t durationLine = 0;
    bool hasRange = false;
    uint64_t rangeLength = 0;
    std::optional<uint64_t> rangeOffset;
    bool discontinuity = false;
    HlsKey key;
    HlsInitSection init;
    bool endList = false;
    std::optional<HlsVariant> pendingVariant;
    // A playlist is either media or master. Each known tag sets one of these two flags, and having
    // both set is an error.
    bool mediaTags = false;
    bool masterTags = false;
    // Renditions of TYPE=AUDIO per GROUP-ID: whether each has a URI.
    std::map<std::string, std::vector<bool>, std::less<>> audioRenditions;
    // Counts #EXT-X-MEDIA tags of every TYPE, not only the audio ones stored in the map.
    size_t renditions = 0;
    // The end of the last segment's byte range, and its resource.
    std::string lastUri;
    // Tells whether lastRangeEnd means anything: only when the segment just before had a byte
    // range.
    bool hasLastRange = false;
    uint64_t lastRangeEnd = 0;

    // The strings, vectors and the map in this loop allocate; running out of memory is reported as
    // a playlist that is too large instead of leaving this method as an exception.
    try {
        size_t lineNumber = 0;
        size_t start = 0;
        while (start < text.size()) {
            size_t lf = text.find('\n', start);
            size_t end = lf == std::string_view::npos ? text.size() : lf;
            std::string_view line = text.substr(start, end - start);
            // A last line without a line feed ends at the text's end, and start then stops the
            // loop.
            start = lf == std::string_view::npos ? text.size() : lf + 1;
            ++lineNumber;
            // Lines may end in CR LF. The CR has to go before the line is used, or it would become
            // part of a tag name or a URI.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.size() > kMaxLineBytes) return Fail(HlsError::LineTooLong, lineNumber);
            if (line.empty() || lineNumber == 1) continue;
            if (line.front() == '#') {
                if (line.substr(0, 4) != "#EXT") continue;  // a comment
                Tag tag = SplitTag(line);
                HlsAttributes attributes;
                if (tag.name == "#EXTINF") {
                    mediaTags = true;
                    // Only the part before the comma is the duration: "9.009,Title" gives 9.009.
                    // Without a comma find returns npos and substr takes the whole value.
                    std::string_view value = tag.value.substr(0, tag.value.find(','));
                    std::optional<double> seconds = ParseHlsDecimal(value);
                    if (!seconds || *seconds > kMaxSegmentSeconds)
                        return Fail(HlsError::BadValue, lineNumber);
                    hasDuration = true;
                    duration = *seconds;
                    durationLine = lineNumber;
                } else if (tag.name == "#EXT-X-BYTERANGE") {
                    mediaTags = true;
                    // An omitted offset is settled at the URI line, because only there is it known
                    // whether the segment continues the previous one's resource.
                    if (!ParseByteRange(tag.value, &rangeLength, &rangeOffset))
                        return Fail(HlsError::BadValue, lineNumber);
                    hasRange = true;
                } else if (tag.name == "#EXT-X-DISCONTINUITY") {
                    mediaTags = true;
                    discontinuity = true;
                } else if (tag.name == "#EXT-X-KEY") {
                    mediaTags = true;
                    if (!attributes.Parse(tag.value))
                        return Fail(HlsError::BadAttributes, lineNumber);
                    std::string_view address;
                    if (HlsError error = ReadKey(attributes, &key, &address);
                        error != HlsError::None)
                        return Fail(error, lineNumber);
                    // For METHOD=NONE address is empty, which Resolve does not take. The key stays
                    // in force for all later segments until the next #EXT-X-KEY.
                    if (key.method != HlsKeyMethod::None) {
                        if (HlsError error = Resolve(base, address, &key.uri);
                            error != HlsError::None)
                            return Fail(error, lineNumber);
                    }
                } else if (tag.name == "#EXT-X-MAP") {
                    mediaTags = true;
                    if (!attributes.Parse(tag.value))
                        return Fail(HlsError::BadAttributes, lineNumber);
                    std::optional<std::string_view> address = attributes.Quoted("URI");
                    if (!address || address->empty())
                        return Fail(HlsError::BadAttributes, lineNumber);
                    HlsInitSection next;
                    if (HlsError error = Resolve(base, *address, &next.uri);
                        error != HlsError::None)
                        return Fail(error, lineNumber);
                    if (attributes.Has("BYTERANGE")) {
                        std::optional<std::string_view> rangeText = attributes.Quoted("BYTERANGE");
                        uint64_t length = 0;
                        std::optional<uint64_t> offset;
                        if (!rangeText || !ParseByteRange(*rangeText, &length, &offset))
                            return Fail(HlsError::BadAttributes, lineNumber);
                        // Without an offset the section starts at byte 0, unlike a segment, which
                        // continues the range before it: "800" gives bytes 0 to 799. The casts fit
                        // because ParseByteRange bounds both numbers.
                        next.range = {static_cast<int64_t>(offset.value_or(0)),
                                      static_cast<int64_t>(length)};
                    }
                    // The section is encrypted with the key that applies to the tag.
                    next.key = key;
                    // A segment can fall back on its media sequence number for the IV; an
                    // initialisation section has no such number, so the IV must be written in the
                    // key tag.
                    if (key.method == HlsKeyMethod::Aes128 && !key.explicitIv)
                        return Fail(HlsError::InitWithoutIv, lineNumber);
                    // Replaces the section in force only after all checks; every later segment
                    // gets a copy until the next #EXT-X-MAP.
                    init = std::move(next);
                } else if (tag.name == "#EXT-X-TARGETDURATION") {
                    mediaTags = true;
                    std::optional<uint64_t> value = ParseHlsInteger(tag.value);
                    if (!value) return Fail(HlsError::BadValue, lineNumber);
                    playlist->targetDuration = *value;
                } else if (tag.name == "#EXT-X-MEDIA-SEQUENCE") {
                    mediaTags = true;
                    std::optional<uint64_t> value = ParseHlsInteger(tag.value);
                    if (!value) return Fail(HlsError::BadValue, lineNumber);
                    // Each segment gets its number when its URI line is read, so a first number
                    // that came later would not reach the segments already stored.
                    if (!playlist->segments.empty())
                        return Fail(HlsError::SequenceAfterSegment, lineNumber);
                    playlist->firstSequence = *value;
                } else if (tag.name == "#EXT-X-ENDLIST") {
                    mediaTags = true;
                    endList = true;
                } else if (tag.name == "#EXT-X-PLAYLIST-TYPE") {
                    mediaTags = true;
                    if (tag.value != "VOD" && tag.value != "EVENT")
                        return Fail(HlsError::BadValue, lineNumber);
                    playlist->playlistType = std::string(tag.value);
                } else if (tag.name == "#EXT-X-I-FRAMES-ONLY") {
                    return Fail(HlsError::IFramesOnly, lineNumber);
                } else if (tag.name == "#EXT-X-STREAM-INF") {
                    masterTags = true;
                    if (!attributes.Parse(tag.value))
                        return Fail(HlsError::BadAttributes, lineNumber);
                    std::optional<uint64_t> bandwidth = attributes.Integer("BANDWIDTH");
                    if (!bandwidth) return Fail(HlsError::BadAttributes, lineNumber);
                    HlsVariant variant;
                    variant.bandwidth = *bandwidth;
                    variant.line = lineNumber;
                    // A missing RESOLUTION is allowed, and ChooseHlsVariant takes height 0 as an
                    // unstated size. A malformed one is an error.
                    if (attributes.Has("RESOLUTION")) {
                        auto resolution = attributes.Resolution("RESOLUTION");
                        if (!resolution) return Fail(HlsError::BadAttributes, lineNumber);
                        variant.width = resolution->first;
                        variant.height = resolution->second;
                    }
                    if (auto codecs = attributes.Quoted("CODECS"))
                        variant.codecs = std::string(*codecs);
                    if (auto audio = attributes.Quoted("AUDIO"))
                        variant.audioGroup = std::string(*audio);
                    variant.videoless = NamesNoVideo(variant.codecs);
                    // Held back until the next URI line, which completes the variant.
                    pendingVariant = std::move(variant);
                } else if (tag.name == "#EXT-X-MEDIA") {
                    masterTags = true;
                    if (!attributes.Parse(tag.value))
                        return Fail(HlsError::BadAttributes, lineNumber);
                    std::optional<std::string_view> type = attributes.Enumerated("TYPE");
                    std::optional<std::string_view> group = attributes.Quoted("GROUP-ID");
                    if (!type || !group) return Fail(HlsError::BadAttributes, lineNumber);
                    // Bounds the memory the map can take; the variants are held to the same limit
                    // by a count of their own.
                    if (++renditions > kMaxVariants)
                        return Fail(HlsError::TooManyVariants, lineNumber);
                    if (*type == "AUDIO")
                        audioRenditions[std::string(*group)].push_back(attributes.Has("URI"));
                } else if (tag.name == "#EXT-X-I-FRAME-STREAM-INF" ||
                           tag.name == "#EXT-X-SESSION-DATA" || tag.name == "#EXT-X-SESSION-KEY") {
                    masterTags = true;
                }
                // Any other tag is passed over.
                if (mediaTags && masterTags) return Fail(HlsError::MixedTags, lineNumber);
                continue;
            }
            // A URI line.
            if (pendingVariant) {
                if (HlsError error = Resolve(base, line, &pendingVariant->uri);
                    error != HlsError::None)
                    return Fail(error, lineNumber);
                if (playlist->variants.size() >= kMaxVariants)
                    return Fail(HlsError::TooManyVariants, lineNumber);
                playlist->variants.push_back(std::move(*pendingVariant));
                // Moving the value out leaves the optional engaged. Without the reset the next URI
                // line would be taken for another variant.
                pendingVariant.reset();
                continue;
            }
            // In a master playlist a URI line belongs to an #EXT-X-STREAM-INF; one without it
            // counts as a media segment.
            if (masterTags) return Fail(HlsError::MixedTags, lineNumber);
            mediaTags = true;
            if (!hasDuration) return Fail(HlsError::SegmentWithoutInfo, lineNumber);
            if (playlist->segments.size() >= kMaxParts)
                return Fail(HlsError::TooManySegments, lineNumber);
            HlsSegment segment;
            if (HlsError error = Resolve(base, line, &segment.uri); error != HlsError::None)
                return Fail(error, lineNumber);
            if (hasRange) {
                uint64_t offset = 0;
                // After "1000@500" a following "200" on the same resource starts at 1500 and ends
                // before 1700. The comparison uses resolved URIs, so two spellings that resolve
                // alike count as one resource.
                if (rangeOffset) {
                    offset = *rangeOffset;
                } else if (hasLastRange && lastUri == segment.uri) {
                    offset = lastRangeEnd;  // the byte after the previous segment's range
                } else {
                    return Fail(HlsError::ByteRangeNoPrevious, lineNumber);
                }
                // ParseByteRange has checked the end only for a written offset; one carried over
                // from the previous segment is checked here.
                if (offset > static_cast<uint64_t>(INT64_MAX) - rangeLength)
                    return Fail(HlsError::BadValue, lineNumber);
                segment.range = {static_cast<int64_t>(offset), static_cast<int64_t>(rangeLength)};
                lastRangeEnd = offset + rangeLength;
                hasLastRange = true;
            } else {
                // A segment without a range breaks the chain: a later range without an offset is
                // then refused even for the same URI.
                hasLastRange = false;
            }
            lastUri = segment.uri;
            segment.duration = duration;
            segment.key = key;
            segment.init = init;
            segment.discontinuity = discontinuity;
            // With firstSequence 7 the third segment gets 9, since the list holds two when it is
            // numbered.
            segment.mediaSequence = playlist->firstSequence + playlist->segments.size();
            // An unsigned sum that wrapped round is smaller than its first term: with
            // firstSequence 2^64-1 the second segment would get 0 and is refused.
            if (segment.mediaSequence < playlist->firstSequence)
                return Fail(HlsError::BadValue, lineNumber);
            playlist->segments.push_back(std::move(segment));
            // These three apply to one segment only and must be cleared here, or the next segment
            // would inherit them. key and init are left alone because they stay in force.
            hasDuration = false;
            hasRange = false;
            discontinuity = false;
        }
        // A tag still waiting for its URI at the end of the text usually means a playlist that was
        // cut off.
        if (pendingVariant) return Fail(HlsError::TagWithoutUri, pendingVariant->line);
        if (hasDuration) return Fail(HlsError::TagWithoutUri, durationLine);
    } catch (const std::bad_alloc&) {
        return HlsError::TooLarge;
    }
    // A master playlist is finished here: it lists no segments and needs no #EXT-X-ENDLIST.
    if (masterTags) {
        playlist->master = true;
        // Done after the loop because an #EXT-X-MEDIA tag may come after the variants that name
        // its group.
        for (HlsVariant& variant : playlist->variants) {
            // A group whose every rendition has its own URI carries the audio apart
            // from the variant; one without a URI is the variant's own audio.
            auto group = audioRenditions.find(variant.audioGroup);
            if (group == audioRenditions.end() || group->second.empty()) continue;
            variant.audioInRendition = std::all_of(group->second.begin(), group->second.end(),
                                                   [](bool hasUri) { return hasUri; });
        }
        if (playlist->variants.empty()) return HlsError::NoVariant;
        return HlsError::None;
    }
    // Tested before the segment count, so an empty playlist without #EXT-X-ENDLIST is reported as
    // live.
    if (!endList) return HlsError::Live;
    if (playlist->segments.empty()) return HlsError::NoSegments;
    return HlsError::None;
}

// Narrows the variants in steps: first those that can be played, then those that suit maxHeight (0
// means no limit), then the highest bandwidth. The vectors hold indexes into variants, so the
// result refers to the caller's own list.
HlsVariantChoice ChooseHlsVariant(const std::vector<HlsVariant>& variants, uint32_t maxHeight) {
    HlsVariantChoice choice;
    std::vector<size_t> usable;
    bool renditionOnly = false;
    for (size_t i = 0; i < variants.size(); ++i) {
        if (variants[i].audioInRendition) {
            renditionOnly = true;
        } else if (!variants[i].videoless) {
            usable.push_back(i);
        }
    }
    if (usable.empty()) {
        // The audio error wins as soon as one variant was left out for its separate audio, even if
        // others were left out for holding no video.
        choice.error = renditionOnly ? HlsError::AudioRendition : HlsError::NoVariant;
        return choice;
    }
    // True when b has the higher bandwidth, not a.
    auto higherBandwidth = [&](size_t a, size_t b) {
        return variants[a].bandwidth < variants[b].bandwidth;
    };
    std::string why = "the highest bandwidth";
    std::vector<size_t> pool = usable;
    if (maxHeight > 0) {
        std::vector<size_t> fitting;
        std::vector<size_t> sized;
        for (size_t i : usable) {
            // A variant that states no size cannot be compared with the limit. It is passed over
            // as long as some other variant states one.
            if (variants[i].height == 0) continue;
            sized.push_back(i);
            if (variants[i].height <= maxHeight) fitting.push_back(i);
        }
        // With heights 1080, 720 and 480 and a limit of 720, the pool is 720 and 480, and
        // bandwidth decides between them, so the taller one does not win by its height.
        if (!fitting.empty()) {
            pool = fitting;
            why = "the highest bandwidth of at most " + std::to_string(maxHeight) + " lines";
        } else if (!sized.empty()) {
            // Nothing fits, so the smallest size is taken instead of failing: with 1080 and 720
            // and a limit of 480, all variants of 720 lines form the pool.
            uint32_t fewest = variants[sized.front()].height;
            for (size_t i : sized) fewest = std::min(fewest, variants[i].height);
            pool.clear();
            for (size_t i : sized) {
                if (variants[i].height == fewest) pool.push_back(i);
            }
            why = "none has at most " + std::to_string(maxHeight) + " lines: the fewest lines";
        } else {
            // No variant states a height, so the limit cannot be applied and the pool remains all
            // usable variants.
            why = "the highest bandwidth; no variant states its size";
        }
    }
    // The first of equal bandwidths, as the playlist orders them.
    size_t best = pool.front();
    for (size_t i : pool) {
        // Replaces best only for a strictly higher bandwidth, which is what keeps the first of
        // equals.
        if (higherBandwidth(best, i)) best = i;
    }
    const HlsVariant& chosen = variants[best];
    // The index counts from 0, the description from 1: index 1 of three reads "variant 2 of 3:
    // 1280x720, 2500000 bit/s, the highest bandwidth".
    choice.index = static_cast<int64_t>(best);
    choice.description =
        "variant " + std::to_string(best + 1) + " of " + std::to_string(variants.size()) + ": ";
    if (chosen.height > 0) {
        choice.description +=
            std::to_string(chosen.width) + "x" + std::to_string(chosen.height) + ", ";
    }
    choice.description += std::to_string(chosen.bandwidth) + " bit/s, " + why;
    return choice;
}
