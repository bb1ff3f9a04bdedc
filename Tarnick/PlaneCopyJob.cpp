/*
 * Does one half of the packing on whichever thread calls Run.
 */
#include "Tarnick/PlaneCopyJob.h"

#include "Tarnick/Nv12Copy.h"
#include "Tarnick/Nv12Layout.h"

HRESULT PlaneCopyJob::QueryInterface(REFIID riid, void** object) {
    return QueryFor(riid, object, static_cast<IUnknown*>(this), {&IID_IUnknown});
}

void PlaneCopyJob::Run() {
    const Nv12Layout layout{width, height};
    if (kind == CopyLuma) {
        StreamingCopy(destination, luma, layout.LumaBytes());
    } else {
        InterleaveChroma(destination + layout.LumaBytes(), u, v, layout.ChromaBytes());
    }
    // Last, because the waiting thread may release the frame and the buffer once both events are
    // set.
    completion->Set();
}
