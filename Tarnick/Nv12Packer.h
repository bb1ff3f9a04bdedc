// Packs one decoded picture into an NV12 output buffer: through the scaler for
// any format other than 8-bit 4:2:0 planar, directly for 4:2:0 with a luma
// line size equal to the width (split over two work queues from 1280 pixels
// of width), and row by row for padded line sizes.
#pragma once

#include <memory>

extern "C" {
#include <libavutil/frame.h>
struct SwsContext;
}

#include "Tarnick/PlaneCopyJob.h"
#include "platform/com/ComPtr.h"
#include "platform/mf/MfAsync.h"

constexpr int kParallelPackWidth =
    1280;  ///< pixels; from here on the planes are copied in parallel

// The two serial queues, their events and jobs. Create takes the platform
// lock; Free (also run by the destructor) gives back whatever exists.
class PlaneCopyQueues {
public:
    PlaneCopyQueues() = default;
    ~PlaneCopyQueues() { Free(); }
    PlaneCopyQueues(const PlaneCopyQueues&) = delete;
    PlaneCopyQueues& operator=(const PlaneCopyQueues&) = delete;

    HRESULT Create();
    void Free();
    bool Ready() const { return jobs[0] && jobs[1]; }

    DWORD queues[2] = {0, 0};
    bool queueAllocated[2] = {false, false};
    std::unique_ptr<Event> events[2];
    ComPtr<PlaneCopyJob> jobs[2];
    bool platformLocked = false;
};

// Writes every byte of the frame's NV12 payload (Nv12Layout of the frame's
// size) into buffer. Pictures of fewer than 1280 pixels of width, or with no
// queues, are packed on the calling thread. callback runs the jobs posted to
// the queues (its Invoke must call PlaneCopyJob::Run on the result's state).
// A job that cannot be posted runs on the calling thread. Returns
// MF_E_UNEXPECTED when the scaler fails.
HRESULT PackFrameToNv12(uint8_t* buffer, const AVFrame* frame, SwsContext* scaler,
                        PlaneCopyQueues* queues, IMFAsyncCallback* callback);
