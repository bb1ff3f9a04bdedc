/*
 * Checks a waitable event and the calls that wait on several at once. Waits with a zero timeout
 * serve as probes that report the state without blocking. The single-event tests settle how the
 * two reset modes and the timeout behave, and the WaitAny and WaitAll tests build on that to check
 * which events a finished wait consumes. Helper threads capture the test's locals by reference, so
 * each test joins them before it ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/sync/Event.h"

namespace {

TEST(Event, AutoResetWakesOneWaiterAndClears) {
    Event e(Event::Reset::Auto);
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0)) << "an auto-reset event is consumed by the wait";

    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (e.Wait(2000)) ++woken;
        });
    }
    // Each Set releases exactly one waiter.
    for (int i = 0; i < 3; ++i) {
        // The loop below holds back the next Set until the count has risen. An auto-reset event
        // holds a single signal, so two Sets with no wait between them would merge and leave one
        // waiter to time out.
        e.Set();
        while (woken.load() < i + 1) std::this_thread::yield();
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 3);
    EXPECT_FALSE(e.IsSet());
}

TEST(Event, ManualResetStaysSetUntilReset) {
    Event e(Event::Reset::Manual);
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(0));
    e.Reset();
    EXPECT_FALSE(e.Wait(0));
    Event initiallySet(Event::Reset::Manual, true);
    EXPECT_TRUE(initiallySet.IsSet());
}

TEST(Event, WaitTimesOut) {
    Event e;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(e.Wait(30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(WaitAny, ReturnsLowestSetIndexAndConsumesOnlyIt) {
    Event a, b(Event::Reset::Auto), c(Event::Reset::Manual);
    b.Set();
    c.Set();
    EXPECT_EQ(WaitAny({&a, &b, &c}, 0), WAIT_OBJECT_0 + 1);
    EXPECT_FALSE(b.IsSet());
    EXPECT_TRUE(c.IsSet());
    // The call above took b at index 1, so the same set now yields c at index 2.
    EXPECT_EQ(WaitAny({&a, &b, &c}, 0), WAIT_OBJECT_0 + 2);
    EXPECT_TRUE(c.IsSet()) << "manual-reset events are not consumed";
    c.Reset();
    EXPECT_EQ(WaitAny({&a, &b, &c}, 10), WAIT_TIMEOUT);
}

TEST(WaitAny, WakesWhenAnotherThreadSets) {
    Event a, b;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        b.Set();
    });
    EXPECT_EQ(WaitAny({&a, &b}, 5000), WAIT_OBJECT_0 + 1);
    setter.join();
}

TEST(WaitAny, RejectsEmptyOrNullSets) {
    Event a;
    EXPECT_EQ(WaitAny(std::span<Event* const>(), 0), WAIT_FAILED);
    EXPECT_EQ(WaitAny({&a, nullptr}, 0), WAIT_FAILED);
}

TEST(WaitAll, NeedsEveryEventAndConsumesThemTogether) {
    Event a, b, m(Event::Reset::Manual);
    a.Set();
    EXPECT_EQ(WaitAll({&a, &b, &m}, 10), WAIT_TIMEOUT);
    EXPECT_TRUE(a.IsSet()) << "a timed-out WaitAll consumes nothing";

    std::thread setter([&] {
        b.Set();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        m.Set();
    });
    // a is still set from before, b arrives at once and m about 10 ms later, so the wait must
    // outlast a partly signalled set.
    EXPECT_EQ(WaitAll({&a, &b, &m}, 5000), WAIT_OBJECT_0);
    setter.join();
    EXPECT_FALSE(a.IsSet());
    EXPECT_FALSE(b.IsSet());
    EXPECT_TRUE(m.IsSet());
}

TEST(WaitAll, ConcurrentWaitersOnOverlappingSetsDoNotDeadlock) {
    Event a, b;
    std::atomic<int> done{0};
    std::thread t1([&] {
        // The two threads name the events in opposite order, which would deadlock if locks were
        // taken in argument order. Results are ignored, since the 1 ms timeout bounds a wait that
        // misses its signals.
        for (int i = 0; i < 200; ++i) WaitAll({&a, &b}, 1);
        ++done;
    });
    std::thread t2([&] {
        for (int i = 0; i < 200; ++i) WaitAll({&b, &a}, 1);
        ++done;
    });
    std::thread t3([&] {
        for (int i = 0; i < 400; ++i) {
            a.Set();
            b.Set();
        }
    });
    t1.join();
    t2.join();
    t3.join();
    EXPECT_EQ(done.load(), 2);
}

}  // namespace
