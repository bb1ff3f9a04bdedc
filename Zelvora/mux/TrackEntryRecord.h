// The records the segment writer takes: one output track, one frame.
#pragma once

#include <cstdint>
#include <vector>

// One output track. Fields this system does not set stay zero.
struct TrackEntryRecord {
    static constexpr int32_t kAudio = 1;
    static constexpr int32_t kVideo = 2;

    int32_t sourceStreamIndex =
        0;             ///< stream of the current part; matched against BlockRecord::streamIndex
    int32_t kind = 0;  ///< kAudio or kVideo
    char codecId[64] = {};              ///< Matroska CodecID, NUL-terminated
    std::vector<uint8_t> codecPrivate;  ///< CodecPrivate bytes
    uint32_t samplingFrequency = 0;     ///< audio, Hz
    uint32_t channels = 0;              ///< audio
    uint32_t bitDepth = 0;              ///< audio
    uint32_t pixelWidth = 0;            ///< video
    uint32_t pixelHeight = 0;           ///< video
    uint64_t defaultDurationNs = 0;     ///< video frame duration; 0 when the rate is not known
};

// One frame for MatroskaSegmentWriter::WriteFrame.
struct BlockRecord {
    int32_t streamIndex = 0;        ///< source stream of the frame
    const uint8_t* data = nullptr;  ///< not owned
    uint32_t size = 0;
    double time = 0.0;      ///< presentation time on the output timeline, seconds
    uint8_t keyframe = 0;   ///< non-zero for a keyframe
    uint8_t invisible = 0;  ///< non-zero: decoded but not shown (the block's invisible flag)
};
