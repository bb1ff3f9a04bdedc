/*
 * Gives each slot its own plain function, generated from a template by slot number, so that the
 * function called identifies the answerer. Acquire binds an answerer to a free slot, SlotCallback
 * forwards questions to it, and Release unbinds it after the running ones finish. One mutex guards
 * the whole table but is not held while an answer is made.
 */
#include "gst/PartUrlSlots.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace {

struct Slot {
    PartUrlAnswerer* answerer = nullptr;
    bool taken = false;
    int running = 0;  ///< questions being answered through this slot now
};

// The table is what the callback shape forces on us: the only state shared
// between element instances.
struct SlotTable {
    std::mutex mutex;
    std::condition_variable idle;
    std::array<Slot, kPartUrlSlots> slots;
};

SlotTable& Table() {
    static SlotTable table;
    return table;
}

template <int N>
int32_t SlotCallback(const char* tag, const char* reason, int32_t partIndex, uint32_t partCount,
                     const char* currentLocation, PartUrlReply* reply) {
    SlotTable& t = Table();
    PartUrlAnswerer* answerer;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        answerer = t.slots[N].answerer;
        if (!answerer) return 0;
        // Counted under the same lock that read the answerer, so Release cannot miss a question
        // that is about to use it.
        ++t.slots[N].running;
    }
    int32_t answered =
        answerer->AnswerPartUrl(tag, reason, partIndex, partCount, currentLocation, reply);
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        --t.slots[N].running;
    }
    // All slots share one condition variable, so every waiter must wake and check its own count.
    t.idle.notify_all();
    return answered;
}

template <int... N>
constexpr std::array<PartUrlCallbackEx, sizeof...(N)> MakeCallbacks(
    std::integer_sequence<int, N...>) {
    return {&SlotCallback<N>...};
}

// Entry i is SlotCallback<i>, matching the index into slots.
constexpr auto kCallbacks = MakeCallbacks(std::make_integer_sequence<int, kPartUrlSlots>{});

}  // namespace

PartUrlCallbackEx AcquirePartUrlSlot(PartUrlAnswerer* answerer, int* slot) {
    SlotTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (int i = 0; i < kPartUrlSlots; ++i) {
        if (!t.slots[i].taken && t.slots[i].running == 0) {
            t.slots[i].taken = true;
            t.slots[i].answerer = answerer;
            *slot = i;
            return kCallbacks[i];
        }
    }
    *slot = -1;
    return nullptr;
}

void ReleasePartUrlSlot(int slot) {
    // Accepts the -1 that a failed Acquire stored.
    if (slot < 0 || slot >= kPartUrlSlots) return;
    SlotTable& t = Table();
    std::unique_lock<std::mutex> lock(t.mutex);
    // Clearing the answerer first turns new questions away, and taken is cleared last so the slot
    // is not reused during the wait. Calling this from inside an answer on the same slot would
    // wait for itself forever.
    t.slots[slot].answerer = nullptr;
    t.idle.wait(lock, [&] { return t.slots[slot].running == 0; });
    t.slots[slot].taken = false;
}
