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
    bool hidden = false;  ///< the container hides it (ReadFilePackets)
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

// The packets of a file's first H.264 and first AAC stream as plain
// libavformat reads them, in its order: stream 0 for video, 1 for audio (the
// joined stream's track order), seconds from the packet's pts (NaN without
// one), hidden for packets the container hides.
std::vector<SeenPacket> ReadFilePackets(const std::string& file);

// Facts about one part file as plain libavformat sees it.
struct PartFacts {
    double duration = 0.0;  ///< container duration, seconds
    std::string videoConfig, audioConfig;
};
PartFacts ReadPartFacts(const std::string& file);

// Writes bytes into a file of dir and returns its path.
std::string WriteJoined(const std::string& dir, const std::string& bytes);

// Walks the EBML structure: EBML header, Segment of unknown size, Info,
// Tracks, then clusters. Returns "" when every cluster has a known size and
// holds a Timecode and exactly one SimpleBlock, else what is wrong.
std::string CheckClusters(const std::string& bytes, size_t* clusterCount);
