// Reading a joined stream back: what libavformat finds in it, and what it
// must find, computed from the parts on their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One packet as a demuxer hands it out.
struct SeenPacket {
    int stream = 0;        ///< 0 video, 1 audio (output track order)
    int64_t ptsMs = 0;     ///< presentation time on the joined timeline, ms
    double seconds = 0.0;  ///< the same, in seconds, for expectations
    bool key = false;
    std::string data;
};

// Everything libavformat reads from a joined stream held in bytes.
struct ReadBack {
    bool opened = false;
    std::vector<SeenPacket> packets;
    std::string videoCodec, audioCodec;
    std::string videoConfig, audioConfig;  ///< extradata bytes
    double duration = 0.0;                 ///< seconds, from the header
};
ReadBack ReadJoined(const std::string& bytes);

// The packets of a file's streams 0 and 1 as plain libavformat reads them, in
// its order: stream 0 for video, 1 for audio (the joined stream's track
// order), seconds from the packet's pts (NaN without one).
std::vector<SeenPacket> ReadFilePackets(const std::string& file);

// How each part's timestamps are moved onto the joined timeline.
enum class OffsetRule { LastPackets, ContainerDuration };

// The packets of streams 0 and 1 of the parts, in order, with the times the
// joined stream must give them. partLimit[k] >= 0 keeps only that many
// packets of part k (a part that ends early).
std::vector<SeenPacket> ExpectedPackets(const std::vector<std::string>& files, OffsetRule rule);

// Facts about one part file as plain libavformat sees it.
struct PartFacts {
    double duration = 0.0;  ///< container duration, seconds
    std::string videoConfig, audioConfig;
};
PartFacts ReadPartFacts(const std::string& file);

// Walks the EBML structure: EBML header, Segment of unknown size, Info,
// Tracks, then clusters. Returns "" when every cluster has a known size and
// holds a Timecode and exactly one SimpleBlock, else what is wrong.
std::string CheckClusters(const std::string& bytes, size_t* clusterCount);
