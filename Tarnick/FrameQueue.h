// Decoded frames received from FFmpeg but not handed out yet. A packet can
// yield more than one frame while each call hands out one; the rest wait here
// for the next calls instead of being lost.
#pragma once

#include <deque>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

class FrameQueue {
public:
    // Receives every frame the decoder has ready. Returns 0, or the decoder's
    // error when it reported one (frames received before it stay queued).
    // *ended is set when the decoder reported the end of a drain.
    int ReceiveAll(AVCodecContext* context, bool* ended);
    // Moves the oldest frame into out; false when none waits.
    bool Pop(AVFrame* out);
    bool Empty() const { return frames_.empty(); }
    void Clear() { frames_.clear(); }

private:
    std::deque<FramePtr> frames_;
};

// Sends one packet (null: start draining); when the decoder is full, first
// moves its ready frames into queue. Returns 0 or the decoder's error.
int SendPacket(AVCodecContext* context, const AVPacket* packet, FrameQueue* queue);
