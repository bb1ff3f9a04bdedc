#include "Zelvora/mux/MatroskaMuxer.h"

#include "Zelvora/mux/MatroskaSegmentWriter.h"
#include "Zelvora/mux/TrackSetup.h"

extern "C" {
#include <libavformat/avformat.h>
}

MatroskaMuxer::MatroskaMuxer(MuxOutput* output) : output(output) {}

MatroskaMuxer::~MatroskaMuxer() = default;

int32_t MatroskaMuxer::Sink::Write(const void* bytes, uint32_t count) {
    if (owner->captureTarget)
        return static_cast<int32_t>(owner->captureTarget->Write(bytes, count));
    return owner->output ? static_cast<int32_t>(owner->output->WriteOutput(bytes, count)) : 0;
}

int64_t MatroskaMuxer::Sink::Tell() {
    if (owner->captureTarget) return owner->captureTarget->Position();
    return owner->output ? owner->output->TellOutput() : -1;
}

int64_t MatroskaMuxer::Sink::Seek(int64_t position) {
    // Refused while finishing, so that the Segment keeps its unknown size.
    if (owner->finishing || position < 0) return -1;
    if (owner->captureTarget) {
        if (position > UINT32_MAX || !owner->captureTarget->Seek(static_cast<uint32_t>(position)))
            return -1;
        return owner->captureTarget->Position();
    }
    if (!owner->output || !owner->output->SeekOutput(position)) return -1;
    return owner->output->TellOutput();
}

bool MatroskaMuxer::IsCodecConfigUnchanged(const PartStreams& part) const {
    if (!part.format) return false;
    return CodecConfigUnchanged(part.format, part.audioStreamIndex, part.videoStreamIndex,
                                audioConfigCopy, videoConfigCopy);
}

bool MatroskaMuxer::Begin(const PartStreams& part, double seconds) {
    if (writer) return false;
    writer.reset(new (std::nothrow) MatroskaSegmentWriter(&sink));
    if (!writer || !part.format ||
        !TrackSetup(part.format, part.audioStreamIndex, part.videoStreamIndex, writer.get(),
                    &audioConfigCopy, &videoConfigCopy))
        return false;
    duration = seconds;
    captureTarget = &headerBuffer;
    // One block per cluster: every read of the joined stream ends on a closed cluster.
    writer->maxClusterBytes = 1;
    bool written = writer->WriteHeader(seconds);
    captureTarget = nullptr;
    return written;
}

bool MatroskaMuxer::Finish(double seconds) {
    if (!writer) return false;
    duration = seconds;
    writer->CloseCluster();
    finishing = true;
    writer.reset();
    finishing = false;
    return true;
}

bool MatroskaMuxer::WritePacket(const MuxerPacket& packet) {
    if (!writer || packet.size < 0) return false;
    BlockRecord block{};
    block.streamIndex = packet.streamIndex;
    block.data = packet.data;
    block.size = static_cast<uint32_t>(packet.size);
    block.keyframe = packet.keyframe;
    block.time = packet.pts == AV_NOPTS_VALUE ? packet.dtsTime : packet.ptsTime;
    return writer->WriteFrame(block);
}
