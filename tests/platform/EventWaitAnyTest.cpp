#include <gtest/gtest.h>

#include <cstddef>

#include "platform/sync/Event.h"

namespace {

// Kept out of line so the waiter lives in a stack frame of its own.
__attribute__((noinline)) uint32_t WaitOnPair(Event& first, Event& second) {
    return WaitAny({&first, &second}, 0);
}

// Overwrites the stack where that frame was.
__attribute__((noinline)) void Scribble() {
    volatile char junk[8192];
    for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 0x5A;
}

// The first pass registers with the events ahead of the one it finds set;
// it must take those registrations back, or a later Set pokes a dead waiter.
TEST(EventWaitAny, LeavesNoWaiterBehindWhenALaterEventIsAlreadySet) {
    Event first;
    Event second;
    second.Set();
    EXPECT_EQ(WaitOnPair(first, second), WAIT_OBJECT_0 + 1);
    Scribble();
    first.Set();
    EXPECT_TRUE(first.Wait(0));
    EXPECT_FALSE(second.Wait(0));  // consumed by the wait
}

}  // namespace
