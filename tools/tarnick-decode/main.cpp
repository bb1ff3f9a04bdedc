// tarnick-decode: a host for the decoder transform. Demultiplexes INPUT with
// libavformat, feeds the best video (or audio) stream's packets to the
// transform one sample at a time, drains it at the end, and writes the
// decoded NV12 frames or PCM (raw, or in a container a player opens), or one
// checksum line per output. Exits 0 only when every sample was decoded and
// everything was written.
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "Host.h"
#include "Options.h"
#include "OutputFile.h"
#include "PlaylistInput.h"
#include "StreamFormat.h"
#include "Writers.h"
#include "platform/mf/BufferReadLock.h"
#include "tools/common/FfmpegLog.h"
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

// The YUV4MPEG2 tag for where the stream's chroma samples sit.
std::string Y4mChroma(AVChromaLocation location) {
    switch (location) {
        case AVCHROMA_LOC_LEFT:
            return "420mpeg2";
        case AVCHROMA_LOC_TOPLEFT:
            return "420paldv";
        default:
            return "420jpeg";
    }
}

// Hands one output sample's payload to the writer.
bool WriteSample(IMFSample* sample, PayloadWriter* writer, std::string* error) {
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample->ConvertToContiguousBuffer(buffer.GetAddressOf()))) {
        *error = "cannot read an output sample";
        return false;
    }
    // Read only: a writable lock would copy a picture the decoder still uses.
    BufferReadLock payload(buffer.Get());
    if (FAILED(payload.Result())) {
        *error = "cannot read an output sample";
        return false;
    }
    DecodedOutput output;
    output.data = payload.Data();
    output.size = payload.Length();
    LONGLONG time = 0, duration = 0;
    sample->GetSampleTime(&time);
    sample->GetSampleDuration(&duration);
    output.time = time;
    output.duration = duration;
    bool ok = writer->Write(output);
    if (!ok) *error = writer->Error();
    return ok;
}

// The line said at the end about what went wrong while decoding; empty when nothing did.
std::string DecodeTrouble(int64_t failures, int64_t dropped, bool audio) {
    std::string text;
    if (failures) {
        text = std::to_string(failures);
        text += failures == 1 ? " sample" : " samples";
        text += " could not be decoded";
    }
    if (dropped) {
        if (!text.empty()) text += "; ";
        text += std::to_string(dropped);
        text += audio ? " audio frames" : " pictures";
        text += " dropped: their format left the stream's";
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    switch (ParseOptions(argc, argv, &options, &error)) {
        case ParseResult::Help:
            std::fputs(Usage(), stdout);
            return 0;
        case ParseResult::Version:
            std::fputs(VersionText().c_str(), stdout);
            return 0;
        case ParseResult::Error:
            std::fprintf(stderr, "tarnick-decode: %s (see --help)\n", error.c_str());
            return 2;
        case ParseResult::Run:
            break;
    }
    // A reader that goes away is a write error, said as such.
    std::signal(SIGPIPE, SIG_IGN);
    // Errors only (libzelvora, for a playlist, logs through the same libavutil).
    LogFfmpegErrorsOnly();

    TransformLibrary library;
    if (!library.Load(options.library, &error)) return Fail(error);

    // "-" is standard input, read as a pipe (FFmpeg's own name for it).
    const bool fromStdin = options.input == "-";
    const std::string inputName = fromStdin ? "standard input" : options.input;
    // A "plist://" URL is joined by libzelvora; FFmpeg reads what it joins.
    PlaylistInput playlist;
    const bool fromPlaylist = PlaylistInput::IsPlaylistUrl(options.input);
    if (fromPlaylist && !playlist.Open(options.input, "", &error))
        return Fail("cannot open " + inputName + ": " + error);
    // FFmpeg's reason, and what to do where a pipe is the cause.
    auto why = [&](int code) {
        // What the playlist lost says more than FFmpeg's read error.
        if (!playlist.Loss().empty()) return playlist.Loss();
        std::string text = AvError(code);
        if (fromStdin)
            text +=
                " (nothing can be sought on a pipe: a file that needs it, such as an MP4 "
                "whose index is at its end, must be given by its name)";
        return text;
    };
    AVFormatContext* raw = nullptr;
    if (fromPlaylist) {
        raw = avformat_alloc_context();
        if (!raw) return Fail("out of memory");
        raw->pb = playlist.Io();
    }
    int ret =
        avformat_open_input(&raw, fromStdin ? "pipe:0" : options.input.c_str(), nullptr, nullptr);
    if (ret < 0) return Fail("cannot open " + inputName + ": " + why(ret));
    std::unique_ptr<AVFormatContext, InputCloser> format(raw);
    ret = avformat_find_stream_info(format.get(), nullptr);
    if (ret < 0) return Fail("cannot read the streams of " + inputName + ": " + why(ret));
    AVMediaType kind = options.audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO;
    int index = av_find_best_stream(format.get(), kind, -1, -1, nullptr, 0);
    if (index < 0) {
        // Say what would work when the other kind of stream is there.
        AVMediaType other = options.audio ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
        bool hasOther = av_find_best_stream(format.get(), other, -1, -1, nullptr, 0) >= 0;
        std::string text = inputName + " has no " + (options.audio ? "audio" : "video") + " stream";
        if (hasOther)
            text += options.audio ? "; leave out --audio to decode its video"
                                  : "; add --audio to decode its audio";
        return Fail(text);
    }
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
    if (ret < 0 && ret != AVERROR_EOF) return Fail("cannot read " + inputName + ": " + why(ret));

    AVRational rate =
        stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    ComPtr<IMFMediaType> inputType;
    HRESULT hr = tarnick_host::CreateStreamMediaType(stream->codecpar, rate,
                                                     haveFirst ? first.get() : nullptr,
                                                     inputType.GetAddressOf(), &error);
    if (FAILED(hr)) return Fail(inputName + ": " + error);

    ComPtr<IDecoderTransform> transform;
    ComPtr<IDecoderProcessor> processor;
    hr = library.CreateTransform(&transform, &processor);
    if (FAILED(hr)) return Fail("cannot create the transform (" + Hex(hr) + ")");
    hr = transform->SetInputType(inputType.Get());
    if (FAILED(hr)) {
        std::string codec = avcodec_get_name(stream->codecpar->codec_id);
        if (hr == MF_E_INVALIDMEDIATYPE)
            return Fail("the transform does not take this " + codec + " stream");
        if (hr == E_ABORT) return Fail("no decoder for " + codec);
        return Fail("cannot open the " + codec + " decoder for this stream (" + Hex(hr) + ")");
    }
    ComPtr<IMFMediaType> outputType;
    hr = transform->GetOutputType(outputType.GetAddressOf());
    if (FAILED(hr)) return Fail("the transform has no output type (" + Hex(hr) + ")");
    StreamFormat streamFormat;
    if (!ReadStreamFormat(outputType.Get(), &streamFormat))
        return Fail("the transform's output type is neither NV12 nor PCM");
    if (options.allocator && !options.audio) {
        UINT32 sampleSize = MFGetAttributeUINT32(outputType.Get(), MF_MT_SAMPLE_SIZE, 0);
        auto allocator = ComPtr<HostSampleAllocator>::Attach(new HostSampleAllocator(sampleSize));
        processor->SetSampleAllocator(allocator.Get());
    }

    OutputFile out;
    if (!out.Open(options.output, &error)) return Fail(error);
    std::unique_ptr<PayloadWriter> writer =
        MakeWriter(options, streamFormat, Y4mChroma(stream->codecpar->chroma_location), &out);
    if (!options.quiet) {
        std::fprintf(stderr, "%s\n",
                     DescribeOutput(streamFormat, options.format, options.md5).c_str());
    }
    if (!writer->Begin()) return Fail(writer->Error());

    int64_t outputs = 0;
    int64_t failures = 0;
    int64_t dropped = 0;
    bool writeFailed = false;
    auto done = [&] { return options.frames >= 0 && outputs >= options.frames; };
    // Hands one result to the writer; false ends the run.
    auto take = [&](HRESULT result, IMFSample* sample) {
        if (result == S_OK) {
            ComPtr<IMFSample> owned = ComPtr<IMFSample>::Attach(sample);
            if (!WriteSample(owned.Get(), writer.get(), &error)) {
                writeFailed = true;
                return false;
            }
            ++outputs;
        } else if (result == MF_E_TRANSFORM_STREAM_CHANGE) {
            ++dropped;
        } else if (result != MF_E_TRANSFORM_NEED_MORE_INPUT) {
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
        if (running && ret < 0 && ret != AVERROR_EOF)
            return Fail("cannot read " + inputName + ": " + why(ret));
    }
    // Drain what the video decoder still holds; a picture dropped for its
    // format may have others behind it.
    while (running && !options.audio) {
        IMFSample* sample = nullptr;
        hr = processor->ProcessSample(nullptr, &sample);
        if (hr != S_OK && hr != MF_E_TRANSFORM_STREAM_CHANGE) {
            if (hr != MF_E_TRANSFORM_NEED_MORE_INPUT) ++failures;
            break;
        }
        running = take(hr, sample);
    }
    if (writeFailed) return Fail(error);
    if (!writer->Finish()) return Fail(writer->Error());
    if (!out.Close()) return Fail("cannot write the output: " + out.Error());
    // Every picture the stream held was decoded and written; what it lost
    // before its end makes the run a failure all the same.
    if (!playlist.Loss().empty()) return Fail(playlist.Loss());
    std::string trouble = DecodeTrouble(failures, dropped, options.audio);
    if (!trouble.empty()) return Fail(trouble);
    return 0;
}
