// Packets of a media file read back with libavformat, and the check that a
// stream read after a time seek carries the parts' packets from the keyframe
// at or before the target on, with times on the joined timeline.
#pragma once

#include <string>
#include <vector>

struct MediaPacket {
    std::string data;
    double seconds = 0.0;  ///< presentation time, stream time base converted
    bool key = false;
};

struct MediaPackets {
    bool opened = false;
    double start = 0.0;     ///< seconds: container start time (0 when unknown)
    double duration = 0.0;  ///< seconds: container duration (0 when unknown)
    std::vector<MediaPacket> video;
    std::vector<MediaPacket> audio;
};

MediaPackets ReadPackets(const std::string& path);
// The same for bytes held in memory (written to a temporary file).
MediaPackets ReadPacketBytes(const std::string& bytes);

// Expectation for the packets after a seek: part `part` of `parts` holds the
// target, base is the joined time of its start, local the target inside it.
struct SeekLanding {
    size_t part = 0;
    double base = 0.0;   ///< seconds
    double local = 0.0;  ///< seconds
};

// Empty when `after` (the packets served after the seek) starts at a keyframe
// of the landing part at or before the target (no more than 1.5 s before
// it: keyframes come every second and a seek into the last second lands half
// a second early), continues with exactly the parts' video and audio packets
// to the end, and carries joined times; otherwise what differs.
std::string CheckLanding(const MediaPackets& after, const std::vector<MediaPackets>& parts,
                         const SeekLanding& landing);

// The packets served after head: head plus rest read back, less the packets
// head alone holds (none opened when either cannot be read).
MediaPackets PacketsAfter(const std::string& head, const std::string& rest);
