/*
 * Moves decoded frames from FFmpeg into a first-in, first-out queue, and uses that queue to make
 * room when the decoder refuses a packet.
 */
#include "Tarnick/FrameQueue.h"

int FrameQueue::ReceiveAll(AVCodecContext* context, bool* ended) {
    *ended = false;
    for (;;) {
        FramePtr frame(av_frame_alloc());
        if (!frame) return AVERROR(ENOMEM);
        int ret = avcodec_receive_frame(context, frame.get());
        // Not a failure: the decoder has nothing more to give until it gets another packet.
        if (ret == AVERROR(EAGAIN)) return 0;
        if (ret == AVERROR_EOF) {
            *ended = true;
            return 0;
        }
        if (ret < 0) return ret;
        frames_.push_back(std::move(frame));
    }
}

bool FrameQueue::Pop(AVFrame* out) {
    if (frames_.empty()) return false;
    av_frame_move_ref(out, frames_.front().get());
    frames_.pop_front();
    return true;
}

int SendPacket(AVCodecContext* context, const AVPacket* packet, FrameQueue* queue) {
    int ret = avcodec_send_packet(context, packet);
    if (ret != AVERROR(EAGAIN)) return ret;
    bool ended = false;
    ret = queue->ReceiveAll(context, &ended);
    if (ret < 0) return ret;
    // The refused packet was not consumed, so it is sent again now that the output is drained.
    return avcodec_send_packet(context, packet);
}
