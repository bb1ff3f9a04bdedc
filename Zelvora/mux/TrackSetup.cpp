#include "Zelvora/mux/TrackSetup.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <cstring>

#include "Zelvora/mux/AacConfig.h"
#include "Zelvora/mux/MatroskaIds.h"
#include "Zelvora/mux/MatroskaSegmentWriter.h"
#include "common/avc/AvcSpsReader.h"

namespace {

constexpr char kH264[] = "h264";
constexpr char kAac[] = "aac";
constexpr char kFlac[] = "flac";
constexpr uint8_t kAvcConfigurationVersion = 1;

bool Matches(const StreamConfig& stream, const MemoryStream& copy) {
    return stream.extradataSize == copy.Length() &&
           (stream.extradataSize == 0 ||
            std::memcmp(stream.extradata, copy.Data(), stream.extradataSize) == 0);
}

// Replaces copy's bytes with the stream's extradata.
bool StoreCopy(const StreamConfig& stream, MemoryStream* copy) {
    if (!copy->SetLength(0)) {
        return false;
    }
    return copy->Write(stream.extradata, stream.extradataSize) == stream.extradataSize;
}

void SetCodecId(TrackEntryRecord* record, const char* id) {
    std::snprintf(record->codecId, sizeof record->codecId, "%s", id);
}

}  // namespace

StreamConfig DescribeStream(const AVFormatContext* format, int32_t index) {
    StreamConfig d;
    if (format == nullptr || index < 0 || static_cast<unsigned>(index) >= format->nb_streams) {
        return d;
    }
    const AVCodecParameters* par = format->streams[index]->codecpar;
    d.index = index;
    d.mediaType = par->codec_type;
    d.codecName = avcodec_get_name(par->codec_id);
    if (par->extradata != nullptr && par->extradata_size > 0) {
        d.extradata = par->extradata;
        d.extradataSize = static_cast<uint32_t>(par->extradata_size);
    }
    return d;
}

bool TrackSetup(const AVFormatContext* format, int32_t audioStreamIndex, int32_t videoStreamIndex,
                MatroskaSegmentWriter* writer, MemoryStream* audioConfigCopy,
                MemoryStream* videoConfigCopy) {
    if (format == nullptr || format->nb_streams < 2 || writer == nullptr ||
        audioConfigCopy == nullptr || videoConfigCopy == nullptr) {
        return false;
    }
    const StreamConfig audio = DescribeStream(format, audioStreamIndex);
    const StreamConfig video = DescribeStream(format, videoStreamIndex);

    const bool audioNameOk =
        std::strcmp(audio.codecName, kAac) == 0 || std::strcmp(audio.codecName, kFlac) == 0;
    if (std::strcmp(video.codecName, kH264) != 0 || !audioNameOk) {
        return false;
    }
    if (video.extradataSize == 0 || audio.extradataSize < 2) {
        return false;
    }

    AacAudioParams sound;
    if (std::strcmp(audio.codecName, kAac) == 0) {
        ReadAacConfig(audio.extradata, audio.extradataSize, &sound);
    }
    AvcSpsInfo picture;
    if (video.extradata[0] == kAvcConfigurationVersion) {
        ReadAvcConfigSps(video.extradata, video.extradataSize, &picture);
    }
    if (sound.channels == 0 || sound.samplingFrequency == 0 || picture.width == 0 ||
        picture.height == 0) {
        return false;
    }

    TrackEntryRecord videoTrack;
    videoTrack.sourceStreamIndex = video.index;
    videoTrack.kind = TrackEntryRecord::kVideo;
    SetCodecId(&videoTrack, mkv::kCodecH264);
    videoTrack.codecPrivate.assign(video.extradata, video.extradata + video.extradataSize);
    videoTrack.pixelWidth = picture.width;
    videoTrack.pixelHeight = picture.height;

    TrackEntryRecord audioTrack;
    audioTrack.sourceStreamIndex = audio.index;
    audioTrack.kind = TrackEntryRecord::kAudio;
    SetCodecId(&audioTrack, mkv::kCodecAac);
    audioTrack.codecPrivate.assign(audio.extradata, audio.extradata + audio.extradataSize);
    audioTrack.samplingFrequency = sound.samplingFrequency;
    audioTrack.channels = sound.channels;
    audioTrack.bitDepth = sound.bitDepth;

    if (!StoreCopy(audio, audioConfigCopy) || !StoreCopy(video, videoConfigCopy)) {
        return false;
    }
    return writer->AddTrack(videoTrack) && writer->AddTrack(audioTrack);
}

bool CodecConfigUnchanged(const AVFormatContext* format, int32_t audioStreamIndex,
                          int32_t videoStreamIndex, const MemoryStream& audioConfigCopy,
                          const MemoryStream& videoConfigCopy) {
    return Matches(DescribeStream(format, audioStreamIndex), audioConfigCopy) &&
           Matches(DescribeStream(format, videoStreamIndex), videoConfigCopy);
}
