// Finishing a saved copy of the joined stream as a muxer finishes its file.
// The live stream has a Segment of unknown size, the duration the playlist
// promised and no index; a copy written with room for a SeekHead after the
// segment information (MatroskaSegmentWriter::seekHeadRoom) is finished in
// place: the last whole cluster ends the file, Cues for every video
// keyframe follow it, the SeekHead in the room points to the Info, Tracks
// and Cues, the Duration is what the clusters hold and the Segment gets its
// size. Done once the stream has ended (also after a loss or an interrupt).
#pragma once

#include <cstdint>
#include <string>

// Why a file could not be finished.
enum class FinishError {
    None = 0,
    CannotOpen,       ///< the file cannot be opened for reading and writing
    NotOurs,          ///< no EBML header and Segment as this system writes them
    NoRoom,           ///< no room for the SeekHead after the segment information
    AlreadyFinished,  ///< the Segment has a size already
    WriteFailed,      ///< a read or write of the file failed
};

struct FinishResult {
    FinishError error = FinishError::None;
    uint32_t cues = 0;           ///< cue points written (video keyframes)
    double durationSeconds = 0;  ///< the Duration written
    int64_t fileSize = 0;        ///< bytes of the finished file
    int systemError = 0;         ///< errno of a failed open, read or write (0: none)
};

// Finishes the Matroska file at path (UTF-8).
FinishResult FinishMatroskaFile(const std::string& path);
