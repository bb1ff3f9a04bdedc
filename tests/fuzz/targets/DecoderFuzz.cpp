// The decoder transform over mutated packets: the input names a codec and
// the stream's parameters, carries its configuration bytes and then the
// packets. The media type is built the way a host that demultiplexes with
// FFmpeg builds it (include/tarnick/StreamMediaType.h); the transform must
// take or refuse it and then any packets without a crash, and every video
// output must hold a whole NV12 picture of the output type's size.
//
// The input's layout is in tests/fuzz/DecoderInput.h.
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "platform/com/ComPtr.h"
#include "platform/mf/MfBuffer.h"
#include "platform/mf/MfError.h"
#include "platform/mf/MfGuids.h"
#include "tarnick/StreamMediaType.h"
#include "tarnick/Tarnick.h"
#include "tests/fuzz/DecoderInput.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/QuietFfmpeg.h"

namespace {

using namespace decoder_input;

constexpr size_t kMaxPackets = 48;
constexpr uint16_t kMaxSide = 1024;  // pixels: large pictures only cost time

struct Packet {
    uint8_t flags = 0;
    std::string_view bytes;
};

ComPtr<IMFSample> MakeSample(const Packet& packet, int64_t time) {
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(MFCreateSample(sample.GetAddressOf())) ||
        FAILED(MFCreateMemoryBuffer(static_cast<DWORD>(packet.bytes.size()), buffer.GetAddressOf())))
        return nullptr;
    BYTE* p = nullptr;
    buffer->Lock(&p, nullptr, nullptr);
    if (!packet.bytes.empty()) std::memcpy(p, packet.bytes.data(), packet.bytes.size());
    buffer->Unlock();
    buffer->SetCurrentLength(static_cast<DWORD>(packet.bytes.size()));
    sample->AddBuffer(buffer.Get());
    if (!(packet.flags & kNoTime)) {
        sample->SetSampleTime(time);
        sample->SetSampleDuration(400000);
    }
    if (packet.flags & kCleanPoint) sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
    if (packet.flags & kDiscontinuity) sample->SetUINT32(MFSampleExtension_Discontinuity, 1);
    return sample;
}

// Reads every byte of an output (a short buffer shows as an overrun) and
// checks a video picture's size.
void CheckOutput(IMFSample* sample, UINT32 pictureBytes) {
    ComPtr<IMFMediaBuffer> buffer;
    FUZZ_CHECK(SUCCEEDED(sample->ConvertToContiguousBuffer(buffer.GetAddressOf())));
    BYTE* p = nullptr;
    DWORD max = 0, length = 0;
    FUZZ_CHECK(SUCCEEDED(buffer->Lock(&p, &max, &length)));
    FUZZ_CHECK(length <= max);
    unsigned sum = 0;
    for (DWORD i = 0; i < length; ++i) sum += p[i];
    buffer->Unlock();
    if (pictureBytes) FUZZ_CHECK(length == pictureBytes);
    (void)sum;
}

HRESULT Process(IDecoderProcessor* processor, IMFSample* input, UINT32 pictureBytes) {
    IMFSample* output = nullptr;
    HRESULT hr = processor->ProcessSample(input, &output);
    if (hr == S_OK) {
        FUZZ_CHECK(output != nullptr);
        CheckOutput(output, pictureBytes);
        output->Release();
    }
    return hr;
}

struct Parameters {
    AVCodecParameters* par = avcodec_parameters_alloc();
    ~Parameters() { avcodec_parameters_free(&par); }
};

}  // namespace

int FuzzDecoder(const uint8_t* data, size_t size) {
    QuietFfmpeg();
    FuzzInput input(data, size);
    const Codec codec = kCodecs[input.Byte() % std::size(kCodecs)];
    const uint8_t flags = input.Byte();
    const uint16_t first = input.U16();
    const uint16_t second = input.U16();
    const std::string_view config = input.Bytes(input.U16());
    std::vector<Packet> packets;
    while (input.Left() > 0 && packets.size() < kMaxPackets) {
        Packet p;
        p.flags = input.Byte();
        p.bytes = input.Bytes(input.U16());
        packets.push_back(p);
    }

    Parameters parameters;
    AVCodecParameters* par = parameters.par;
    if (!par) return 0;
    par->codec_type = codec.type;
    par->codec_id = codec.id;
    if (codec.type == AVMEDIA_TYPE_VIDEO) {
        par->width = first % (kMaxSide + 1);
        par->height = second % (kMaxSide + 1);
    } else {
        av_channel_layout_default(&par->ch_layout, 1 + first % 8);
        par->sample_rate = kRates[second % std::size(kRates)];
    }
    if (!config.empty()) {
        par->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata) return 0;
        std::memcpy(par->extradata, config.data(), config.size());
        par->extradata_size = static_cast<int>(config.size());
    }
    AVPacket firstPacket{};
    if (!packets.empty()) {
        firstPacket.data = reinterpret_cast<uint8_t*>(const_cast<char*>(packets[0].bytes.data()));
        firstPacket.size = static_cast<int>(packets[0].bytes.size());
    }
    ComPtr<IMFMediaType> type;
    std::string error;
    if (FAILED(tarnick_host::CreateStreamMediaType(par, AVRational{25, 1}, &firstPacket,
                                                   type.GetAddressOf(), &error)))
        return 0;

    ComPtr<IDecoderFactory> factory;
    FUZZ_CHECK(CreateAVCodecTarnick(reinterpret_cast<void**>(factory.GetAddressOf())) == S_OK);
    ComPtr<IDecoderTransform> transform;
    ComPtr<IDecoderProcessor> processor;
    FUZZ_CHECK(factory->GetTransform(IID_IDecoderTransform,
                                     reinterpret_cast<void**>(transform.GetAddressOf())) == S_OK);
    FUZZ_CHECK(transform.As(IID_IDecoderProcessor, &processor) == S_OK);
    if (transform->SetInputType(type.Get()) != S_OK) return 0;
    ComPtr<IMFMediaType> output;
    FUZZ_CHECK(transform->GetOutputType(output.GetAddressOf()) == S_OK);
    UINT32 pictureBytes = 0;
    if (codec.type == AVMEDIA_TYPE_VIDEO) FUZZ_CHECK(SUCCEEDED(output->GetUINT32(MF_MT_SAMPLE_SIZE, &pictureBytes)));

    int64_t time = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        if ((flags & kFlushMidway) && i == packets.size() / 2) processor->Flush();
        ComPtr<IMFSample> sample = MakeSample(packets[i], time);
        time += 400000;
        if (!sample) return 0;
        Process(processor.Get(), sample.Get(), pictureBytes);
    }
    if (flags & kDrain) {
        // At most one output per packet sent, and a few the decoder held back.
        for (size_t k = 0; k < kMaxPackets + 16; ++k) {
            if (Process(processor.Get(), nullptr, pictureBytes) != S_OK) break;
        }
    }
    return 0;
}
