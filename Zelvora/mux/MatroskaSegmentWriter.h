// Writes the one live Matroska stream: EBML header, a Segment of unknown
// size, Info, Tracks, then Clusters of SimpleBlocks. Nothing follows the
// clusters (no Cues, SeekHead, Tags); the Segment's size is never filled in,
// every Cluster's is (CloseCluster). With seekHeadRoom, a Void after the
// Info keeps room for a SeekHead (see MatroskaFinish.h).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Zelvora/mux/EbmlWriter.h"
#include "Zelvora/mux/MuxerSink.h"
#include "Zelvora/mux/TrackEntryRecord.h"

class MatroskaSegmentWriter {
public:
    // At most this many tracks reach the header; track numbers are one byte
    // in every SimpleBlock.
    static constexpr size_t kMaxTracks = 123;

    explicit MatroskaSegmentWriter(MuxerSink* sink);
    // Forgets an open cluster and the Segment without writing their sizes:
    // bytes before the current position may already have left the output.
    ~MatroskaSegmentWriter();
    MatroskaSegmentWriter(const MatroskaSegmentWriter&) = delete;
    MatroskaSegmentWriter& operator=(const MatroskaSegmentWriter&) = delete;

    // Appends a copy; the track number is its index + 1.
    bool AddTrack(const TrackEntryRecord& record);
    // Once, after the tracks are added; duration in seconds.
    bool WriteHeader(double duration);
    // Writes one frame as a SimpleBlock, opening a cluster when needed. False
    // when no track takes the frame's stream or a write falls short.
    bool WriteFrame(const BlockRecord& block);
    // Writes the open cluster's size and forgets it; nothing without one.
    void CloseCluster();

    const std::vector<TrackEntryRecord>& Tracks() const { return tracks; }
    int64_t SegmentDataStart() const { return segmentDataStart; }

    uint32_t maxClusterBytes = 0;  ///< cluster payload limit in bytes; 0: none
    // Bytes kept free (a Void element) after the segment information, where
    // FinishMatroskaFile writes a SeekHead into a saved copy; 0 (the live
    // stream's layout): none.
    uint32_t seekHeadRoom = 0;
    // Room enough for a SeekHead to the Info, Tracks and Cues.
    static constexpr uint32_t kSeekHeadRoom = 96;

private:
    bool OpenCluster(double time);
    void WriteTrackEntry(EbmlMaster& tracksMaster, size_t index);

    MuxerSink* sink;                       ///< not owned
    std::optional<EbmlMaster> segment;     ///< open from WriteHeader on
    int64_t segmentDataStart = 0;          ///< sink position after the Segment's size field
    std::optional<EbmlMaster> cluster;     ///< the open Cluster
    uint32_t clusterBytes = 0;             ///< block bytes counted into the open cluster
    double clusterStartTime = 0.0;         ///< seconds
    int64_t clusterTicks = 0;              ///< the open cluster's Timecode, ms
    std::vector<TrackEntryRecord> tracks;  ///< output order
};
