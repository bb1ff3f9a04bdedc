// The edit lists of an MP4 part: which stretch of each track's samples the
// part presents. FFmpeg applies edit lists by dropping the samples before an
// edit's start that it cannot reach from a keyframe (a part cut in the middle
// of a GOP loses pictures the next ones reference); the part demuxer opens
// MP4 with FFmpeg's simple edit handling instead, which keeps every sample,
// and marks what the edit hides itself from these windows.
//
// The 'moov' box is taken from the bytes FFmpeg reads while it opens the
// part (Mp4MoovTap), so that nothing is read twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Follows the part's top-level boxes through the reads at open and keeps the
// bytes of its 'moov' box.
class Mp4MoovTap {
public:
    // A 'moov' box larger than this is not kept (FFmpeg's own edit handling
    // applies then).
    static constexpr uint64_t kMaxMoovBytes = 64u << 20;

    // bytes were read at position of the part.
    void Take(int64_t position, const uint8_t* bytes, size_t count);
    // Whether every byte of the 'moov' box has been seen.
    bool Complete() const;
    const std::vector<uint8_t>& Moov() const { return moov; }

private:
    void Copy(int64_t position, const uint8_t* bytes, size_t count);

    int64_t nextBox = 0;        ///< offset of the next top-level box header
    uint8_t header[16] = {};    ///< a header seen in part
    size_t headerBytes = 0;     ///< how much of it
    bool lost = false;          ///< the boxes can no longer be followed
    int64_t moovStart = -1;     ///< offset of the 'moov' box, -1 before it is met
    std::vector<uint8_t> moov;  ///< its bytes
    std::vector<bool> seen;     ///< per byte of moov, whether it was read
    size_t seenCount = 0;
};

// One track's presented stretch, in its media time base: the presentation
// time (media time less the edit's media start, plus an empty edit before
// it) of the first sample shown, and of the end of the last; end < 0 when the
// edit runs to the end of the media.
struct Mp4EditWindow {
    uint32_t trackId = 0;
    uint32_t mediaTimescale = 0;
    int64_t start = 0;
    int64_t end = -1;
};

struct Mp4Edits {
    bool fragmented = false;  ///< the movie is extended by fragments ('mvex')
    // Tracks whose edit list is at most an empty edit followed by one edit
    // at normal rate: the windows of those, and whether another track's
    // list is more than that.
    std::vector<Mp4EditWindow> windows;
    bool complex = false;
};

// Reads the edit lists from a 'moov' box (whole, header included); false
// when it does not read as one.
bool ReadMp4Edits(const uint8_t* moov, size_t size, Mp4Edits* edits);
