// Win32-style events on a mutex and condition variable: auto-reset events wake
// one waiter and clear themselves; manual-reset events stay set until Reset.
// WaitAny / WaitAll wait on several events at once with a timeout.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <span>
#include <vector>

constexpr uint32_t INFINITE = 0xFFFFFFFF;
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFF;

class Event {
public:
    enum class Reset { Auto, Manual };
    explicit Event(Reset mode = Reset::Auto, bool initiallySet = false)
        : manual_(mode == Reset::Manual), signaled_(initiallySet) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // Waits until set (consuming it when auto-reset); false on timeout.
    bool Wait(uint32_t timeoutMs = INFINITE);

private:
    friend struct EventWaiter;
    friend uint32_t WaitAny(std::span<Event* const>, uint32_t);
    friend uint32_t WaitAll(std::span<Event* const>, uint32_t);

    // Caller holds mutex_. Takes the signal when set (clears auto-reset events).
    bool TryConsumeLocked();

    mutable std::mutex mutex_;
    const bool manual_;
    bool signaled_;
    std::vector<struct EventWaiter*> waiters_;  ///< waiters to poke on Set
};

// Returns WAIT_OBJECT_0 + index of the first set event (lowest index wins when
// several are set; only that one is consumed), WAIT_TIMEOUT, or WAIT_FAILED for
// an empty or null set.
uint32_t WaitAny(std::span<Event* const> events, uint32_t timeoutMs);
// Returns WAIT_OBJECT_0 once all events are set at the same moment (all of them
// consumed together), or WAIT_TIMEOUT.
uint32_t WaitAll(std::span<Event* const> events, uint32_t timeoutMs);

inline uint32_t WaitAny(std::initializer_list<Event*> events, uint32_t timeoutMs) {
    return WaitAny(std::span<Event* const>(events.begin(), events.size()), timeoutMs);
}
inline uint32_t WaitAll(std::initializer_list<Event*> events, uint32_t timeoutMs) {
    return WaitAll(std::span<Event* const>(events.begin(), events.size()), timeoutMs);
}
