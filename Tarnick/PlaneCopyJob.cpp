#include "Tarnick/PlaneCopyJob.h"

#include "Tarnick/Nv12Copy.h"

HRESULT PlaneCopyJob::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown) {
        *object = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG PlaneCopyJob::Release() {
    ULONG left = ref_.Release();
    if (left == 0) delete this;
    return left;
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
