#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Zelvora/base/CancelSignal.h"

namespace {

TEST(CancelSignal, AStoppedTokenStaysStoppedAcrossARearm) {
    CancelSignal signal;
    std::stop_token before = signal.Token();
    EXPECT_FALSE(signal.Cancelled());
    EXPECT_TRUE(signal.Cancel());
    EXPECT_FALSE(signal.Cancel());  // already stopped
    signal.Rearm();
    EXPECT_FALSE(signal.Cancelled());
    EXPECT_TRUE(before.stop_requested());  // a wait of the old arming stays cancelled
    EXPECT_FALSE(signal.Token().stop_requested());
    signal.Rearm();  // unstopped: kept
    std::stop_token after = signal.Token();
    signal.Cancel();
    EXPECT_TRUE(after.stop_requested());
}

// A wait on another thread wakes when the signal is raised, and a callback
// may take the waiter's lock and ask for the token again.
TEST(CancelSignal, CancelFromAnotherThreadWakesAWait) {
    CancelSignal signal;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::atomic<bool> waiting{false};
    std::atomic<bool> callbackRan{false};
    bool woke = false;
    std::thread waiter([&] {
        std::stop_token token = signal.Token();
        std::stop_callback onCancel(token, [&] {
            std::lock_guard<std::mutex> hold(mutex);
            callbackRan = signal.Token().stop_requested();
        });
        std::unique_lock<std::mutex> hold(mutex);
        waiting = true;
        woke = !wake.wait(hold, token, [] { return false; });
    });
    while (!waiting) std::this_thread::yield();
    signal.Cancel();
    waiter.join();
    EXPECT_TRUE(woke);
    EXPECT_TRUE(callbackRan);
}

}  // namespace
