#include "platform/sync/Event.h"

#include <algorithm>
#include <chrono>

// One waiter blocked in WaitAny/WaitAll; registered with every event it waits
// on so that Set can wake it. Lock order: event mutex, then waiter mutex.
struct EventWaiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool poked = false;

    void Poke() {
        std::lock_guard<std::mutex> lock(mutex);
        poked = true;
        cv.notify_one();
    }
};

namespace {

using Clock = std::chrono::steady_clock;

struct Deadline {
    explicit Deadline(uint32_t timeoutMs)
        : infinite(timeoutMs == INFINITE),
          at(Clock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs)) {}
    bool infinite;
    Clock::time_point at;
};

void Unregister(std::vector<EventWaiter*>& list, EventWaiter* w) {
    list.erase(std::remove(list.begin(), list.end(), w), list.end());
}

// Blocks until poked or the deadline passes; false when the deadline passed.
bool Sleep(EventWaiter& w, const Deadline& d) {
    std::unique_lock<std::mutex> lock(w.mutex);
    if (d.infinite) {
        w.cv.wait(lock, [&] { return w.poked; });
    } else if (!w.cv.wait_until(lock, d.at, [&] { return w.poked; })) {
        return false;
    }
    w.poked = false;
    return true;
}

bool ValidSet(std::span<Event* const> events) {
    if (events.empty()) return false;
    return std::none_of(events.begin(), events.end(), [](Event* e) { return e == nullptr; });
}

}  // namespace

void Event::Set() {
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = true;
    for (EventWaiter* w : waiters_) w->Poke();
}

void Event::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = false;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return signaled_;
}

bool Event::TryConsumeLocked() {
    if (!signaled_) return false;
    if (!manual_) signaled_ = false;
    return true;
}

bool Event::Wait(uint32_t timeoutMs) {
    Event* one[1] = {this};
    return WaitAny(one, timeoutMs) == WAIT_OBJECT_0;
}

uint32_t WaitAny(std::span<Event* const> events, uint32_t timeoutMs) {
    if (!ValidSet(events)) return WAIT_FAILED;
    Deadline deadline(timeoutMs);
    EventWaiter waiter;
    bool registered = false;
    // Also before the first pass completes: that pass may already have
    // registered with the events ahead of the one it found set.
    auto unregisterAll = [&] {
        for (Event* e : events) {
            std::lock_guard<std::mutex> lock(e->mutex_);
            Unregister(e->waiters_, &waiter);
        }
    };
    for (;;) {
        // Check each event and register in the same critical section, so a
        // Set between the check and the sleep still pokes this waiter.
        for (size_t i = 0; i < events.size(); ++i) {
            Event* e = events[i];
            std::unique_lock<std::mutex> lock(e->mutex_);
            if (e->TryConsumeLocked()) {
                lock.unlock();
                unregisterAll();
                return WAIT_OBJECT_0 + static_cast<uint32_t>(i);
            }
            if (!registered) e->waiters_.push_back(&waiter);
        }
        registered = true;
        if (!Sleep(waiter, deadline)) {
            // One last look: an event set right at the deadline still counts.
            for (size_t i = 0; i < events.size(); ++i) {
                std::unique_lock<std::mutex> lock(events[i]->mutex_);
                if (events[i]->TryConsumeLocked()) {
                    lock.unlock();
                    unregisterAll();
                    return WAIT_OBJECT_0 + static_cast<uint32_t>(i);
                }
            }
            unregisterAll();
            return WAIT_TIMEOUT;
        }
    }
}

uint32_t WaitAll(std::span<Event* const> events, uint32_t timeoutMs) {
    if (!ValidSet(events)) return WAIT_FAILED;
    Deadline deadline(timeoutMs);
    // Lock in address order (each event once) so that two WaitAll calls on
    // overlapping sets cannot deadlock.
    std::vector<Event*> ordered(events.begin(), events.end());
    std::sort(ordered.begin(), ordered.end());
    ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());

    EventWaiter waiter;
    bool registered = false;
    for (;;) {
        for (Event* e : ordered) e->mutex_.lock();
        bool all = std::all_of(ordered.begin(), ordered.end(), [](Event* e) { return e->signaled_; });
        if (all) {
            for (Event* e : ordered) {
                e->TryConsumeLocked();
                if (registered) Unregister(e->waiters_, &waiter);
            }
        } else if (!registered) {
            for (Event* e : ordered) e->waiters_.push_back(&waiter);
            registered = true;
        }
        for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) (*it)->mutex_.unlock();
        if (all) return WAIT_OBJECT_0;
        if (!Sleep(waiter, deadline)) {
            for (Event* e : ordered) {
                std::lock_guard<std::mutex> lock(e->mutex_);
                Unregister(e->waiters_, &waiter);
            }
            return WAIT_TIMEOUT;
        }
    }
}
