/*
 * Locates an MP4's moov box in the byte ranges read from a file and turns its edit lists into
 * presentation windows in each track's media timescale. Mp4MoovTap::Take steps from one top-level
 * box header to the next until it meets moov, after which Copy gathers the parts of each read that
 * overlap it and Complete tells when no byte is missing. ReadMp4Edits works on a whole moov box in
 * memory, walking nested boxes with NextBox and Child. Edit lists too involved for one window are
 * only flagged as complex.
 */
#include "Zelvora/Core/Mp4Edits.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t Be32(const uint8_t* p) {
    // The casts come before the shifts because a byte of 0x80 or more, promoted to signed int,
    // would not fit after a shift by 24.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint64_t Be64(const uint8_t* p) {
    return (uint64_t{Be32(p)} << 32) | Be32(p + 4);
}

bool IsType(const uint8_t* p, const char* type) {
    return std::memcmp(p, type, 4) == 0;
}

// One box inside [at, end): its type, payload and where the next one starts.
struct Box {
    // Both pointers point into the parsed buffer, so a Box is usable only while those bytes stay
    // in place.
    const uint8_t* type = nullptr;
    const uint8_t* payload = nullptr;
    size_t payloadSize = 0;
};

// Moves at past the box only on success. The end of the range and a malformed size both give
// false, so a walk just stops at either.
bool NextBox(const uint8_t*& at, const uint8_t* end, Box* box) {
    if (end - at < 8) return false;
    uint64_t size = Be32(at);
    size_t headerSize = 8;
    if (size == 1) {
        if (end - at < 16) return false;
        size = Be64(at + 8);
        headerSize = 16;
    } else if (size == 0) {
        size = static_cast<uint64_t>(end - at);  // to the end of what holds it
    }
    // Requiring at least the header's size keeps the payload subtraction from wrapping and makes
    // every successful call advance, so walks end.
    if (size < headerSize || size > static_cast<uint64_t>(end - at)) return false;
    box->type = at + 4;
    box->payload = at + headerSize;
    box->payloadSize = static_cast<size_t>(size) - headerSize;
    at += size;
    return true;
}

// The first child of a box's payload of the given type.
bool Child(const Box& parent, const char* type, Box* child) {
    const uint8_t* at = parent.payload;
    const uint8_t* end = parent.payload + parent.payloadSize;
    Box box;
    while (NextBox(at, end, &box)) {
        if (IsType(box.type, type)) {
            *child = box;
            return true;
        }
    }
    return false;
}

// Timescale of an 'mvhd' or 'mdhd' box (same layout up to it).
bool Timescale(const Box& box, uint32_t* timescale) {
    if (box.payloadSize < 4) return false;
    // Version 1 stores two 64-bit times after the 4 bytes of version and flags (4 + 8 + 8 = 20),
    // version 0 two 32-bit ones (4 + 4 + 4 = 12).
    const size_t at = box.payload[0] == 1 ? 20 : 12;
    if (box.payloadSize < at + 4) return false;
    *timescale = Be32(box.payload + at);
    // Zero is refused because ToMedia divides by the movie timescale.
    return *timescale > 0;
}

bool TrackId(const Box& tkhd, uint32_t* id) {
    if (tkhd.payloadSize < 4) return false;
    const size_t at = tkhd.payload[0] == 1 ? 20 : 12;
    if (tkhd.payloadSize < at + 4) return false;
    *id = Be32(tkhd.payload + at);
    return true;
}

struct ElstEntry {
    uint64_t segmentDuration = 0;  ///< movie timescale
    int64_t mediaTime = 0;         ///< media timescale; -1 for an empty edit
    int32_t rate = 0;              ///< 16.16 fixed point
};

bool ReadElst(const Box& elst, std::vector<ElstEntry>* entries) {
    if (elst.payloadSize < 8) return false;
    const bool wide = elst.payload[0] == 1;
    const uint32_t count = Be32(elst.payload + 4);
    const size_t entrySize = wide ? 20 : 12;
    // Dividing the space avoids overflow in count * entrySize: a version 0 payload of 32 bytes
    // holds at most (32 - 8) / 12 = 2 entries.
    if (count > (elst.payloadSize - 8) / entrySize) return false;
    const uint8_t* p = elst.payload + 8;
    for (uint32_t i = 0; i < count; ++i, p += entrySize) {
        ElstEntry e;
        if (wide) {
            e.segmentDuration = Be64(p);
            e.mediaTime = static_cast<int64_t>(Be64(p + 8));
            e.rate = static_cast<int32_t>(Be32(p + 16));
        } else {
            e.segmentDuration = Be32(p);
            // The step through int32_t extends the sign: 0xFFFFFFFF must become -1, the mark of an
            // empty edit, not 4294967295.
            e.mediaTime = static_cast<int32_t>(Be32(p + 4));
            e.rate = static_cast<int32_t>(Be32(p + 8));
        }
        entries->push_back(e);
    }
    return true;
}

// movie-timescale units in media-timescale units.
int64_t ToMedia(uint64_t movieUnits, uint32_t movieTimescale, uint32_t mediaTimescale) {
    const long double v = static_cast<long double>(movieUnits) * mediaTimescale / movieTimescale;
    // Rounds to the nearest unit, so 500 units at 1000 per second become 24000 at 48000. The limit
    // is tested first because converting an out-of-range value is undefined.
    return v > 9.0e18L ? INT64_MAX : static_cast<int64_t>(v + 0.5L);
}

}  // namespace

void Mp4MoovTap::Take(int64_t position, const uint8_t* bytes, size_t count) {
    if (count == 0 || position < 0) return;
    Copy(position, bytes, count);
    if (lost || moovStart >= 0) return;
    const int64_t end = position + static_cast<int64_t>(count);
    while (!lost && moovStart < 0) {
        // The header of the box at nextBox, as far as this read holds it.
        const int64_t want = nextBox + static_cast<int64_t>(headerBytes);
        // A read that begins past the header FFmpeg must have read: the
        // boxes can no longer be followed. One that ends before it is a
        // read of earlier bytes.
        if (want < position) {
            lost = true;
            return;
        }
        if (want >= end) return;
        const size_t take =
            std::min<size_t>(sizeof header - headerBytes, static_cast<size_t>(end - want));
        std::memcpy(header + headerBytes, bytes + (want - position), take);
        headerBytes += take;
        if (headerBytes < 8) return;
        uint64_t size = Be32(header);
        if (size == 1) {
            if (headerBytes < 16) return;
            size = Be64(header + 8);
        }
        // The upper bound keeps nextBox from overflowing when size is added to it below.
        if (size == 0 || size < 8 || size > static_cast<uint64_t>(INT64_MAX - nextBox)) {
            lost = true;  // to the end of the file, or no box at all
            return;
        }
        if (IsType(header + 4, "moov")) {
            // The size comes from the file, so it is capped before two buffers are allocated from
            // it.
            if (size > kMaxMoovBytes) {
                lost = true;
                return;
            }
            moovStart = nextBox;
            moov.assign(static_cast<size_t>(size), 0);
            seen.assign(static_cast<size_t>(size), false);
            // The Copy at the top of Take did nothing while moovStart was negative, so this read's
            // share of moov is stored now.
            Copy(position, bytes, count);
            return;
        }
        nextBox += static_cast<int64_t>(size);
        headerBytes = 0;
    }
}

void Mp4MoovTap::Copy(int64_t position, const uint8_t* bytes, size_t count) {
    if (moovStart < 0) return;
    // Only the overlap is copied: with moov at 32 and 100 bytes long, a read of 64 bytes at 100
    // fills indices 68 to 99. Without overlap the loop does not run.
    const int64_t from = std::max(position, moovStart);
    const int64_t to = std::min(position + static_cast<int64_t>(count),
                                moovStart + static_cast<int64_t>(moov.size()));
    for (int64_t at = from; at < to; ++at) {
        const auto i = static_cast<size_t>(at - moovStart);
        moov[i] = bytes[at - position];
        // Bytes read twice count once, which is what lets Complete compare seenCount with the
        // size.
        if (!seen[i]) {
            seen[i] = true;
            ++seenCount;
        }
    }
}

bool Mp4MoovTap::Complete() const {
    return moovStart >= 0 && seenCount == moov.size();
}

// The bytes must begin at the moov header. On false, edits may already hold the windows of earlier
// tracks.
bool ReadMp4Edits(const uint8_t* bytes, size_t size, Mp4Edits* edits) {
    *edits = Mp4Edits{};
    const uint8_t* at = bytes;
    Box moov, mvhd;
    if (!NextBox(at, bytes + size, &moov) || !IsType(moov.type, "moov")) return false;
    uint32_t movieTimescale = 0;
    if (!Child(moov, "mvhd", &mvhd) || !Timescale(mvhd, &movieTimescale)) return false;
    Box unused;
    edits->fragmented = Child(moov, "mvex", &unused);
    const uint8_t* track = moov.payload;
    const uint8_t* end = moov.payload + moov.payloadSize;
    Box trak;
    while (NextBox(track, end, &trak)) {
        if (!IsType(trak.type, "trak")) continue;
        Box tkhd, mdia, mdhd, edts, elst;
        Mp4EditWindow window;
        if (!Child(trak, "tkhd", &tkhd) || !TrackId(tkhd, &window.trackId) ||
            !Child(trak, "mdia", &mdia) || !Child(mdia, "mdhd", &mdhd) ||
            !Timescale(mdhd, &window.mediaTimescale))
            return false;
        // A track without an edit list gets no window and is not an error, unlike one lacking its
        // ID or timescale.
        if (!Child(trak, "edts", &edts) || !Child(edts, "elst", &elst)) continue;
        std::vector<ElstEntry> entries;
        if (!ReadElst(elst, &entries)) return false;
        if (entries.empty()) continue;
        size_t k = 0;
        uint64_t empty = 0;
        if (entries[0].mediaTime == -1) {
            empty = entries[0].segmentDuration;
            k = 1;
        }
        // Anything but one edit at normal rate after an optional empty one
        // is left to FFmpeg.
        if (entries.size() != k + 1 || entries[k].mediaTime < 0 || entries[k].rate != 0x10000) {
            edits->complex = true;
            continue;
        }
        // The empty edit delays the track. With timescales 1000 and 48000, an empty edit of 500
        // and a segment of 2000 give start 24000 and end 24000 + 96000 = 120000.
        window.start = ToMedia(empty, movieTimescale, window.mediaTimescale);
        // A duration of 0 (fragmented files) runs to the end of the media.
        window.end = entries[k].segmentDuration == 0
                         ? -1
                         : window.start + ToMedia(entries[k].segmentDuration, movieTimescale,
                                                  window.mediaTimescale);
        edits->windows.push_back(window);
    }
    return true;
}
