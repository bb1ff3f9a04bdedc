// The library's part-location callback is a plain function without a context
// pointer, while each element instance answers for its own stream. A fixed set
// of slots, each with a function of its own, routes a question to the element
// that took the slot.
#pragma once

#include <cstdint>

#include "zelvora/Zelvora.h"

class PartUrlAnswerer {
public:
    // Same contract as PartUrlCallbackEx: nonzero when *reply holds an answer
    // (its strings in task memory). Called on the library's threads.
    virtual int32_t AnswerPartUrl(const char* tag, const char* reason, int32_t partIndex,
                                  uint32_t partCount, const char* currentLocation,
                                  PartUrlReply* reply) = 0;

protected:
    ~PartUrlAnswerer() = default;
};

inline constexpr int kPartUrlSlots = 64;  ///< elements answering at once, process-wide

// Takes a free slot for answerer: its callback to install, or null when all
// slots are taken (the element then answers nothing). *slot receives the slot.
PartUrlCallbackEx AcquirePartUrlSlot(PartUrlAnswerer* answerer, int* slot);
// Frees the slot; returns once no question is being answered through it, so
// the answerer may be destroyed afterwards. Questions arriving later get no answer.
void ReleasePartUrlSlot(int slot);
