// The video engine: an FFmpeg decoder configured from the input media type,
// one compressed sample in and at most one NV12 sample out per call, with the
// timestamp, clean-point, flush and drain rules of the transform. Times are in
// units of 100 ns. All methods except Invoke run under the transform lock.
#pragma once

#include <cstdint>
#include <optional>

#include "Tarnick/DirectNv12Frames.h"
#include "Tarnick/FrameQueue.h"
#include "Tarnick/Nv12Packer.h"
#include "Tarnick/PictureBlocks.h"
#include "platform/com/ComObject.h"
#include "tarnick/Tarnick.h"

extern "C" {
struct SwsContext;
}

class VideoDecoder final : public ComObject<VideoDecoder, IMFAsyncCallback> {
public:
    VideoDecoder() = default;

    HRESULT QueryInterface(REFIID riid, void** object) override;
    HRESULT GetParameters(DWORD* flags, DWORD* queue) override;
    // Runs the PlaneCopyJob that is the result's state (a work-queue thread).
    HRESULT Invoke(IMFAsyncResult* result) override;

    // Opens the decoder for codecId as input describes; *output receives the
    // NV12 output type. On failure the engine holds what it made until it dies.
    HRESULT Initialise(AVCodecID codecId, IMFMediaType* input, IMFMediaType** output);
    // input null drains. S_OK gives one new sample in *output.
    HRESULT ProcessSample(IMFSample* input, IMFSample** output);
    void Flush();

    IOutputSampleAllocator* Allocator() const { return allocator_.Get(); }
    // The host's buffers are written only when a picture is handed out: with
    // an allocator, pictures are decoded into FFmpeg's own buffers.
    void SetAllocator(IOutputSampleAllocator* allocator) {
        allocator_ = allocator;
        direct_.SetEnabled(!allocator);
    }

private:
    friend class ComObject<VideoDecoder, IMFAsyncCallback>;
    ~VideoDecoder();
    void Teardown();
    HRESULT Decode(const uint8_t* data, int size, std::optional<int64_t> time, int64_t duration,
                   bool cleanPoint, bool discontinuity);
    HRESULT ExamineFirstPicture();
    HRESULT BuildOutputSample(IMFSample** output);
    // A sample whose buffer is the frame's NV12 block, its chroma written now.
    HRESULT WrapBlock(AVBufferRef* block, IMFSample** output);
    // The field attributes of the frame being handed out (none when progressive).
    void MarkFields(IMFSample* sample) const;
    void FlushCodec();

    const AVCodec* codec_ = nullptr;
    CodecContextPtr context_;
    FramePtr frame_;    ///< the picture being handed out
    PacketPtr packet_;  ///< reused for every send
    FrameQueue pending_;
    SwsContext* scaler_ = nullptr;
    bool formatReady_ = false;
    bool needsScaler_ = false;  ///< the first picture was not 8-bit 4:2:0 planar
    int firstFormat_ = -1;      ///< AVPixelFormat of the first picture
    bool rebaseOnNextInput_ = false;
    bool drainStarted_ = false;  ///< the decoder was sent the end of the stream
    // Decoder failures not yet returned as E_FAIL: one that comes while
    // pictures wait to be handed out is returned once none waits.
    int unreportedFailures_ = 0;
    static constexpr int kMaxDrainFailures = 64;  ///< failures one drain call reads past
    ComPtr<IMFMediaType> inputType_;
    int outputSampleSize_ = 0;  ///< bytes of an NV12 payload (Nv12Layout of the output size)
    int outputWidth_ = 0;
    int outputHeight_ = 0;
    int64_t nextTimestamp_ = 0;  ///< 100 ns
    int64_t frameDuration_ = 0;  ///< 100 ns; 0 until a source for it is found
    bool synthesizeTimestamps_ = false;
    bool progressive_ = false;
    bool checkFirstPacket_ = false;
    bool waitForKeyFrame_ = false;
    ComPtr<IOutputSampleAllocator> allocator_;
    PlaneCopyQueues copy_;
    DirectNv12Frames direct_;    ///< the context calls it: Teardown frees the context first
    PictureBlockPool payloads_;  ///< the payloads of own samples that pictures are copied into
};
