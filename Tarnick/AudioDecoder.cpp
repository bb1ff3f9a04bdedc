/*
 * Decodes compressed audio with FFmpeg and wraps the result in Media Foundation samples.
 * Initialise must succeed first: it opens the decoder from the input type and fixes outputFormat_,
 * against which later frames are checked. ProcessSample then sends the locked input bytes as a
 * packet, collects the ready frames in pending_ and turns the oldest into one output sample.
 * Output times come from nextTimestamp_, a running clock advanced by each frame's duration, not
 * from the frames' own timestamps. Flush empties the queue and the decoder and lets the next timed
 * input restart that clock.
 */
#include "Tarnick/AudioDecoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include "Tarnick/OutputTypes.h"
#include "platform/com/ComPtr.h"
#include "platform/mf/MfError.h"

namespace {

constexpr size_t kHeAacInfoBytes = 12;  // HEAACWAVEINFO fields after its WAVEFORMATEX
constexpr uint8_t kAlacAtomHeader[12] = {0, 0, 0, 0x24, 'a', 'l', 'a', 'c', 0, 0, 0, 0};

// Frees the blob on each return path of SetExtradata; GetAllocatedBlob allocates it with the COM
// task allocator.
struct TaskMemory {
    UINT8* p = nullptr;
    ~TaskMemory() { CoTaskMemFree(p); }
};

// Extradata for codecId from the type's user data; false leaves the context without.
void SetExtradata(AVCodecContext* c, AVCodecID codecId, IMFMediaType* input) {
    TaskMemory blob;
    UINT32 size = 0;
    if (FAILED(input->GetAllocatedBlob(MF_MT_USER_DATA, &blob.p, &size))) return;
    size_t extraSize = size;
    if (codecId == AV_CODEC_ID_AAC) {
        // At least two bytes must follow the info fields, so a 14-byte blob is the smallest
        // accepted and gives 2 bytes of extradata.
        if (size < kHeAacInfoBytes + 2) return;
        extraSize = size - kHeAacInfoBytes;
    } else if (codecId == AV_CODEC_ID_ALAC) {
        extraSize = size + sizeof(kAlacAtomHeader);
    }
    // Keeps the cast to int at the end in range, with room left for the padding.
    if (extraSize > static_cast<size_t>(INT32_MAX) - 2 * AV_INPUT_BUFFER_PADDING_SIZE) return;
    size_t allocation = std::max<size_t>(2 * static_cast<size_t>(size) + 32,
                                         extraSize + AV_INPUT_BUFFER_PADDING_SIZE);
    // The av_ allocator is required because avcodec_free_context frees extradata itself. Zeroing
    // matters too: FFmpeg's bitstream readers may run past the end and expect zero padding there.
    auto* data = static_cast<uint8_t*>(av_mallocz(allocation));
    if (!data) return;
    if (codecId == AV_CODEC_ID_AAC) {
        std::memcpy(data, blob.p + kHeAacInfoBytes, extraSize);
    } else if (codecId == AV_CODEC_ID_ALAC) {
        // An 'alac' atom around the ALACSpecificConfig; its size field is 36 whatever the blob's
        // size.
        std::memcpy(data, kAlacAtomHeader, sizeof(kAlacAtomHeader));
        if (size) std::memcpy(data + sizeof(kAlacAtomHeader), blob.p, size);
    } else if (size) {
        std::memcpy(data, blob.p, size);
    }
    c->extradata = data;
    c->extradata_size = static_cast<int>(extraSize);
}

}  // namespace

HRESULT AudioDecoder::Initialise(AVCodecID codecId, IMFMediaType* input, IMFMediaType** output) {
    if (!input || !output) return E_POINTER;
    const AVCodec* codec = avcodec_find_decoder(codecId);
    if (codec) context_.reset(avcodec_alloc_context3(codec));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!codec || !context_ || !frame_ || !packet_) return E_FAIL;
    nextTimestamp_ = 0;
    cachedDuration_ = 0;
    cachedSampleCount_ = 0;

    AVCodecContext* c = context_.get();
    // Attributes missing from the type read as 0, so an unknown channel count leaves the layout
    // for the decoder to determine.
    UINT32 channels = MFGetAttributeUINT32(input, MF_MT_AUDIO_NUM_CHANNELS, 0);
    if (channels > 64) return E_FAIL;
    if (channels) av_channel_layout_default(&c->ch_layout, static_cast<int>(channels));
    c->sample_rate =
        static_cast<int>(MFGetAttributeUINT32(input, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0));
    c->bits_per_coded_sample =
        static_cast<int>(MFGetAttributeUINT32(input, MF_MT_AUDIO_BITS_PER_SAMPLE, 0));
    c->block_align = static_cast<int>(MFGetAttributeUINT32(input, MF_MT_AUDIO_BLOCK_ALIGNMENT, 0));
    c->bit_rate = MFGetAttributeUINT32(input, MF_MT_AVG_BITRATE, 0);
    c->err_recognition = 0;
    c->thread_count = 1;
    c->thread_type = 0;
    // Ticks of 100 ns, the unit of Media Foundation sample times, so ProcessSample can store them
    // in pts unscaled.
    c->pkt_timebase = AVRational{1, 10000000};
    // Must come before avcodec_open2, since decoders parse their extradata while opening.
    SetExtradata(c, codecId, input);
    if (codecId == AV_CODEC_ID_FLAC) c->request_sample_fmt = AV_SAMPLE_FMT_S16;

    if (avcodec_open2(c, codec, nullptr) < 0) return E_FAIL;
    // Checked after opening because the decoder may replace the channel count, rate or sample
    // format taken from the input type. Only mono and stereo pass, whatever count the type
    // announced.
    int openedChannels = c->ch_layout.nb_channels;
    AVSampleFormat fmt = c->sample_fmt;
    if (openedChannels < 1 || openedChannels > 2 || c->sample_rate < 8000 ||
        fmt == AV_SAMPLE_FMT_NONE || fmt == AV_SAMPLE_FMT_DBL || fmt == AV_SAMPLE_FMT_DBLP) {
        return E_FAIL;
    }
    planar_ = av_sample_fmt_is_planar(fmt) != 0;
    outputFormat_ = AudioFormatOf(c);
    return BuildAudioOutputType(outputFormat_, output);
}

void AudioDecoder::Flush() {
    // With -1 an input without a time is refused until a timed one has set the clock. Initialise
    // starts at 0 instead, so the first output after it is stamped 0 whatever the input's time.
    nextTimestamp_ = -1;
    pending_.Clear();
    if (context_) avcodec_flush_buffers(context_.get());
}

HRESULT AudioDecoder::ProcessSample(IMFSample* input, IMFSample** output) {
    if (!input) return E_INVALIDARG;
    if (!output) return E_POINTER;
    if (!context_ || !avcodec_is_open(context_.get())) return E_FAIL;
    AVCodecContext* c = context_.get();

    ComPtr<IMFMediaBuffer> inBuffer;
    HRESULT hr = input->ConvertToContiguousBuffer(inBuffer.GetAddressOf());
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    DWORD length = 0;
    hr = inBuffer->Lock(&data, nullptr, &length);
    if (FAILED(hr)) return hr;
    // Declared after inBuffer, so it is destroyed first and unlocks the buffer while the reference
    // is still held.
    struct Unlocker {
        IMFMediaBuffer* b;
        ~Unlocker() { b->Unlock(); }
    } unlocker{inBuffer.Get()};
    if (length == 0) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    if (length > static_cast<DWORD>(INT32_MAX)) return E_INVALIDARG;

    LONGLONG time = 0;
    bool hasTime = SUCCEEDED(input->GetSampleTime(&time));
    if (!hasTime && nextTimestamp_ == -1) return MF_E_INVALID_TIMESTAMP;
    if (hasTime && nextTimestamp_ == -1) nextTimestamp_ = time;
    // Resets only the decoder's state; unlike Flush, it keeps the frames already queued and the
    // running output time.
    if (MFGetAttributeUINT32(input, MFSampleExtension_Discontinuity, 0)) avcodec_flush_buffers(c);

    packet_->data = data;
    packet_->size = static_cast<int>(length);
    packet_->pts = (hasTime && time > 0) ? time : AV_NOPTS_VALUE;
    packet_->dts = AV_NOPTS_VALUE;
    packet_->duration = 0;
    packet_->flags = 0;
    int ret = SendPacket(c, packet_.get(), &pending_);
    // The packet only borrowed the locked bytes and has no buffer reference, so FFmpeg copied what
    // it needs. Clearing the fields keeps packet_ from pointing into memory that is unlocked on
    // return.
    packet_->data = nullptr;
    packet_->size = 0;
    // An error is reported only when no frame waits; otherwise the call goes on and hands out a
    // queued frame.
    if (ret < 0 && pending_.Empty()) return E_FAIL;
    bool ended = false;
    ret = pending_.ReceiveAll(c, &ended);
    if (ret < 0 && pending_.Empty()) return E_FAIL;
    if (!pending_.Pop(frame_.get())) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    AVFrame* f = frame_.get();
    if (f->nb_samples == 0) {
        av_frame_unref(f);
        return MF_E_TRANSFORM_NEED_MORE_INPUT;
    }

    const WAVEFORMATEX& wf = outputFormat_;
    int64_t duration;
    // Frames mostly repeat one size, so the last result is reused. With nBlockAlign 4 and
    // nAvgBytesPerSec 192000, 1024 samples are 4096 bytes and last 213333 units, rounded down. The
    // product, 40960000000, needs the 64-bit arithmetic.
    if (f->nb_samples == cachedSampleCount_) {
        duration = cachedDuration_;
    } else {
        uint32_t bytes = static_cast<uint32_t>(f->nb_samples) * wf.nBlockAlign;
        duration = wf.nAvgBytesPerSec
                       ? static_cast<int64_t>(uint64_t{bytes} * 10000000u / wf.nAvgBytesPerSec)
                       : 0;
        cachedDuration_ = duration;
        cachedSampleCount_ = f->nb_samples;
    }

    // A frame that no longer fits the announced format is dropped and reported as a stream change,
    // with no output sample.
    if (f->ch_layout.nb_channels != wf.nChannels ||
        static_cast<DWORD>(f->sample_rate) != wf.nSamplesPerSec) {
        hr = MF_E_TRANSFORM_STREAM_CHANGE;
    } else {
        DWORD size = static_cast<DWORD>(wf.nBlockAlign) * static_cast<DWORD>(f->nb_samples);
        ComPtr<IMFSample> sample;
        ComPtr<IMFMediaBuffer> buffer;
        hr = MFCreateSample(sample.GetAddressOf());
        if (SUCCEEDED(hr)) hr = MFCreateMemoryBuffer(2 * size, buffer.GetAddressOf());
        BYTE* out = nullptr;
        if (SUCCEEDED(hr)) hr = buffer->Lock(&out, nullptr, nullptr);
        if (SUCCEEDED(hr)) {
            WriteSamples(f, out, size);
            buffer->Unlock();
            // The buffer was created with twice this capacity; the current length tells the host
            // how many bytes hold samples.
            hr = buffer->SetCurrentLength(size);
        }
        if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.Get());
        if (SUCCEEDED(hr)) hr = sample->SetSampleTime(nextTimestamp_);
        if (SUCCEEDED(hr)) hr = sample->SetSampleDuration(duration);
        if (SUCCEEDED(hr)) *output = sample.Detach();
    }
    // The samples were copied, so the frame can go. frame_ must be empty again before the next
    // Pop, which moves a new reference into it.
    av_frame_unref(f);
    // Advances even when building the sample failed, so later outputs keep their place in time.
    nextTimestamp_ += duration;
    return hr;
}

void AudioDecoder::WriteSamples(const AVFrame* f, uint8_t* out, size_t size) const {
    if (!planar_) {
        std::memcpy(out, f->data[0], size);
        return;
    }
    size_t unit;
    switch (context_->sample_fmt) {
        case AV_SAMPLE_FMT_U8P:
            unit = 1;
            break;
        case AV_SAMPLE_FMT_S16P:
            unit = 2;
            break;
        case AV_SAMPLE_FMT_S32P:
        case AV_SAMPLE_FMT_FLTP:
            unit = 4;
            break;
        default:
            return;
    }
    // Takes one sample from each plane in turn: stereo planes L0 L1 and R0 R1 become L0 R0 L1 R1.
    const int channels = f->ch_layout.nb_channels;
    for (int i = 0; i < f->nb_samples; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
            std::memcpy(out, f->extended_data[ch] + static_cast<size_t>(i) * unit, unit);
            out += unit;
        }
    }
}
