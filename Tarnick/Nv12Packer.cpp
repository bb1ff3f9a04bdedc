/*
 * Turns a decoded picture into a tightly packed NV12 block in the caller's buffer by one of three
 * routes: the scaler, a row-by-row copy, or whole-plane copies that can be split over two serial
 * work queues. PlaneCopyQueues owns a queue, an event and a job for each half; PackFrameToNv12
 * fills both jobs, posts them and waits for both events before it returns. The jobs and events are
 * reused for each picture, so one PlaneCopyQueues serves one picture at a time.
 */
#include "Tarnick/Nv12Packer.h"

#include <new>

extern "C" {
#include <libswscale/swscale.h>
}

#include "Tarnick/Nv12Copy.h"
#include "Tarnick/Nv12Layout.h"
#include "platform/mf/MfError.h"
#include "platform/mf/MfWorkQueue.h"

// After a failure, whatever was made so far stays in place for Free, which goes by the flags: if
// the second queue fails, queueAllocated is {true, false}. Jobs come last because Ready looks at
// nothing else.
HRESULT PlaneCopyQueues::Create() {
    HRESULT hr = MFLockPlatform();
    if (FAILED(hr)) return hr;
    platformLocked = true;
    for (int i = 0; i < 2; ++i) {
        hr = MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &queues[i]);
        if (FAILED(hr)) return hr;
        queueAllocated[i] = true;
    }
    for (int i = 0; i < 2; ++i) {
        // Auto-reset: the wait in PackFrameToNv12 consumes the signal, so the event is clear for
        // the next picture.
        events[i].reset(new (std::nothrow) Event(Event::Reset::Auto, false));
        if (!events[i]) return E_OUTOFMEMORY;
    }
    for (int i = 0; i < 2; ++i) {
        jobs[i] = ComPtr<PlaneCopyJob>::Attach(new (std::nothrow) PlaneCopyJob());
        if (!jobs[i]) return E_OUTOFMEMORY;
    }
    return S_OK;
}

void PlaneCopyQueues::Free() {
    // Queues first: unlocking waits for their threads, so no job runs after this.
    for (int i = 0; i < 2; ++i) {
        if (queueAllocated[i]) MFUnlockWorkQueue(queues[i]);
        queueAllocated[i] = false;
        queues[i] = 0;
    }
    for (int i = 0; i < 2; ++i) {
        jobs[i] = nullptr;
        events[i].reset();
    }
    if (platformLocked) MFUnlockPlatform();
    platformLocked = false;
}

HRESULT PackFrameToNv12(uint8_t* buffer, const AVFrame* frame, SwsContext* scaler,
                        PlaneCopyQueues* queues, IMFAsyncCallback* callback) {
    const int width = frame->width;
    const int height = frame->height;
    const Nv12Layout layout{width, height};
    if (scaler) {
        uint8_t* planes[4] = {buffer, buffer + layout.LumaBytes(), nullptr, nullptr};
        // For 853 × 479 the luma stride is 853 and the chroma stride 854, as an odd width still
        // has 427 pairs.
        const int strides[4] = {width, static_cast<int>(layout.ChromaRowBytes()), 0, 0};
        int rows = sws_scale(scaler, frame->data, frame->linesize, 0, height, planes, strides);
        return rows < 0 ? MF_E_UNEXPECTED : S_OK;
    }
    // The direct path reads each plane as one packed block.
    bool packed = frame->linesize[0] == width && frame->linesize[1] == layout.ChromaWidth() &&
                  frame->linesize[2] == layout.ChromaWidth();
    if (!packed) {
        PackPlanesToNv12(buffer, frame->data[0], frame->data[1], frame->data[2], width, height,
                         frame->linesize[0], frame->linesize[1]);
        return S_OK;
    }
    if (width < kParallelPackWidth || !queues || !queues->Ready() || !callback) {
        StreamingCopy(buffer, frame->data[0], layout.LumaBytes());
        InterleaveChroma(buffer + layout.LumaBytes(), frame->data[1], frame->data[2],
                         layout.ChromaBytes());
        return S_OK;
    }
    // The fields are set before posting, since the queue's thread reads them in Run.
    for (int i = 0; i < 2; ++i) {
        PlaneCopyJob* job = queues->jobs[i].Get();
        job->completion = queues->events[i].get();
        job->destination = buffer;
        job->luma = frame->data[0];
        job->u = frame->data[1];
        job->v = frame->data[2];
        job->lumaPitch = frame->linesize[0];
        job->chromaPitch = frame->linesize[1];
        job->width = width;
        job->height = height;
        job->kind = i == 0 ? PlaneCopyJob::CopyLuma : PlaneCopyJob::InterleaveChromaPlanes;
    }
    for (int i = 0; i < 2; ++i) {
        if (FAILED(MFPutWorkItem2(queues->queues[i], 0, callback, queues->jobs[i].Get()))) {
            queues->jobs[i]->Run();  // sets its event, so the wait below stays the same
        }
    }
    Event* events[2] = {queues->events[0].get(), queues->events[1].get()};
    // The jobs read the frame and write to buffer, so returning earlier would let the caller
    // release both too soon.
    WaitAll(std::span<Event* const>(events, 2), INFINITE);
    return S_OK;
}
