#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "Tarnick/Nv12Copy.h"
#include "Tarnick/Nv12Layout.h"
#include "Tarnick/Nv12Packer.h"
#include "platform/mf/MfWorkQueue.h"

namespace {

// 16-byte-aligned bytes with room for an offset.
struct AlignedBytes {
    explicit AlignedBytes(size_t n)
        : p(static_cast<uint8_t*>(std::aligned_alloc(16, (n + 31) / 16 * 16))) {}
    ~AlignedBytes() { std::free(p); }
    uint8_t* p;
};

TEST(TarnickStreamingCopy, CopiesExactlyNBytesAtAnyAlignment) {
    const size_t sizes[] = {0, 1, 15, 16, 17, 255, 256, 257, 1000, 4096 + 5};
    for (size_t n : sizes) {
        for (size_t srcOffset : {0, 1}) {
            for (size_t dstOffset : {0, 3}) {
                AlignedBytes src(n + 16), dst(n + 32);
                for (size_t i = 0; i < n + 16; ++i) src.p[i] = static_cast<uint8_t>(i * 7 + 1);
                std::memset(dst.p, 0xCC, n + 32);
                StreamingCopy(dst.p + dstOffset, src.p + srcOffset, n);
                ASSERT_EQ(std::memcmp(dst.p + dstOffset, src.p + srcOffset, n), 0)
                    << n << " " << srcOffset;
                for (size_t i = 0; i < dstOffset; ++i) ASSERT_EQ(dst.p[i], 0xCC);
                for (size_t i = dstOffset + n; i < n + 32; ++i)
                    ASSERT_EQ(dst.p[i], 0xCC) << "past the end, n=" << n;
            }
        }
    }
    StreamingCopy(nullptr, nullptr, 5);  // nothing to do, no crash
}

// A planar 4:2:0 picture with chosen line sizes and the NV12 it must become.
// Odd sizes have ceil(w / 2) × ceil(h / 2) chroma samples, as FFmpeg's do.
struct Picture {
    Picture(int w, int h, int lumaPitch, int chromaPitch)
        : y(static_cast<size_t>(lumaPitch) * h),
          u(static_cast<size_t>(chromaPitch) * ((h + 1) / 2)),
          v(static_cast<size_t>(chromaPitch) * ((h + 1) / 2)) {
        for (size_t i = 0; i < y.n; ++i) y.p[i] = static_cast<uint8_t>(i * 31 + 7);
        for (size_t i = 0; i < u.n; ++i) u.p[i] = static_cast<uint8_t>(i * 13 + 1);
        for (size_t i = 0; i < v.n; ++i) v.p[i] = static_cast<uint8_t>(i * 17 + 2);
        frame = av_frame_alloc();
        frame->width = w;
        frame->height = h;
        frame->format = AV_PIX_FMT_YUV420P;
        frame->data[0] = y.p;
        frame->data[1] = u.p;
        frame->data[2] = v.p;
        frame->linesize[0] = lumaPitch;
        frame->linesize[1] = frame->linesize[2] = chromaPitch;
    }
    ~Picture() { av_frame_free(&frame); }

    // Written out sample by sample, independently of the packing code.
    std::vector<uint8_t> Expected() const {
        int w = frame->width, h = frame->height;
        std::vector<uint8_t> out;
        for (int r = 0; r < h; ++r)
            out.insert(out.end(), y.p + r * frame->linesize[0], y.p + r * frame->linesize[0] + w);
        for (int r = 0; r < (h + 1) / 2; ++r) {
            for (int c = 0; c < (w + 1) / 2; ++c) {
                out.push_back(u.p[r * frame->linesize[1] + c]);
                out.push_back(v.p[r * frame->linesize[1] + c]);
            }
        }
        return out;
    }

    struct Plane {
        explicit Plane(size_t size) : n(size), bytes(size), p(bytes.p) {}
        size_t n;
        AlignedBytes bytes;
        uint8_t* p;
    };
    Plane y, u, v;
    AVFrame* frame;
};

// Runs the jobs it is given and notes the threads they ran on. Reference
// counted for real: a queue thread may let go of it after the packing returned.
class JobRunner final : public IMFAsyncCallback {
public:
    static ComPtr<JobRunner> Create() { return ComPtr<JobRunner>::Attach(new JobRunner()); }
    HRESULT QueryInterface(REFIID, void** out) override { return *out = nullptr, E_NOINTERFACE; }
    ULONG AddRef() override { return ref_.Add(); }
    ULONG Release() override {
        ULONG left = ref_.Release();
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT Invoke(IMFAsyncResult* result) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            threads.push_back(std::this_thread::get_id());
        }
        static_cast<PlaneCopyJob*>(result->GetStateNoAddRef())->Run();
        return S_OK;
    }
    std::mutex mutex;
    std::vector<std::thread::id> threads;

private:
    RefCount ref_;
};

struct PackCase {
    int width, height, lumaPitch, chromaPitch;
    size_t workItems;  ///< jobs expected on the queues
};

// Every byte of the payload is written: the buffer is filled with two
// different values before packing, and both runs must give the reference.
TEST(TarnickPack, EveryPathGivesTheSameNv12) {
    const PackCase cases[] = {
        {4, 2, 4, 2, 0},          // the smallest picture
        {1278, 4, 1278, 639, 0},  // below the split, packed planes
        {1280, 6, 1280, 640, 2},  // split over the two queues
        {1920, 4, 1920, 960, 2},
        {1000, 4, 1024, 512, 0},  // padded line sizes: row by row
        {1280, 4, 1280, 704, 0},  // luma packed but chroma padded: row by row
        {1280, 4, 1344, 672, 0},  // wide and padded
        // Odd sizes: the last chroma column and row round up.
        {853, 5, 896, 448, 0},  // padded, as decoders give them
        {5, 3, 5, 3, 0},        // packed planes of odd width
        {1, 1, 1, 1, 0},
        {1281, 3, 1281, 641, 2},  // packed and split
        {1921, 7, 1984, 992, 0},  // padded, wide
        {6, 5, 6, 3, 0},          // even width, odd height
        {7, 4, 32, 16, 0},        // odd width, even height
    };
    PlaneCopyQueues queues;
    ASSERT_EQ(queues.Create(), S_OK);
    for (const PackCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " " << c.lumaPitch << "/" << c.chromaPitch);
        Picture pic(c.width, c.height, c.lumaPitch, c.chromaPitch);
        const std::vector<uint8_t> expected = pic.Expected();
        const size_t bytes = expected.size();
        ASSERT_EQ(bytes, Nv12Layout({c.width, c.height}).TotalBytes());
        for (uint8_t poison : {0x00, 0xFF}) {
            AlignedBytes out(bytes + 16);
            std::memset(out.p, poison, bytes + 16);
            auto runner = JobRunner::Create();
            ASSERT_EQ(PackFrameToNv12(out.p, pic.frame, nullptr, &queues, runner.Get()), S_OK);
            std::vector<uint8_t> got(out.p, out.p + bytes);
            for (size_t i = 0; i < bytes; ++i)
                ASSERT_EQ(got[i], expected[i]) << "byte " << i << " (luma " << c.width * c.height
                                               << "), filled with " << int(poison);
            for (size_t i = bytes; i < bytes + 16; ++i)
                ASSERT_EQ(out.p[i], poison);  // nothing past the frame
            std::lock_guard<std::mutex> lock(runner->mutex);
            EXPECT_EQ(runner->threads.size(), c.workItems);
            for (auto id : runner->threads) EXPECT_NE(id, std::this_thread::get_id());
        }
    }
}

TEST(TarnickPack, ChromaPairsAreUThenV) {
    Picture pic(4, 2, 4, 2);
    pic.u.p[0] = 10;
    pic.u.p[1] = 11;
    pic.v.p[0] = 20;
    pic.v.p[1] = 21;
    uint8_t out[12] = {};
    ASSERT_EQ(PackFrameToNv12(out, pic.frame, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::vector<uint8_t>(out + 8, out + 12), (std::vector<uint8_t>{10, 20, 11, 21}));
}

// When the platform refuses the work items, the caller runs them itself.
TEST(TarnickPack, RefusedWorkItemsRunOnTheCallersThread) {
    PlaneCopyQueues queues;
    ASSERT_EQ(queues.Create(), S_OK);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(MFUnlockWorkQueue(queues.queues[i]), S_OK);
        queues.queueAllocated[i] = false;
    }
    Picture pic(1280, 4, 1280, 640);
    std::vector<uint8_t> out(1280 * 4 * 3 / 2);
    auto runner = JobRunner::Create();
    ASSERT_EQ(PackFrameToNv12(out.data(), pic.frame, nullptr, &queues, runner.Get()), S_OK);
    EXPECT_EQ(out, pic.Expected());
    EXPECT_TRUE(runner->threads.empty());
}

}  // namespace
