#include "platform/mf/CallbackWorkers.h"

#include <exception>
#include <new>

CallbackWorkers& CallbackWorkers::Instance() {
    static CallbackWorkers workers;
    return workers;
}

CallbackWorkers::~CallbackWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) {
        if (t.joinable()) t.join();
    }
}

bool CallbackWorkers::Post(std::function<void()> item) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    try {
        items_.push_back(std::move(item));
    } catch (const std::exception&) {
        return false;
    }
    try {
        if (idle_ < items_.size() && threads_.size() < kMaxThreads) {
            threads_.emplace_back([this] { Loop(); });
        }
    } catch (const std::exception&) {
        // No new thread: the item still runs once a busy thread frees up;
        // without any thread it could never run, so take it back.
        if (threads_.empty()) {
            items_.pop_back();
            return false;
        }
    }
    wake_.notify_one();
    return true;
}

void CallbackWorkers::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !items_.empty(); });
        --idle_;
        if (items_.empty()) return;  // stopping, nothing left
        std::function<void()> item = std::move(items_.front());
        items_.pop_front();
        lock.unlock();
        item();
        item = nullptr;  // drop captured references outside the lock
        lock.lock();
    }
}
