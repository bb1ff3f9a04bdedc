// Which streams of a part are joined and what they carry: the first H.264
// video and the first AAC audio stream, whatever their index; their codec
// configuration as the Matroska track would hold it (an AVC configuration
// record, a raw AudioSpecificConfig), also when the part carries it in-band
// (MPEG-TS: Annex B parameter sets, ADTS headers); and whether a part can
// follow the part the stream was begun with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Zelvora/mux/AvcNal.h"

struct AVFormatContext;

// Why a part is refused: one line each, fixed words.
namespace refusal {
constexpr char kNoVideo[] = "no H.264 video stream";
constexpr char kNoAudio[] = "no AAC audio stream";
constexpr char kUnsupportedVideo[] = "unsupported video codec ";  ///< + the codec's name
constexpr char kUnsupportedAudio[] = "unsupported audio codec ";  ///< + the codec's name
constexpr char kVideoConfig[] = "no usable H.264 configuration";
constexpr char kAudioConfig[] = "no usable AAC configuration";
constexpr char kConfigDiffers[] = "codec configuration differs from part 0";
constexpr char kSampleRateDiffers[] = "audio sample rate differs from part 0";
constexpr char kChannelsDiffer[] = "audio channel count differs from part 0";
}  // namespace refusal

// The streams of a part to join. False, with the reason, when the part has no
// H.264 video or no AAC audio stream.
bool ChooseStreams(const AVFormatContext* format, int32_t* videoStream, int32_t* audioStream,
                   std::string* reason);

struct PartCodecs {
    int32_t videoStream = -1;
    int32_t audioStream = -1;

    // Video: the record as the track header carries it, and what it holds.
    std::vector<uint8_t> videoRecord;
    avc::AvcConfigRecord video;
    bool videoAnnexB = false;  ///< the part's packets use start codes
    uint32_t width = 0, height = 0;
    int32_t frameRateNum = 0, frameRateDen = 0;  ///< 0 when not known to be constant

    // Audio: the AudioSpecificConfig as the track header carries it.
    std::vector<uint8_t> audioConfig;
    bool audioAdts = false;  ///< the part's packets begin with ADTS headers
    uint32_t objectType = 0, samplingFrequency = 0, channels = 0;
};

// First packets of the chosen streams, for configuration carried in-band.
struct FirstPackets {
    const uint8_t* video = nullptr;  ///< the first video keyframe
    size_t videoSize = 0;
    const uint8_t* audio = nullptr;
    size_t audioSize = 0;
};

// Describes the chosen streams of format. False, with the reason, when their
// configuration cannot be read (neither from the container nor in-band).
bool DescribePartCodecs(const AVFormatContext* format, int32_t videoStream, int32_t audioStream,
                        const FirstPackets& first, PartCodecs* codecs, std::string* reason);

// How a part's streams continue the tracks begun with `track`.
enum class CodecMatch {
    Same,         ///< the same parameter sets and audio configuration
    NewVideoSets, ///< other H.264 parameter sets: carried in-band
    Refused,      ///< audio that a track cannot change to (reason given)
};
CodecMatch MatchPartCodecs(const PartCodecs& track, const PartCodecs& part, std::string* reason);
