/*
 * Checks the decoder object through its COM interfaces: how the factory hands out its one
 * transform, what that transform answers before it has a type, what clearing, refusing or
 * replacing the input type does, and when a host's sample allocator comes into use. The decoding
 * tests share one path: Demux gives a stream type and its packets, SetInputType takes the type,
 * Feed pushes a range of packets and returns the outputs, and Drain collects what the decoder
 * still held.
 */
#include <gtest/gtest.h>

#include "TarnickTestSupport.h"

namespace {

TEST(TarnickExport, FactoryGivesOneTransformWithBothInterfaces) {
    EXPECT_EQ(CreateAVCodecTarnick(nullptr), E_INVALIDARG);
    ComPtr<IDecoderFactory> factory;
    ASSERT_EQ(CreateAVCodecTarnick(reinterpret_cast<void**>(factory.GetAddressOf())), S_OK);

    ComPtr<IUnknown> a, b;
    ASSERT_EQ(factory->GetTransform(IID_IUnknown, reinterpret_cast<void**>(a.GetAddressOf())),
              S_OK);
    // Starts non-null, so that the check below proves the failed query itself cleared the pointer.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->GetTransform(IID_IDecoderFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(factory->GetTransform(IID_IUnknown, nullptr), E_POINTER);
    ASSERT_EQ(factory->GetTransform(IID_IUnknown, reinterpret_cast<void**>(b.GetAddressOf())),
              S_OK);
    EXPECT_EQ(a.Get(), b.Get());  // the factory kept its transform through the failed queries

    // Processor -> transform lands on the primary interface of the same object.
    ComPtr<IDecoderProcessor> processor;
    ASSERT_EQ(factory->GetTransform(IID_IDecoderProcessor,
                                    reinterpret_cast<void**>(processor.GetAddressOf())),
              S_OK);
    ComPtr<IDecoderTransform> transform;
    ASSERT_EQ(processor.As(IID_IDecoderTransform, &transform), S_OK);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(processor.As(IID_IUnknown, &unknown), S_OK);
    // COM identity: pointers belong to the same object exactly when their IUnknown pointers are
    // equal. The cast takes the IUnknown base of the transform interface, so that base must be the
    // one the object hands out for IID_IUnknown.
    EXPECT_EQ(static_cast<IUnknown*>(transform.Get()), unknown.Get());
    EXPECT_EQ(unknown.Get(), a.Get());
    ComPtr<IDecoderFactory> notHere;
    // Factory and transform are separate COM objects: neither answers for the other's interface,
    // here or in the reverse query below.
    EXPECT_EQ(transform.As(IID_IDecoderFactory, &notHere), E_NOINTERFACE);

    // Factory queries: itself for IUnknown and IDecoderFactory only.
    ComPtr<IUnknown> f;
    EXPECT_EQ(factory.As(IID_IUnknown, &f), S_OK);
    EXPECT_EQ(factory.As(IID_IDecoderTransform, &transform), E_NOINTERFACE);
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST(TarnickTransform, EmptyTransformAnswersWithoutTypes) {
    Transform t = NewTransform();
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(t.transform->GetOutputType(type.GetAddressOf()), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(t.transform->GetAvailableOutputType(type.GetAddressOf()),
              MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(t.transform->GetInputType(type.GetAddressOf()), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(t.transform->GetInputType(nullptr), E_POINTER);
    // A made-up address that is only compared, never dereferenced.
    IMFSample* out = reinterpret_cast<IMFSample*>(0x1);
    // A null sample asks for a drain. Without an input type that succeeds with nothing done, while
    // an opened transform that holds nothing answers MF_E_TRANSFORM_NEED_MORE_INPUT.
    EXPECT_EQ(t.processor->ProcessSample(nullptr, &out), S_OK);
    EXPECT_EQ(out, reinterpret_cast<IMFSample*>(0x1));  // untouched
    EXPECT_EQ(t.processor->Flush(), S_OK);
    EXPECT_EQ(t.processor->SetSampleAllocator(nullptr), S_OK);
}

TEST(TarnickTransform, ClearingTheTypeKeepsTheDecoder) {
    DemuxedStream s = Demux("tarnick-640x360.mp4");
    Transform t = NewTransform();
    ASSERT_EQ(t.transform->SetInputType(s.type.Get()), S_OK);
    ComPtr<IMFMediaType> input, output, again;
    ASSERT_EQ(t.transform->GetInputType(input.GetAddressOf()), S_OK);
    EXPECT_NE(input.Get(), s.type.Get());  // the transform's own copy
    BOOL same = 0;
    ASSERT_EQ(input->Compare(s.type.Get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same), S_OK);
    EXPECT_TRUE(same);
    ASSERT_EQ(t.transform->GetOutputType(output.GetAddressOf()), S_OK);
    ASSERT_EQ(t.transform->GetAvailableOutputType(again.GetAddressOf()), S_OK);
    EXPECT_EQ(output.Get(), again.Get());  // the stored object itself

    // Null clears only the types the getters report. The decoder opened for the earlier type
    // stays, so the packets fed below still decode.
    ASSERT_EQ(t.transform->SetInputType(nullptr), S_OK);
    EXPECT_EQ(t.transform->GetInputType(input.ReleaseAndGetAddressOf()),
              MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(t.transform->GetOutputType(output.ReleaseAndGetAddressOf()),
              MF_E_TRANSFORM_TYPE_NOT_SET);
    auto outputs = Feed(t, s.packets, 0, s.packets.size());
    auto drained = Drain(t);
    // Only the sum is fixed: pictures the decoder holds back come out of Drain instead of Feed.
    EXPECT_EQ(outputs.size() + drained.size(), s.packets.size());

    // A refused type leaves the previous state as it was.
    ComPtr<IMFMediaType> bad;
    MFCreateMediaType(bad.GetAddressOf());
    // This type names a video format but carries no frame size or other stream data, and
    // SetInputType refuses it.
    bad->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    bad->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264_ES);
    // The type was cleared above, so a good one is set again: the refusal needs a state it could
    // damage.
    ASSERT_EQ(t.transform->SetInputType(s.type.Get()), S_OK);
    EXPECT_EQ(t.transform->SetInputType(bad.Get()), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(t.transform->GetInputType(input.ReleaseAndGetAddressOf()), S_OK);
}

// A host allocator that counts its samples.
class CountingAllocator final : public IOutputSampleAllocator {
public:
    // bytes is the capacity of each buffer handed out, which lets a test offer one that is just
    // too small.
    explicit CountingAllocator(DWORD bytes) : bytes_(bytes) {}
    // The comma expression clears *out first and then yields E_NOINTERFACE.
    HRESULT QueryInterface(REFIID, void** out) override { return *out = nullptr, E_NOINTERFACE; }
    ULONG AddRef() override { return ref_.Add(); }
    ULONG Release() override { return ref_.Release(); }  // lives on the stack
    // The caller receives the sample's one reference and must release it. A request is counted
    // before the allocation, so a failed one counts too, and then *sample is not written.
    HRESULT AllocateSample(IMFSample** sample) override {
        ++calls;
        ComPtr<IMFSample> s;
        ComPtr<IMFMediaBuffer> b;
        MFCreateSample(s.GetAddressOf());
        HRESULT hr = MFCreateMemoryBuffer(bytes_, b.GetAddressOf());
        if (FAILED(hr)) return hr;
        s->AddBuffer(b.Get());
        *sample = s.Detach();
        return S_OK;
    }
    int calls = 0;

private:
    RefCount ref_;
    DWORD bytes_;
};

TEST(TarnickTransform, AllocatorIsUsedOnlyWhenSetAfterTheInputType) {
    DemuxedStream s = Demux("tarnick-640x360.mp4");
    // Size of one 8-bit 4:2:0 picture: 640 * 360 = 230400 luma bytes plus half as many for chroma,
    // 345600 in all.
    const DWORD frameBytes = 640 * 360 * 3 / 2;
    // Declared before the transform and therefore destroyed after it, so a transform that still
    // points at an allocator never outlives it.
    CountingAllocator early(frameBytes), late(frameBytes), small(frameBytes - 1);

    Transform t = NewTransform();
    ASSERT_EQ(t.processor->SetSampleAllocator(&early), S_OK);
    ASSERT_EQ(t.transform->SetInputType(s.type.Get()), S_OK);
    auto own = Feed(t, s.packets, 0, 10);
    ASSERT_FALSE(own.empty());
    // SetInputType came after this allocator and put it out of use: the outputs above did not take
    // their samples from it.
    EXPECT_EQ(early.calls, 0);

    ASSERT_EQ(t.processor->SetSampleAllocator(&late), S_OK);
    auto hosted = Feed(t, s.packets, 10, 20);
    ASSERT_FALSE(hosted.empty());
    // One request per output: packets that give no picture yet do not ask the host for a sample.
    EXPECT_EQ(late.calls, static_cast<int>(hosted.size()));
    EXPECT_EQ(hosted[0].payload.size(), frameBytes);

    // A host buffer too small for a frame is refused, not overrun.
    ASSERT_EQ(t.processor->SetSampleAllocator(&small), S_OK);
    std::vector<HRESULT> results;
    // The refusal shows up as a result code and not as an output, so the codes are collected here.
    Feed(t, s.packets, 20, 25, &results);
    EXPECT_NE(std::find(results.begin(), results.end(), MF_E_BUFFERTOOSMALL), results.end());
    // Null takes the host's allocator away again. The drain then still yields pictures, so the
    // refusals did not end the decoder.
    ASSERT_EQ(t.processor->SetSampleAllocator(nullptr), S_OK);
    EXPECT_FALSE(Drain(t).empty());
}

}  // namespace

namespace {

// A new input type replaces the engine: the newest type is the one decoded.
TEST(TarnickTransform, NewInputTypeReplacesTheEngine) {
    DemuxedStream video = Demux("tarnick-640x360.mp4");
    DemuxedStream audio = Demux("tarnick-aac.mka", true);
    Transform t = NewTransform();
    ASSERT_EQ(t.transform->SetInputType(video.type.Get()), S_OK);
    Feed(t, video.packets, 0, 5);
    ASSERT_EQ(t.transform->SetInputType(audio.type.Get()), S_OK);
    auto sound = Feed(t, audio.packets, 0, 3);
    ASSERT_EQ(sound.size(), 3u);
    EXPECT_EQ(sound[0].payload.size(), 8192u);
    ASSERT_EQ(t.transform->SetInputType(video.type.Get()), S_OK);
    auto pictures = Feed(t, video.packets, 0, video.packets.size());
    auto drained = Drain(t);
    // The video restarts at its first packet. A total equal to the packet count shows that nothing
    // from the five packets fed earlier turns up again.
    EXPECT_EQ(pictures.size() + drained.size(), video.packets.size());
    EXPECT_EQ(drained.back().payload.size(), 640u * 360 * 3 / 2);
}

}  // namespace
