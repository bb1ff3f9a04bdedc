// What a joined stream must show of its parts, checked by reading both back
// with plain libavformat: every packet of the parts' first H.264 video and
// first AAC audio stream, in order, each part moved as a whole (one shift
// for both streams, so its A/V offset is kept), no stream running backwards,
// and the holes between parts within one frame. Packets may be missing only
// where a player would not show them either or shows them once already:
// those the container hides (FFmpeg marks them, or drops them applying an
// edit list), packets FFmpeg marks cut short by the end of a part's data,
// a part's first packets that repeat the end of the part before
// (a stream copy cut before its own start), and the few audio frames at a
// part's start that would overlap the audio before. Payloads are compared in
// one form whatever the part's container: H.264 as its NAL units without
// parameter sets and delimiters, AAC without ADTS headers.
#pragma once

#include <string>
#include <vector>

// One part as the joined stream shows it.
struct JoinedPart {
    size_t packets[2] = {0, 0};  ///< written, per stream (0 video, 1 audio)
    size_t hiddenLeftOut = 0;    ///< packets the container hides that are missing
    size_t repeatsLeftOut = 0;   ///< first packets that repeat the part before's last
    size_t audioLeftOut = 0;     ///< audio frames at the start that would overlap the part before's
    size_t cutLeftOut = 0;       ///< packets FFmpeg marks cut short by the end of the part's data
    double shiftMin = 0, shiftMax = 0;  ///< joined minus own time, seconds, over both streams
    double first[2] = {0, 0};           ///< earliest joined time per stream, seconds
    double end[2] = {0, 0};             ///< latest joined time + duration per stream, seconds
    double holeMs[2] = {
        0,
        0};  ///< first[s] minus the end of the part before's frames shown before it; 0 for part 0
    size_t LeftOut() const { return hiddenLeftOut + repeatsLeftOut + audioLeftOut + cutLeftOut; }
    double videoFrameMs = 0, audioFrameMs = 0;
};

struct SeamFindings {
    std::vector<JoinedPart> parts;
    std::vector<std::string> faults;  ///< empty when the joined stream shows its parts as it must
};

// A video or audio payload in the compared form: H.264 (start codes, or
// 4-byte lengths) as its NAL units without SPS, PPS and delimiters, each
// with a 4-byte length; AAC without an ADTS header.
std::string ComparablePayload(const std::string& payload, bool video);

// holeLimits: check the holes (parts cut from one encode, or separate
// encodes); without it only order, completeness, shifts and direction.
SeamFindings CheckJoinedParts(const std::vector<std::string>& partPaths,
                              const std::string& joinedPath, bool holeLimits = true);
