// Pictures of odd width or height: the NV12 payload has a chroma plane of
// ceil(w / 2) x ceil(h / 2) samples and equals ffmpeg's NV12 byte for byte;
// every byte of a host's buffer up to the sample size is written and none
// after it; the output type states the same size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Tarnick/Nv12Layout.h"
#include "TarnickTestSupport.h"

namespace {

// The bytes of buffer 0 from the sample size to the buffer's end.
std::string Tail(IMFSample* sample, size_t from) {
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(sample->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
    BYTE* p = nullptr;
    DWORD max = 0;
    buffer->Lock(&p, &max, nullptr);
    std::string tail = max > from ? std::string(reinterpret_cast<char*>(p) + from, max - from) : "";
    buffer->Unlock();
    return tail;
}

struct OddCase {
    const char* fixture;
    int width, height;
};

// Planar 4:2:0 decoders (MPEG-4, VP8, VP9, MPEG-2; padded line sizes, packed
// row by row) and a full-range picture through the scaler (MJPEG), with the
// transform's own samples and with host buffers filled with two poisons.
TEST(TarnickOddSize, Nv12EqualsFfmpegsAndFillsEveryByte) {
    const OddCase cases[] = {
        {"tarnick-odd-853x479-mpeg4.mp4", 853, 479},
        {"tarnick-odd-853x479-vp8.webm", 853, 479},
        {"tarnick-odd-853x479-vp9.webm", 853, 479},
        {"tarnick-odd-853x479-mpeg2.mkv", 853, 479},
        {"tarnick-odd-853x479-mjpeg.mkv", 853, 479},
        {"tarnick-odd-1921x1081-mpeg4.mp4", 1921, 1081},
        {"tarnick-odd-1281x721-vp9.webm", 1281, 721},
    };
    for (const OddCase& c : cases) {
        SCOPED_TRACE(c.fixture);
        const size_t frameBytes = Nv12Layout{c.width, c.height}.TotalBytes();
        const std::string theirs =
            FfmpegOutput(c.fixture, "-fps_mode passthrough -f rawvideo -pix_fmt nv12");
        ASSERT_FALSE(theirs.empty());
        ASSERT_EQ(theirs.size() % frameBytes, 0u);
        const size_t frames = theirs.size() / frameBytes;

        DemuxedStream s = Demux(c.fixture);
        for (int run = 0; run < 3; ++run) {  // own samples, then poisons 0x00 and 0xFF
            SCOPED_TRACE(run == 0 ? "own samples" : run == 1 ? "poison 00" : "poison FF");
            Transform t = NewTransform();
            ASSERT_EQ(t.transform->SetInputType(s.type.Get()), S_OK);
            ComPtr<IMFMediaType> type;
            ASSERT_EQ(t.transform->GetOutputType(type.GetAddressOf()), S_OK);
            UINT32 w = 0, h = 0;
            ASSERT_EQ(MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &w, &h), S_OK);
            EXPECT_EQ(w, static_cast<UINT32>(c.width));
            EXPECT_EQ(h, static_cast<UINT32>(c.height));
            EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_SAMPLE_SIZE, 0), frameBytes);
            EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_DEFAULT_STRIDE, 0),
                      static_cast<UINT32>(c.width));

            const uint8_t poison = run == 1 ? 0x00 : 0xFF;
            PoisonAllocator allocator(static_cast<DWORD>(frameBytes), poison);
            if (run > 0) {
                ASSERT_EQ(t.processor->SetSampleAllocator(&allocator), S_OK);
            }
            std::vector<Output> out = Feed(t, s.packets, 0, s.packets.size());
            for (Output& o : Drain(t)) out.push_back(std::move(o));
            ASSERT_EQ(out.size(), frames);
            for (size_t i = 0; i < frames; ++i) {
                ASSERT_EQ(out[i].payload.size(), frameBytes) << "frame " << i;
                const char* want = theirs.data() + i * frameBytes;
                const char* got = out[i].payload.data();
                const size_t at =
                    static_cast<size_t>(std::mismatch(got, got + frameBytes, want).first - got);
                ASSERT_EQ(at, frameBytes)
                    << "frame " << i << " differs first at byte " << at << " (luma "
                    << Nv12Layout{c.width, c.height}.LumaBytes() << ")";
                if (run > 0) {
                    EXPECT_EQ(Tail(out[i].sample.Get(), frameBytes),
                              std::string(PoisonAllocator::kSlack, static_cast<char>(poison)))
                        << "written past the sample size, frame " << i;
                }
            }
        }
    }
}

}  // namespace
