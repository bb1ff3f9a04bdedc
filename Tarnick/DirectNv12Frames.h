// Decoding straight into NV12 payloads. Where a decoder writes exactly the
// picture's own rows and columns (H.264 and HEVC whose coded size is the
// picture size) and FFmpeg's alignment rules allow a luma line size equal to
// the width, this get_buffer2 gives each picture one pooled block:
//
//   | luma, width x height | NV12 chroma (Nv12Layout) | pad | U plane | pad | V plane | pad |
//   '---------- the output payload ---------'
//
// The decoder writes the luma plane in place and its own chroma planes behind
// the payload; handing the picture out needs only the chroma interleaved into
// the payload, instead of a copy of the whole picture. Other pictures keep
// FFmpeg's own buffers.
//
// A block is in use while the decoder keeps the picture (as a reference, or
// queued for output) or anyone holds a reference to it, such as the output
// sample made from it; it goes back to the pool when all let go. The decoder
// writes a picture only before handing it out and never touches the payload's
// chroma part.
//
// Threads: GetBuffer runs on FFmpeg's decoding threads (never two at once);
// everything else on the thread that drives the engine.
#pragma once

#include <atomic>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
}

#include "Tarnick/Nv12Layout.h"

struct Nv12BlockRegistry;

class DirectNv12Frames {
public:
    DirectNv12Frames() = default;
    ~DirectNv12Frames() { Detach(); }
    DirectNv12Frames(const DirectNv12Frames&) = delete;
    DirectNv12Frames& operator=(const DirectNv12Frames&) = delete;

    // Whether codec's decoder writes only the rows and columns of the
    // pictures it asks buffers for, and takes buffers from get_buffer2.
    static bool Suits(const AVCodec* codec);
    // Installs the get_buffer2 on context, which must not be open yet, for
    // pictures of layout's size. The context must be freed before Detach.
    // false: nothing installed (out of memory).
    bool Attach(AVCodecContext* context, Nv12Layout layout);
    // Gives the pool up; blocks still referenced live on until released.
    void Detach();
    // Off: new pictures get FFmpeg's own buffers (a host supplies the output
    // buffers). Pictures already in blocks stay there.
    void SetEnabled(bool on) { enabled_.store(on, std::memory_order_relaxed); }
    // frame's buffer when frame is a picture in a block (its luma plane at
    // the block's start), or null.
    AVBufferRef* BlockOf(const AVFrame* frame) const;

    // Where a block holds the decoder's chroma planes, in bytes from its start.
    struct ChromaPlanes {
        size_t u = 0;
        size_t v = 0;
        int pitch = 0;
        size_t blockSize = 0;  ///< bytes of the whole block
    };

private:
    static int GetBuffer(AVCodecContext* context, AVFrame* frame, int flags);
    // A block for a picture of the layout's size, or null (the caller falls back).
    AVBufferRef* NewBlock(AVCodecContext* context, ChromaPlanes* planes);

    AVBufferPool* pool_ = nullptr;         ///< made at the first block, on a decoding thread
    ChromaPlanes planes_;                  ///< of the pool's blocks
    Nv12BlockRegistry* blocks_ = nullptr;  ///< owned by the pool once it exists
    Nv12Layout layout_;
    std::atomic<bool> enabled_{true};
};
