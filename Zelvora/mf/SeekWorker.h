// The seek worker of a network stream: one thread per time seek that moves
// the join engine while TimeSeek has already returned. It holds a reference
// on the stream from before `started` is set until its thread ends.
#pragma once

#include <atomic>

#include "Zelvora/base/ThreadImpl.h"
#include "platform/sync/Event.h"

class MultipartStream;

class SeekWorker final : public ThreadImpl {
public:
    // seconds: the target on the joined timeline.
    SeekWorker(MultipartStream* stream, double seconds, Event* started)
        : stream_(stream), seconds_(seconds), started_(started) {}
    ~SeekWorker() override = default;

    // The seek's outcome; meaningful once ThreadWait has returned.
    bool Result() const { return result_.load(std::memory_order_acquire); }
    // The seek is over (its thread may still be ending).
    bool Finished() const { return finished_.load(std::memory_order_acquire); }

protected:
    void Run(uintptr_t argument) override;
    // Gives the stream back; may destroy the stream and with it this object.
    void OnThreadExit() override;

private:
    MultipartStream* const stream_;
    const double seconds_;
    Event* const started_;  ///< the stream's, set once the reference is held
    std::atomic<bool> result_{false};
    std::atomic<bool> finished_{false};
};
