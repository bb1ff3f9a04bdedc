// tarnick-decode: a host for the decoder transform. Demultiplexes INPUT with
// libavformat, feeds the best video (or audio) stream's packets to the
// transform one sample at a time, drains it at the end, and writes the
// decoded NV12 frames or PCM, or one checksum line per output.
#include <cstdio>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/md5.h>
}

#include "Host.h"
#include "Options.h"
#include "tarnick/StreamMediaType.h"

namespace {

constexpr AVRational kTicks = {1, 10000000};  // 100 ns

int Fail(const std::string& message) {
    std::fprintf(stderr, "tarnick-decode: %s\n", message.c_str());
    return 1;
}

std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
    return text;
}

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FileCloser {
    void operator()(FILE* f) const {
        if (f && f != stdout) std::fclose(f);
    }
};

// Writes each output's payload, or its checksum line.
class OutputWriter {
public:
    OutputWriter(FILE* file, bool md5) : file_(file), md5_(md5) {}

    bool Write(IMFSample* sample) {
        ComPtr<IMFMediaBuffer> buffer;
        if (FAILED(sample->ConvertToContiguousBuffer(buffer.GetAddressOf()))) return false;
        BYTE* data = nullptr;
        DWORD length = 0;
        if (FAILED(buffer->Lock(&data, nullptr, &length))) return false;
        bool ok;
        if (md5_) {
            uint8_t sum[16];
            av_md5_sum(sum, data, static_cast<size_t>(length));
            LONGLONG time = 0, duration = 0;
            sample->GetSampleTime(&time);
            sample->GetSampleDuration(&duration);
            char hex[33];
            for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
            ok = std::fprintf(file_, "%lld %lld %s\n", static_cast<long long>(time),
                              static_cast<long long>(duration), hex) > 0;
        } else {
            ok = std::fwrite(data, 1, length, file_) == length;
        }
        buffer->Unlock();
        return ok;
    }

private:
    FILE* file_;
    bool md5_;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, &options, &error)) {
        if (error.empty()) {
            std::fputs(Usage(), stdout);
            return 0;
        }
        std::fprintf(stderr, "tarnick-decode: %s\n%s", error.c_str(), Usage());
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);

    TransformLibrary library;
    if (!library.Load(options.library, &error)) return Fail(error);

    AVFormatContext* raw = nullptr;
    int ret = avformat_open_input(&raw, options.input.c_str(), nullptr, nullptr);
    if (ret < 0) return Fail("cannot open " + options.input + ": " + AvError(ret));
    std::unique_ptr<AVFormatContext, InputCloser> format(raw);
    ret = avformat_find_stream_info(format.get(), nullptr);
    if (ret < 0) return Fail("cannot read the streams of " + options.input + ": " + AvError(ret));
    AVMediaType kind = options.audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
    int index = av_find_best_stream(format.get(), kind, -1, -1, nullptr, 0);
    if (index < 0)
        return Fail(options.input + " has no " + (options.audio ? "audio" : "video") + " stream");
    AVStream* stream = format->streams[index];

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVPacket, PacketFreer> first(av_packet_alloc());
    if (!packet || !first) return Fail("out of memory");
    bool haveFirst = false;
    while ((ret = av_read_frame(format.get(), first.get())) >= 0) {
        if (first->stream_index == index) {
            haveFirst = true;
            break;
        }
        av_packet_unref(first.get());
    }
    if (ret < 0 && ret != AVERROR_EOF)
        return Fail("cannot read " + options.input + ": " + AvError(ret));

    AVRational rate =
        stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    ComPtr<IMFMediaType> inputType;
    HRESULT hr = tarnick_host::CreateStreamMediaType(stream->codecpar, rate,
                                                     haveFirst ? first.get() : nullptr,
                                                     inputType.GetAddressOf(), &error);
    if (FAILED(hr)) return Fail(options.input + ": " + error);

    ComPtr<IDecoderTransform> transform;
    ComPtr<IDecoderProcessor> processor;
    hr = library.CreateTransform(&transform, &processor);
    if (FAILED(hr)) return Fail("cannot create the transform (" + Hex(hr) + ")");
    hr = transform->SetInputType(inputType.Get());
    if (FAILED(hr)) {
        const char* codec = avcodec_get_name(stream->codecpar->codec_id);
        if (hr == MF_E_INVALIDMEDIATYPE)
            return Fail(std::string("the transform does not take this ") + codec + " stream");
        if (hr == E_ABORT) return Fail(std::string("no decoder for ") + codec);
        return Fail(std::string("cannot open the ") + codec + " decoder for this stream (" +
                    Hex(hr) + ")");
    }
    ComPtr<IMFMediaType> outputType;
    hr = transform->GetOutputType(outputType.GetAddressOf());
    if (FAILED(hr)) return Fail("the transform has no output type (" + Hex(hr) + ")");
    if (options.allocator && !options.audio) {
        UINT32 sampleSize = MFGetAttributeUINT32(outputType.Get(), MF_MT_SAMPLE_SIZE, 0);
        auto allocator = ComPtr<HostSampleAllocator>::Attach(new HostSampleAllocator(sampleSize));
        processor->SetSampleAllocator(allocator.Get());
    }

    std::unique_ptr<FILE, FileCloser> out(
        options.output.empty() ? stdout : std::fopen(options.output.c_str(), "wb"));
    if (!out) return Fail("cannot write " + options.output);
    static char outBuffer[1 << 20];
    std::setvbuf(out.get(), outBuffer, _IOFBF, sizeof(outBuffer));
    OutputWriter writer(out.get(), options.md5);

    int64_t outputs = 0;
    int64_t failures = 0;
    auto done = [&] { return options.frames >= 0 && outputs >= options.frames; };
    // Hands one result to the writer; false ends the run.
    auto take = [&](HRESULT result, IMFSample* sample) {
        if (result == S_OK) {
            ComPtr<IMFSample> owned = ComPtr<IMFSample>::Attach(sample);
            if (!writer.Write(owned.Get())) return false;
            ++outputs;
        } else if (result != MF_E_TRANSFORM_NEED_MORE_INPUT &&
                   result != MF_E_TRANSFORM_STREAM_CHANGE) {
            ++failures;
        }
        return !done();
    };

    bool running = !done();
    AVPacket* p = haveFirst ? first.get() : nullptr;
    while (running && p) {
        int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
        bool hasTime = ts != AV_NOPTS_VALUE;
        int64_t time = hasTime ? av_rescale_q(ts, stream->time_base, kTicks) : 0;
        int64_t duration = av_rescale_q(p->duration, stream->time_base, kTicks);
        ComPtr<IMFSample> input;
        hr = MakeInputSample(p->data, static_cast<size_t>(p->size), hasTime, time, duration,
                             (p->flags & AV_PKT_FLAG_KEY) != 0, input.GetAddressOf());
        av_packet_unref(p);
        if (FAILED(hr)) return Fail("out of memory");
        IMFSample* sample = nullptr;
        hr = processor->ProcessSample(input.Get(), &sample);
        running = take(hr, sample);
        p = nullptr;
        while (running && (ret = av_read_frame(format.get(), packet.get())) >= 0) {
            if (packet->stream_index == index) {
                p = packet.get();
                break;
            }
            av_packet_unref(packet.get());
        }
        if (ret < 0 && ret != AVERROR_EOF)
            return Fail("cannot read " + options.input + ": " + AvError(ret));
    }
    // Drain what the video decoder still holds.
    while (running && !options.audio) {
        IMFSample* sample = nullptr;
        hr = processor->ProcessSample(nullptr, &sample);
        if (hr != S_OK) break;
        running = take(hr, sample);
    }
    if (std::fflush(out.get()) != 0) return Fail("cannot write the output");
    if (failures)
        std::fprintf(stderr, "tarnick-decode: %lld samples could not be decoded\n",
                     static_cast<long long>(failures));
    return 0;
}
