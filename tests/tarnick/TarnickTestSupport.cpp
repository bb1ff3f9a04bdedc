/*
 * Carries a media fixture through the transform and back into plain values that tests can compare.
 * Demux opens the file, copies the packets of one stream into memory and builds the input type;
 * the file is closed again when it returns. Feed wraps each packet in a sample with MakeSample and
 * turns each result into an Output, and Drain then fetches what the transform still holds.
 * Failures inside the helpers are reported as non-fatal gtest failures, so callers go on with
 * empty or partial results.
 */
#include "TarnickTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/mf/BufferReadLock.h"
#include "tarnick/StreamMediaType.h"
#include "tests/support/TempDir.h"

OpenedFixture OpenFixture(const std::string& fixture, bool audio) {
    OpenedFixture opened;
    std::string path = MediaPath(fixture);
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return opened;
    }
    // Ownership passes to opened here; a failed open above has already freed the context. The
    // deleter passes the address of its own parameter because avformat_close_input wants a pointer
    // to the pointer, which it sets to null.
    opened.format = {raw, [](AVFormatContext* c) { avformat_close_input(&c); }};
    // Fills in parameters that the container header may lack. Packets read for this are buffered
    // by libavformat, so the read loop in Demux still starts with the first one.
    avformat_find_stream_info(raw, nullptr);
    opened.index = av_find_best_stream(raw, audio ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO, -1, -1,
                                       nullptr, 0);
    if (opened.index < 0) {
        ADD_FAILURE() << "no stream in " << path;
        opened.format.reset();
    }
    return opened;
}

DemuxedStream Demux(const std::string& fixture, bool audio) {
    DemuxedStream out;
    OpenedFixture opened = OpenFixture(fixture, audio);
    if (!opened.format) return out;
    AVFormatContext* format = opened.format.get();
    const int index = opened.index;
    AVStream* stream = format->streams[index];
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            InputPacket p;
            // A copy is needed because av_packet_unref below releases the packet's bytes.
            p.data.assign(packet->data, packet->data + packet->size);
            int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            // Converts to 100 ns units: 40 ticks of a 1/1000 time base become 400000. With neither
            // pts nor dts the time stays empty.
            if (ts != AV_NOPTS_VALUE)
                p.time = av_rescale_q(ts, stream->time_base, AVRational{1, 10000000});
            p.duration = av_rescale_q(packet->duration, stream->time_base, AVRational{1, 10000000});
            p.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            out.packets.push_back(std::move(p));
        }
        // Outside the condition, so that packets of other streams are released too.
        av_packet_unref(packet);
    }
    // Borrows the bytes of the first stored packet and owns nothing, so it is not unreferenced.
    // out.packets must stay unchanged until the type has been created.
    AVPacket first{};
    first.data = out.packets.empty() ? nullptr : out.packets[0].data.data();
    first.size = out.packets.empty() ? 0 : static_cast<int>(out.packets[0].data.size());
    AVRational rate =
        stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    std::string error;
    if (FAILED(tarnick_host::CreateStreamMediaType(stream->codecpar, rate, &first,
                                                   out.type.GetAddressOf(), &error))) {
        ADD_FAILURE() << fixture << ": " << error;
    }
    av_packet_free(&packet);
    return out;
}

ComPtr<IMFSample> MakeSample(const InputPacket& packet, bool discontinuity) {
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
    EXPECT_EQ(MFCreateMemoryBuffer(static_cast<DWORD>(packet.data.size()), buffer.GetAddressOf()),
              S_OK);
    BYTE* p = nullptr;
    buffer->Lock(&p, nullptr, nullptr);
    if (!packet.data.empty()) std::memcpy(p, packet.data.data(), packet.data.size());
    buffer->Unlock();
    // A new memory buffer has a current length of 0, and writing through the locked pointer does
    // not change that.
    buffer->SetCurrentLength(static_cast<DWORD>(packet.data.size()));
    sample->AddBuffer(buffer.Get());
    // Tests whether a time is present, not its value, so a packet at time 0 still gets its
    // timestamp.
    if (packet.time) sample->SetSampleTime(*packet.time);
    if (packet.duration > 0) sample->SetSampleDuration(packet.duration);
    if (packet.key) sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
    if (discontinuity) sample->SetUINT32(MFSampleExtension_Discontinuity, 1);
    return sample;
}

Transform NewTransform() {
    Transform t;
    ComPtr<IDecoderFactory> factory;
    EXPECT_EQ(CreateAVCodecTarnick(reinterpret_cast<void**>(factory.GetAddressOf())), S_OK);
    EXPECT_EQ(factory->GetTransform(IID_IDecoderTransform,
                                    reinterpret_cast<void**>(t.transform.GetAddressOf())),
              S_OK);
    EXPECT_EQ(t.transform.As(IID_IDecoderProcessor, &t.processor), S_OK);
    return t;
}

Output ToOutput(IMFSample* sample) {
    Output o;
    o.sample = sample;
    sample->GetSampleTime(&o.time);
    sample->GetSampleDuration(&o.duration);
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(sample->ConvertToContiguousBuffer(buffer.GetAddressOf()), S_OK);
    // Read as a host that only reads does: a writable lock would give the
    // sample a copy of its own and hide which block it holds.
    BufferReadLock payload(buffer.Get());
    EXPECT_EQ(payload.Result(), S_OK);
    if (payload.Data())
        o.payload.assign(reinterpret_cast<const char*>(payload.Data()), payload.Length());
    return o;
}

std::vector<Output> Feed(Transform& t, const std::vector<InputPacket>& packets, size_t first,
                         size_t last, std::vector<HRESULT>* results) {
    std::vector<Output> outputs;
    for (size_t i = first; i < last && i < packets.size(); ++i) {
        IMFSample* out = nullptr;
        // The temporary sample lives until the call has returned; after that the test holds no
        // reference to it.
        HRESULT hr = t.processor->ProcessSample(MakeSample(packets[i]).Get(), &out);
        if (results) results->push_back(hr);
        // Only S_OK comes with an output. Other results are merely recorded, and the loop moves on
        // without sending the packet again.
        if (hr == S_OK) {
            outputs.push_back(ToOutput(out));
            out->Release();
        }
    }
    return outputs;
}

std::vector<Output> Drain(Transform& t) {
    std::vector<Output> outputs;
    for (;;) {
        IMFSample* out = nullptr;
        // Any result other than S_OK ends the loop, errors included, so a test has to check the
        // number of outputs to notice a drain that failed.
        if (t.processor->ProcessSample(nullptr, &out) != S_OK) break;
        outputs.push_back(ToOutput(out));
        out->Release();
    }
    return outputs;
}

HRESULT PoisonAllocator::AllocateSample(IMFSample** sample) {
    ComPtr<IMFSample> s;
    ComPtr<IMFMediaBuffer> b;
    HRESULT hr = MFCreateSample(s.GetAddressOf());
    if (SUCCEEDED(hr)) hr = MFCreateMemoryBuffer(bytes_ + kSlack, b.GetAddressOf());
    BYTE* p = nullptr;
    if (SUCCEEDED(hr)) hr = b->Lock(&p, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    // Covers the slack as well: for 1000 requested bytes, 1064 are filled, and the last 64 must
    // still hold the poison afterwards.
    std::memset(p, poison_, bytes_ + kSlack);
    b->Unlock();
    s->AddBuffer(b.Get());
    *sample = s.Detach();
    return S_OK;
}

std::string RunCommand(const std::string& command) {
    std::string result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buf[1 << 16];
    // Appending by count keeps zero bytes, which raw video output contains.
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) result.append(buf, n);
    // Output of a command that failed partway is dropped, so callers never compare against a
    // truncated reference.
    if (pclose(pipe) != 0) result.clear();
    return result;
}

std::string FfmpegOutput(const std::string& fixture, const std::string& args) {
    // The final "-" sends the result to standard output, the only stream popen captures here;
    // -nostdin keeps ffmpeg from reading the test's input.
    return RunCommand("ffmpeg -hide_banner -loglevel error -nostdin -i '" + MediaPath(fixture) +
                      "' " + args + " -");
}
