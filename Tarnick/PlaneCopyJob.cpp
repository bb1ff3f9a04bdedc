#include "Tarnick/PlaneCopyJob.h"

#include "Tarnick/Nv12Copy.h"

HRESULT PlaneCopyJob::QueryInterface(REFIID riid, void** object) {
    return QueryFor(riid, object, static_cast<IUnknown*>(this), {&IID_IUnknown});
}

void PlaneCopyJob::Run() {
    size_t L = static_cast<size_t>(lumaSize);
    if (kind == CopyLuma) {
        StreamingCopy(destination, luma, L);
    } else {
        InterleaveChroma(destination + L, u, v, L / 2);
    }
    completion->Set();
}
