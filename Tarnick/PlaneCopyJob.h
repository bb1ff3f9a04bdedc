// One half of packing a large picture on a work queue: kind 0 copies the luma
// plane, kind 1 interleaves the chroma planes (both packed, as Nv12Layout lays
// out the output). Travels as the state object of
// a work item; the picture and the output buffer outlive the job's run because
// the packing thread waits for its event.
#pragma once

#include <cstdint>

#include "platform/com/ComBase.h"
#include "platform/com/ComObject.h"
#include "platform/sync/Event.h"

class PlaneCopyJob final : public ComObject<PlaneCopyJob, IUnknown> {
public:
    enum Kind : int32_t { CopyLuma = 0, InterleaveChromaPlanes = 1 };

    HRESULT QueryInterface(REFIID riid, void** object) override;

    // Performs the copy of this job's kind, then sets its event.
    void Run();

    Event* completion = nullptr;     ///< set when the copy is done; owned by the video engine
    uint8_t* destination = nullptr;  ///< start of the locked output buffer
    const uint8_t* luma = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int32_t lumaPitch = 0;    ///< bytes
    int32_t chromaPitch = 0;  ///< bytes
    int32_t width = 0;
    int32_t height = 0;
    int32_t kind = CopyLuma;
};
