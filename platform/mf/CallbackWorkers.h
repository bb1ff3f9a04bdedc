// The platform's pool of callback threads behind MFInvokeCallback. Work items
// run in posting order on up to kMaxThreads threads; a new thread is added
// only when every existing one is busy, so a callback that waits for another
// callback's effect does not starve the pool.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CallbackWorkers {
public:
    static constexpr size_t kMaxThreads = 8;

    // The one pool of this module; its threads are joined when the module
    // is unloaded (or the process ends).
    static CallbackWorkers& Instance();

    CallbackWorkers() = default;
    ~CallbackWorkers();
    CallbackWorkers(const CallbackWorkers&) = delete;
    CallbackWorkers& operator=(const CallbackWorkers&) = delete;

    // False when the item could not be queued (out of memory, or shutting down).
    bool Post(std::function<void()> item);

private:
    void Loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> items_;
    std::vector<std::thread> threads_;
    size_t idle_ = 0;  ///< threads waiting for an item
    bool stopping_ = false;
};
