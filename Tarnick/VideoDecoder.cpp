/*
 * Decodes one video stream with FFmpeg and hands out pictures as NV12 Media Foundation samples.
 * Initialise configures and opens the codec from the input type; ProcessSample passes a sample to
 * Decode, which collects finished pictures in pending_ and moves one into frame_, and
 * BuildOutputSample turns frame_ into a sample by wrapping its memory or by packing a copy. A null
 * input drains the decoder. Flush prepares for a seek and for some subtypes rebuilds the codec
 * through Teardown and Initialise. Copies split over the work queues come back in through Invoke.
 */
#include "Tarnick/VideoDecoder.h"

#include <algorithm>
#include <thread>

extern "C" {
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "Tarnick/FrameMediaBuffer.h"
#include "Tarnick/Nv12Copy.h"
#include "Tarnick/Nv12Layout.h"
#include "Tarnick/OutputTypes.h"
#include "common/avc/AvcSpsReader.h"
#include "platform/mf/MfError.h"

namespace {

constexpr double kTicksPerSecond = 10000000.0;  // 100 ns units

// (1 / rate) seconds in 100 ns units, truncated toward zero.
int64_t DurationOf(double rate) {
    // 25 frames per second gives 400000, and 30 gives 333333 with the fraction dropped.
    return static_cast<int64_t>((1.0 / rate) * kTicksPerSecond);
}

// The first field of the subtype with A-Z lowered, up to the first zero byte.
unsigned CodecTagOf(REFGUID subtype) {
    unsigned tag = 0;
    for (int i = 0; i < 4; ++i) {
        // The lowest byte is the first character: 'H264' becomes 'h264', since 0x48 + 0x20 is 0x68
        // and digits are left alone.
        unsigned c = (subtype.Data1 >> (8 * i)) & 0xFF;
        if (c == 0) break;
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        tag |= c << (8 * i);
    }
    return tag;
}

bool IsOneOf(REFGUID g, std::initializer_list<GUID> set) {
    return std::any_of(set.begin(), set.end(), [&](const GUID& x) { return x == g; });
}

int DecoderThreadCount(REFGUID subtype) {
    if (subtype == MFVideoFormat_MPG1) return 1;
    // hardware_concurrency may return 0, which gives one thread; 8 processors give 9, and 32 are
    // capped at 16.
    unsigned processors = std::thread::hardware_concurrency();
    return static_cast<int>(std::min(processors + 1, 16u));
}

}  // namespace

VideoDecoder::~VideoDecoder() {
    Teardown();
}

HRESULT VideoDecoder::QueryInterface(REFIID riid, void** object) {
    return QueryFor(riid, object, static_cast<IMFAsyncCallback*>(this),
                    {&IID_IUnknown, &IID_IMFAsyncCallback});
}

HRESULT VideoDecoder::GetParameters(DWORD*, DWORD*) {
    return E_NOTIMPL;
}

HRESULT VideoDecoder::Invoke(IMFAsyncResult* result) {
    if (!result) return E_POINTER;
    // The cast holds only while every work item posted with this callback carries a PlaneCopyJob.
    // The pointer is borrowed; copy_ keeps the job alive while the packing thread waits.
    auto* job = static_cast<PlaneCopyJob*>(result->GetStateNoAddRef());
    if (!job) return E_POINTER;
    job->Run();
    return S_OK;
}

// Order matters here: the context's fields and extradata are set before avcodec_open2, and the
// output size is read after it, because opening can change width and height. Flush calls this
// again after Teardown, so state that Teardown leaves alone, such as frameDuration_ and
// progressive_, is reset near the top.
HRESULT VideoDecoder::Initialise(AVCodecID codecId, IMFMediaType* input, IMFMediaType** output) {
    if (!input || !output) return E_POINTER;
    codec_ = avcodec_find_decoder(codecId);
    if (codec_) context_.reset(avcodec_alloc_context3(codec_));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!codec_ || !context_ || !frame_ || !packet_) return E_FAIL;

    frameDuration_ = 0;
    nextTimestamp_ = 0;
    synthesizeTimestamps_ = false;
    progressive_ = false;

    UINT32 width = 0, height = 0;
    if (FAILED(MFGetAttributeSize(input, MF_MT_FRAME_SIZE, &width, &height))) width = height = 0;
    UINT32 num = 0, den = 0;
    if (SUCCEEDED(MFGetAttributeRatio(input, MF_MT_FRAME_RATE, &num, &den)) && num && den) {
        frameDuration_ = DurationOf(static_cast<double>(num) / static_cast<double>(den));
    }
    GUID subtype = GUID_NULL;
    if (FAILED(input->GetGUID(MF_MT_SUBTYPE, &subtype))) subtype = GUID_NULL;

    AVCodecContext* c = context_.get();
    c->codec_id = codecId;
    c->codec_tag = CodecTagOf(subtype);
    c->width = c->coded_width = static_cast<int>(width);
    c->height = c->coded_height = static_cast<int>(height);
    c->err_recognition = 0;
    c->workaround_bugs = FF_BUG_AUTODETECT;
    // Media Foundation times are in 100 ns units, so packet times can go in unconverted.
    c->pkt_timebase = AVRational{1, 10000000};
    c->thread_count = DecoderThreadCount(subtype);
    c->bit_rate = MFGetAttributeUINT32(input, MF_MT_AVG_BITRATE, 0);
    UINT32 profile = MFGetAttributeUINT32(input, MF_MT_MPEG2_PROFILE, 0);
    UINT32 level = MFGetAttributeUINT32(input, MF_MT_MPEG2_LEVEL, 0);
    if (static_cast<int32_t>(profile) > 0) c->profile = static_cast<int>(profile);
    if (static_cast<int32_t>(level) > 0) c->level = static_cast<int>(level);

    // Extradata: the sequence header, else the user data; the H.264 and HEVC
    // subtypes carry their parameter sets in the stream and get none.
    UINT32 headerSize = 0, userSize = 0;
    if (FAILED(input->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &headerSize))) headerSize = 0;
    if (FAILED(input->GetBlobSize(MF_MT_USER_DATA, &userSize))) userSize = 0;
    bool inBandParameters = IsOneOf(subtype, {MFVideoFormat_H264, MFVideoFormat_H264_ES,
                                              MFVideoFormat_HEVC, MFVideoFormat_HEVC_ES});
    if ((headerSize || userSize) && !inBandParameters) {
        UINT32 n = headerSize ? headerSize : userSize;
        // FFmpeg's bitstream readers may read past the end of extradata, so it needs zeroed
        // padding behind it. The context owns the block once it is assigned; after a failed read
        // it is freed here.
        auto* data =
            static_cast<uint8_t*>(av_mallocz(n + std::max(32, AV_INPUT_BUFFER_PADDING_SIZE)));
        if (data) {
            const GUID& key = headerSize ? MF_MT_MPEG_SEQUENCE_HEADER : MF_MT_USER_DATA;
            if (SUCCEEDED(input->GetBlob(key, data, n, nullptr))) {
                c->extradata = data;
                c->extradata_size = static_cast<int>(n);
            } else {
                av_free(data);
            }
        }
    }

    // 'avc1': the configuration record's first SPS may give a fixed frame rate.
    if (codecId == AV_CODEC_ID_H264 && subtype == FourCCGuid("avc1") && c->extradata) {
        // A record that is not version 1, or whose SPS runs past its end, leaves
        // every value 0; an SPS that ends early keeps what was read before.
        AvcSpsInfo sps;
        ReadAvcConfigSps(c->extradata, static_cast<size_t>(c->extradata_size), &sps);
        // A timeScale of 50 over 2 gives 25 frames per second, hence a duration of 400000. Zero
        // values are turned away before the division, and 1 and 240 themselves lie outside the
        // accepted range. From then on output times are counted up by that duration rather than
        // taken from the pictures.
        if (sps.fixedFrameRate && sps.frameMbsOnly && sps.timeScale && sps.twiceNumUnitsInTick) {
            double rate =
                static_cast<double>(sps.timeScale) / static_cast<double>(sps.twiceNumUnitsInTick);
            if (rate > 1.0 && rate < 240.0) {
                frameDuration_ = DurationOf(rate);
                synthesizeTimestamps_ = true;
            }
        }
        // Needs no usable rate: a stream coded only in frames is progressive whatever its timing.
        if (sps.frameMbsOnly) progressive_ = true;
    }

    // Pictures of the input's size decode straight into NV12 payloads; the
    // host's allocator, when it has one, turns that off again.
    if (DirectNv12Frames::Suits(codec_) && direct_.Attach(c, Nv12Layout{c->width, c->height}))
        direct_.SetEnabled(!allocator_);

    if (!avcodec_is_open(c) && avcodec_open2(c, codec_, nullptr) < 0) {
        Teardown();
        return E_FAIL;
    }

    // Flush reopens the codec from inputType_, so it is a separate copy that later changes to the
    // host's object do not reach.
    ComPtr<IMFMediaType> copy;
    if (FAILED(MFCreateMediaType(copy.GetAddressOf())) || FAILED(input->CopyAllItems(copy.Get()))) {
        Teardown();
        return E_FAIL;
    }
    inputType_ = copy;

    HRESULT hr = copy_.Create();
    if (FAILED(hr)) return hr;

    if (IsOneOf(subtype, {MFVideoFormat_MPG1, MFVideoFormat_H263, FourCCGuid("VP60"),
                          FourCCGuid("VP6F"), MFVideoFormat_VP80, MFVideoFormat_VP90})) {
        progressive_ = true;
    }
    if (subtype == MFVideoFormat_MPG1 || subtype == MFVideoFormat_MPEG2)
        synthesizeTimestamps_ = true;

    // 1920 × 1080 gives 2073600 + 1036800 = 3110400 bytes. The upper limit keeps the cast to int
    // below from overflowing.
    const size_t sampleBytes = Nv12Layout{c->width, c->height}.TotalBytes();
    if (c->width <= 0 || c->height <= 0 || sampleBytes > INT32_MAX) return E_FAIL;
    outputSampleSize_ = static_cast<int>(sampleBytes);
    checkFirstPacket_ = true;
    waitForKeyFrame_ = false;
    outputWidth_ = c->width;
    outputHeight_ = c->height;
    return BuildVideoOutputType(c->width, c->height, outputSampleSize_, progressive_, input,
                                output);
}

// Leaves allocator_ and the values that Initialise sets anew, such as nextTimestamp_. Afterwards
// ProcessSample returns E_FAIL, because context_ is null.
void VideoDecoder::Teardown() {
    copy_.Free();
    if (scaler_) sws_freeContext(scaler_);
    scaler_ = nullptr;
    context_.reset();  // closes the codec and frees its extradata
    frame_.reset();
    packet_.reset();
    pending_.Clear();
    direct_.Detach();  // no decoding thread asks for buffers any more
    payloads_.reset();
    codec_ = nullptr;
    formatReady_ = false;
    needsScaler_ = false;
    firstFormat_ = -1;
    rebaseOnNextInput_ = false;
    drainStarted_ = false;
    unreportedFailures_ = 0;
    inputType_ = nullptr;
}

// Drops the codec's buffered pictures and ends a drain; pictures already in pending_ are kept.
void VideoDecoder::FlushCodec() {
    avcodec_flush_buffers(context_.get());
    drainStarted_ = false;
}

void VideoDecoder::Flush() {
    if (!context_ || !avcodec_is_open(context_.get())) return;
    FlushCodec();
    pending_.Clear();
    unreportedFailures_ = 0;  // of the stretch the host seeks away from
    GUID subtype = GUID_NULL;
    // Without inputType_ the subtype stays GUID_NULL, which is not in the list below, so the null
    // pointer is not used there.
    if (inputType_ && FAILED(inputType_->GetGUID(MF_MT_SUBTYPE, &subtype))) subtype = GUID_NULL;
    if (IsOneOf(subtype,
                {MFVideoFormat_H264, FourCCGuid("avc1"), MFVideoFormat_HEVC, FourCCGuid("hvc1"),
                 MFVideoFormat_H264_ES, MFVideoFormat_HEVC_ES, MFVideoFormat_MPEG2})) {
        // These decoders start again from a freshly opened codec. The output
        // type the transform holds stays; the allocator survives.
        ComPtr<IMFMediaType> fresh;
        if (SUCCEEDED(MFCreateMediaType(fresh.GetAddressOf())) &&
            SUCCEEDED(inputType_->CopyAllItems(fresh.Get()))) {
            // Read before Teardown, which frees the context; fresh likewise keeps the attributes
            // once inputType_ is dropped.
            AVCodecID id = context_->codec_id;
            Teardown();
            ComPtr<IMFMediaType> unused;
            if (FAILED(Initialise(id, fresh.Get(), unused.GetAddressOf()))) {
                Teardown();  // ProcessSample now fails instead of decoding
            }
        }
    }
    // Set after the rebuild, because Teardown clears rebaseOnNextInput_. The next input must then
    // bring a time, and decoding waits for a clean point again.
    rebaseOnNextInput_ = true;
    checkFirstPacket_ = true;
}

// Hands out at most one picture per call. A null input drains: the host repeats it and gets one
// picture or failure each time, until MF_E_TRANSFORM_NEED_MORE_INPUT says that none is left.
HRESULT VideoDecoder::ProcessSample(IMFSample* input, IMFSample** output) {
    if (!output) return E_POINTER;
    if (!context_ || !avcodec_is_open(context_.get()) || !copy_.Ready()) return E_FAIL;
    int64_t inputDuration = 0;
    HRESULT hr;
    if (!input) {
        if (rebaseOnNextInput_) return MF_E_UNEXPECTED;
        hr = Decode(nullptr, 0, std::nullopt, 0, false, false);
    } else {
        ComPtr<IMFMediaBuffer> buffer;
        hr = input->ConvertToContiguousBuffer(buffer.GetAddressOf());
        if (FAILED(hr)) return hr;
        BYTE* data = nullptr;
        DWORD length = 0;
        hr = buffer->Lock(&data, nullptr, &length);
        if (FAILED(hr)) return hr;
        if (length == 0) {
            buffer->Unlock();
            return MF_E_TRANSFORM_NEED_MORE_INPUT;
        }
        std::optional<int64_t> time;
        LONGLONG t = 0;
        UINT64 dts = 0;
        // The presentation time is preferred, then the decode time. With neither, the input goes
        // on without a time, unless a flush has just made it the new starting point.
        if (SUCCEEDED(input->GetSampleTime(&t))) {
            time = t;
        } else if (SUCCEEDED(input->GetUINT64(MFSampleExtension_DecodeTimestamp, &dts))) {
            time = static_cast<int64_t>(dts);
        } else if (rebaseOnNextInput_) {
            buffer->Unlock();
            return MF_E_INVALID_TIMESTAMP;
        }
        LONGLONG d = 0;
        if (SUCCEEDED(input->GetSampleDuration(&d)) && d > 0) inputDuration = d;
        bool cleanPoint = MFGetAttributeUINT32(input, MFSampleExtension_CleanPoint, 0) != 0;
        bool discontinuity = MFGetAttributeUINT32(input, MFSampleExtension_Discontinuity, 0) != 0;
        if (rebaseOnNextInput_) {
            rebaseOnNextInput_ = false;
            nextTimestamp_ = *time;
        }
        if (length > static_cast<DWORD>(INT32_MAX)) {
            buffer->Unlock();
            return E_INVALIDARG;
        }
        hr = Decode(data, static_cast<int>(length), time, inputDuration, cleanPoint, discontinuity);
        buffer->Unlock();
    }
    if (hr != S_OK) return hr;

    ComPtr<IMFSample> sample;
    hr = BuildOutputSample(sample.GetAddressOf());
    if (FAILED(hr)) {
        av_frame_unref(frame_.get());
        return hr;
    }
    int64_t time;
    // With a duration of 400000 and nextTimestamp_ at 1000000, successive pictures get 1000000,
    // 1400000 and 1800000.
    if (synthesizeTimestamps_) {
        time = nextTimestamp_;
        nextTimestamp_ += frameDuration_;
    } else {
        // A picture without any time (an elementary stream's samples carry
        // none) follows the one before it by a frame.
        time = frame_->best_effort_timestamp;
        if (time == AV_NOPTS_VALUE) time = nextTimestamp_;
        nextTimestamp_ = time + frameDuration_;
    }
    av_frame_unref(frame_.get());
    sample->SetSampleTime(time);
    sample->SetSampleDuration(synthesizeTimestamps_
                                  ? frameDuration_
                                  : (inputDuration > 0 ? inputDuration : frameDuration_));
    *output = sample.Detach();
    return S_OK;
}

// The picture left in frame_ need not belong to the packet just sent: decoders delay and reorder,
// so a call may yield nothing or a picture from earlier input.
HRESULT VideoDecoder::Decode(const uint8_t* data, int size, std::optional<int64_t> time,
                             int64_t duration, bool cleanPoint, bool discontinuity) {
    AVCodecContext* c = context_.get();
    if (data) {
        if (checkFirstPacket_) {
            checkFirstPacket_ = false;
            // Decoding starts at a clean point: input before it is dropped with
            // MF_E_TRANSFORM_NEED_MORE_INPUT, and the codec is flushed when one arrives.
            if (!cleanPoint) waitForKeyFrame_ = true;
        }
        if (waitForKeyFrame_) {
            if (!cleanPoint) return MF_E_TRANSFORM_NEED_MORE_INPUT;
            waitForKeyFrame_ = false;
            FlushCodec();
        }
        if (discontinuity || drainStarted_)
            FlushCodec();  // a drained decoder takes no more packets until flushed
        // The packet only borrows the locked buffer, which ProcessSample unlocks after this call.
        // The pointer is therefore cleared as soon as the packet has been sent.
        packet_->data = const_cast<uint8_t*>(data);
        packet_->size = size;
        packet_->pts = time ? *time : AV_NOPTS_VALUE;
        packet_->dts = AV_NOPTS_VALUE;
        packet_->duration = duration;
        packet_->flags = cleanPoint ? AV_PKT_FLAG_KEY : 0;
        int ret = SendPacket(c, packet_.get(), &pending_);
        packet_->data = nullptr;
        packet_->size = 0;
        if (ret < 0) ++unreportedFailures_;
    } else if (!drainStarted_) {
        // The null packet that starts a drain is sent once; later null inputs only collect what
        // comes out.
        drainStarted_ = true;
        SendPacket(c, nullptr, &pending_);
    }
    bool ended = false;
    int ret = pending_.ReceiveAll(c, &ended);
    // A drain goes on past a picture that failed: the pictures behind it
    // still come out. Each failure ends at least one frame thread's picture,
    // so the decoder's pictures run out after a bounded number of them.
    for (int failed = 0; ret < 0 && !data && pending_.Empty() && failed < kMaxDrainFailures;
         ++failed) {
        // Two failures followed by a picture count two here; a failure still in ret when the loop
        // stops is counted once after it.
        ++unreportedFailures_;
        ret = pending_.ReceiveAll(c, &ended);
    }
    if (ret < 0) ++unreportedFailures_;
    if (!pending_.Pop(frame_.get())) {
        // A failure is told by the first call without a picture to hand out,
        // so that neither a picture nor the failure is lost.
        if (unreportedFailures_ > 0) {
            // One failure per call: with two outstanding, the next two calls without a picture
            // return E_FAIL before any asks for more input.
            --unreportedFailures_;
            return E_FAIL;
        }
        return MF_E_TRANSFORM_NEED_MORE_INPUT;
    }
    if (!formatReady_) {
        // Set before the examination, so a failed one is not repeated; BuildOutputSample then
        // refuses pictures that need the missing scaler.
        formatReady_ = true;
        HRESULT hr = ExamineFirstPicture();
        if (FAILED(hr)) {
            av_frame_unref(frame_.get());
            return hr;
        }
    }
    return S_OK;
}

HRESULT VideoDecoder::ExamineFirstPicture() {
    AVCodecContext* c = context_.get();
    AVRational fr = c->framerate;
    if (fr.num > 0 && fr.den > 0) {
        double rate = av_q2d(fr);
        // The codec's own rate fills in a missing duration, and replaces a known one only when
        // times are synthesized; 60 frames per second gives 166666. The fallback attribute below
        // is read only if the duration is still 0.
        if (rate > 0 && rate < 240 && (synthesizeTimestamps_ || frameDuration_ == 0))
            frameDuration_ = DurationOf(rate);
    }
    UINT32 num = 0, den = 0;
    if (frameDuration_ == 0 && inputType_ &&
        SUCCEEDED(MFGetAttributeRatio(inputType_.Get(), FallbackFrameRateAttribute, &num, &den)) &&
        num && den) {
        frameDuration_ = DurationOf(static_cast<double>(num) / static_cast<double>(den));
    }
    firstFormat_ = frame_->format;
    if (c->pix_fmt != AV_PIX_FMT_YUV420P) {
        needsScaler_ = true;
        scaler_ = sws_getContext(c->width, c->height, c->pix_fmt, c->width, c->height,
                                 AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler_) return E_ABORT;
    }
    if (c->field_order == AV_FIELD_PROGRESSIVE) progressive_ = true;
    return S_OK;
}

HRESULT VideoDecoder::BuildOutputSample(IMFSample** output) {
    const AVFrame* f = frame_.get();
    if (f->width != outputWidth_ || f->height != outputHeight_) return MF_E_TRANSFORM_STREAM_CHANGE;
    // The copy path was chosen for the first picture's format; another format
    // cannot go through it.
    if (f->format != firstFormat_) return MF_E_TRANSFORM_STREAM_CHANGE;
    if (needsScaler_ && !scaler_) return E_ABORT;

    if (!allocator_ && !scaler_) {
        // Only without an allocator and a scaler can the decoder's own block be the payload. A
        // null result sends the picture the copying way below.
        if (AVBufferRef* block = direct_.BlockOf(f)) {
            HRESULT hr = WrapBlock(block, output);
            if (SUCCEEDED(hr)) MarkFields(*output);
            return hr;
        }
    }

    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr;
    if (allocator_) {
        hr = allocator_->AllocateSample(sample.GetAddressOf());
        if (SUCCEEDED(hr) && !sample) hr = E_POINTER;
        if (SUCCEEDED(hr)) hr = sample->GetBufferByIndex(0, buffer.GetAddressOf());
    } else {
        // Own payloads come from a pool, so that each costs its page faults once.
        if (!payloads_) payloads_ = CreatePictureBlockPool(static_cast<size_t>(outputSampleSize_));
        AVBufferRef* block = payloads_ ? av_buffer_pool_get(payloads_.get()) : nullptr;
        hr = block ? CreateFrameMediaBuffer(block, static_cast<DWORD>(outputSampleSize_), f->width,
                                            buffer.GetAddressOf())
                   : E_OUTOFMEMORY;
        if (SUCCEEDED(hr)) hr = MFCreateSample(sample.GetAddressOf());
        if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.Get());
    }
    if (FAILED(hr)) return hr;

    BYTE* data = nullptr;
    DWORD maxLength = 0;
    hr = buffer->Lock(&data, &maxLength, nullptr);
    if (FAILED(hr)) return hr;
    // A host buffer smaller than a frame would be overrun by the packing.
    if (maxLength < static_cast<DWORD>(outputSampleSize_)) {
        buffer->Unlock();
        return MF_E_BUFFERTOOSMALL;
    }
    // This object is the callback whose Invoke runs the plane copies. The call returns only when
    // the copying is done, so the buffer can be unlocked at once.
    hr = PackFrameToNv12(data, f, scaler_, &copy_, this);
    buffer->Unlock();
    if (FAILED(hr)) return hr;
    hr = buffer->SetCurrentLength(static_cast<DWORD>(outputSampleSize_));
    if (FAILED(hr)) return hr;

    MarkFields(sample.Get());
    *output = sample.Detach();
    return S_OK;
}

HRESULT VideoDecoder::WrapBlock(AVBufferRef* block, IMFSample** output) {
    const AVFrame* f = frame_.get();
    // The luma is in place; the chroma part of the block becomes the decoder's
    // chroma planes interleaved. The sample keeps the block by a reference of
    // its own, beyond the frame's.
    const Nv12Layout layout{f->width, f->height};
    PackChromaToNv12(block->data + layout.LumaBytes(), f->data[1], f->data[2], f->width, f->height,
                     f->linesize[1]);
    // ProcessSample unrefs frame_ after this; without a second reference the block could be reused
    // or freed while the host still reads it.
    AVBufferRef* ref = av_buffer_ref(block);
    if (!ref) return E_OUTOFMEMORY;
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = CreateFrameMediaBuffer(ref, static_cast<DWORD>(outputSampleSize_), f->width,
                                        buffer.GetAddressOf());
    if (FAILED(hr)) return hr;
    ComPtr<IMFSample> sample;
    hr = MFCreateSample(sample.GetAddressOf());
    if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.Get());
    if (FAILED(hr)) return hr;
    *output = sample.Detach();
    return S_OK;
}

// Must run while frame_ still holds the picture, that is before ProcessSample unrefs it. For a
// progressive stream no attributes are set.
void VideoDecoder::MarkFields(IMFSample* sample) const {
    if (progressive_) return;
    const AVFrame* f = frame_.get();
    if (f->interlaced_frame) {
        sample->SetUINT32(MFSampleExtension_Interlaced, 1);
        sample->SetUINT32(MFSampleExtension_RepeatFirstField, f->repeat_pict != 0);
        // FFmpeg tells whether the top field is first and Media Foundation asks the reverse, so 0
        // becomes 1.
        sample->SetUINT32(MFSampleExtension_BottomFieldFirst, f->top_field_first == 0);
    } else {
        sample->SetUINT32(MFSampleExtension_Interlaced, 0);
    }
}
