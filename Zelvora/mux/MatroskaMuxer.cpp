/*
 * Connects the packet pump to the segment writer: packets are put into the form their track
 * expects and handed on as blocks. The writer's bytes return through Sink, which picks their
 * destination from the muxer's state. Begin must succeed before WritePacket, and Finish ends the
 * writer.
 */
#include "Zelvora/mux/MatroskaMuxer.h"

#include "Zelvora/mux/MatroskaSegmentWriter.h"
#include "Zelvora/mux/TrackSetup.h"

extern "C" {
#include <libavformat/avformat.h>
}

MatroskaMuxer::MatroskaMuxer(MuxOutput* output) : output(output) {}

MatroskaMuxer::~MatroskaMuxer() = default;

int32_t MatroskaMuxer::Sink::Write(const void* bytes, uint32_t count) {
    // The capture target takes precedence, so header bytes never reach the output during Begin.
    // With neither destination 0 bytes are reported as written.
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
        // The memory stream takes 32-bit positions, so larger ones are refused instead of being
        // cut short.
        if (position > UINT32_MAX || !owner->captureTarget->Seek(static_cast<uint32_t>(position)))
            return -1;
        return owner->captureTarget->Position();
    }
    if (!owner->output || !owner->output->SeekOutput(position)) return -1;
    return owner->output->TellOutput();
}

bool MatroskaMuxer::UsePart(const PartCodecs& part, std::string* reason) {
    std::string why;
    CodecMatch match = MatchPartCodecs(trackCodecs, part, &why);
    if (match == CodecMatch::Refused) {
        if (reason) *reason = why;
        return false;
    }
    // Set once and not cleared here, so later parts that match the track header still pass true to
    // the shaper.
    if (match == CodecMatch::NewVideoSets) setsChanged = true;
    shaper.UsePart(trackCodecs, part, setsChanged);
    return true;
}

bool MatroskaMuxer::Begin(const PartCodecs& part, double seconds) {
    if (writer) return false;
    writer.reset(new (std::nothrow) MatroskaSegmentWriter(&sink));
    if (!writer || !TrackSetup(part, writer.get())) return false;
    trackCodecs = part;
    shaper.UsePart(trackCodecs, trackCodecs, false);
    duration = seconds;
    // Must be set before WriteHeader and cleared after it, or packets would land in headerBuffer.
    captureTarget = &headerBuffer;
    // One block per cluster: every read of the joined stream ends on a closed cluster.
    writer->maxClusterBytes = 1;
    if (reserveSeekHead) writer->seekHeadRoom = MatroskaSegmentWriter::kSeekHeadRoom;
    bool written = writer->WriteHeader(seconds);
    captureTarget = nullptr;
    return written;
}

bool MatroskaMuxer::Finish(double seconds) {
    if (!writer) return false;
    duration = seconds;
    // The cluster is closed while seeking still works, so its size can be filled in; only the
    // writer's destruction runs with seeks refused.
    writer->CloseCluster();
    finishing = true;
    writer.reset();
    finishing = false;
    return true;
}

bool MatroskaMuxer::WritePacket(const MuxerPacket& packet) {
    if (!writer || packet.size < 0) return false;
    const uint8_t* data = packet.data;
    size_t size = static_cast<size_t>(packet.size);
    bool shaped = true;
    if (packet.streamIndex == trackCodecs.videoStream) {
        shaped = shaper.ShapeVideo(packet.data, size, packet.keyframe != 0, &data, &size);
    } else if (packet.streamIndex == trackCodecs.audioStream) {
        shaped = shaper.ShapeAudio(packet.data, size, &data, &size);
    }
    if (!shaped) {
        // A frame that does not read as its part declares goes out as it came.
        data = packet.data;
        size = static_cast<size_t>(packet.size);
    }
    // Checked before the cast below, as a block's size has 32 bits.
    if (size > UINT32_MAX) return false;
    BlockRecord block{};
    block.streamIndex = packet.streamIndex;
    block.data = data;
    block.size = static_cast<uint32_t>(size);
    block.keyframe = packet.keyframe;
    block.invisible = packet.invisible;
    // Without a presentation time the decoding time stands in.
    block.time = packet.pts == AV_NOPTS_VALUE ? packet.dtsTime : packet.ptsTime;
    return writer->WriteFrame(block);
}
