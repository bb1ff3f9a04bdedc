// Derives the two output tracks of a part (H.264 video first, AAC audio
// second) from its FFmpeg streams, and compares a part's codec configuration
// with the one a stream was begun with.
#pragma once

#include <cstdint>
#include <string>

#include "Zelvora/base/MemoryStream.h"

struct AVFormatContext;
class MatroskaSegmentWriter;

// What the setup looks at in one stream of the open part. An index outside
// the part gives the empty description.
struct StreamConfig {
    int32_t index = -1;
    int mediaType = -1;                  ///< AVMediaType; -1 (unknown) when empty
    const char* codecName = "";          ///< avcodec_get_name of the codec id, e.g. "h264"
    const uint8_t* extradata = nullptr;  ///< not owned
    uint32_t extradataSize = 0;
};

StreamConfig DescribeStream(const AVFormatContext* format, int32_t index);

// Adds the video then the audio track to writer and replaces the stored
// configuration copies with the streams' extradata. False, with nothing added
// and the copies untouched, unless the part is open with at least 2 streams,
// the video is "h264" with an AVC configuration record whose first SPS gives
// a picture size, and the audio is AAC whose configuration gives channels and
// a sampling frequency. (FLAC passes the name check but gives neither.)
// Only an allocation failure while copying or adding can fail it after the
// copies were replaced.
bool TrackSetup(const AVFormatContext* format, int32_t audioStreamIndex, int32_t videoStreamIndex,
                MatroskaSegmentWriter* writer, MemoryStream* audioConfigCopy,
                MemoryStream* videoConfigCopy);

// Why TrackSetup would refuse the part's two chosen streams, in one line
// ("unsupported video codec hevc", "unsupported audio codec mp3", ...); ""
// when it would take them.
std::string CodecRefusal(const AVFormatContext* format, int32_t audioStreamIndex,
                         int32_t videoStreamIndex);

// True when the part's audio and video extradata equal the stored copies in
// size and bytes. Codec names are not compared.
bool CodecConfigUnchanged(const AVFormatContext* format, int32_t audioStreamIndex,
                          int32_t videoStreamIndex, const MemoryStream& audioConfigCopy,
                          const MemoryStream& videoConfigCopy);
