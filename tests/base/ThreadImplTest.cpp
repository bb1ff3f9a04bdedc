#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "Zelvora/base/ThreadImpl.h"
#include "platform/sync/Event.h"

namespace {

// A worker whose Run blocks until released, recording what each thread saw.
class GatedWorker : public ThreadImpl {
public:
    ~GatedWorker() override { ThreadWait(); }

    Event runEntered{Event::Reset::Auto};
    Event releaseRun{Event::Reset::Auto};
    Event exitEntered{Event::Reset::Auto};
    Event releaseExit{Event::Reset::Manual, true};  ///< clear it to hold OnThreadExit

    std::atomic<int> runs{0};
    std::atomic<uintptr_t> lastArgument{0};
    std::thread::id runThread;
    std::thread::id exitThread;
    bool runReturnedBeforeExit = false;
    bool handleClearedInExit = false;
    std::atomic<bool> exitDone{false};

protected:
    void Run(uintptr_t argument) override {
        runThread = std::this_thread::get_id();
        lastArgument = argument;
        runReturned_ = false;
        runEntered.Set();
        releaseRun.Wait(INFINITE);
        ++runs;
        runReturned_ = true;
    }
    void OnThreadExit() override {
        exitDone = false;
        exitThread = std::this_thread::get_id();
        runReturnedBeforeExit = runReturned_;
        handleClearedInExit = !HasThread();
        exitEntered.Set();
        releaseExit.Wait(INFINITE);
        exitDone = true;
    }

private:
    bool runReturned_ = false;
};

TEST(ThreadImpl, StartRunsOnceAndRefusesSecondStartWhileRunning) {
    GatedWorker w;
    ASSERT_TRUE(w.ThreadStart(7));
    w.runEntered.Wait(INFINITE);
    EXPECT_TRUE(w.HasThread());
    EXPECT_FALSE(w.ThreadStart(8)) << "one thread per object at a time";
    EXPECT_NE(w.runThread, std::this_thread::get_id());

    w.releaseRun.Set();
    w.ThreadWait();
    EXPECT_FALSE(w.HasThread());
    EXPECT_EQ(w.runs.load(), 1);
    EXPECT_EQ(w.lastArgument.load(), 7u);
}

TEST(ThreadImpl, ExitRunsAfterRunOnTheSameThreadWithTheHandleCleared) {
    GatedWorker w;
    ASSERT_TRUE(w.ThreadStart(0));
    w.releaseRun.Set();
    w.ThreadWait();
    EXPECT_TRUE(w.exitDone.load());
    EXPECT_EQ(w.exitThread, w.runThread);
    EXPECT_TRUE(w.runReturnedBeforeExit);
    EXPECT_TRUE(w.handleClearedInExit);
}

TEST(ThreadImpl, WaitWithoutThreadOrAfterTheEndReturns) {
    GatedWorker w;
    w.ThreadWait();  // never started
    ASSERT_TRUE(w.ThreadStart(1));
    w.releaseRun.Set();
    w.ThreadWait();
    w.ThreadWait();  // already ended
    EXPECT_EQ(w.runs.load(), 1);
}

TEST(ThreadImpl, RestartsAfterTheThreadEndedAndPassesEachArgument) {
    GatedWorker w;
    // Many short starts also check that the start parameters, which live on
    // the starter's stack, are never read after ThreadStart returned.
    for (uintptr_t i = 1; i <= 50; ++i) {
        ASSERT_TRUE(w.ThreadStart(i)) << "start " << i;
        w.releaseRun.Set();
        w.ThreadWait();
        ASSERT_EQ(w.lastArgument.load(), i);
    }
    EXPECT_EQ(w.runs.load(), 50);
}

TEST(ThreadImpl, StartIsAllowedAgainOnceRunHasReturned) {
    // The handle field is cleared before OnThreadExit: while the first thread
    // is still held in OnThreadExit a second one may start.
    GatedWorker w;
    w.releaseExit.Reset();
    ASSERT_TRUE(w.ThreadStart(1));
    w.runEntered.Wait(INFINITE);
    const std::thread::id first = w.runThread;
    w.releaseRun.Set();
    w.exitEntered.Wait(INFINITE);
    EXPECT_FALSE(w.HasThread());
    ASSERT_TRUE(w.ThreadStart(2));
    w.runEntered.Wait(INFINITE);
    EXPECT_NE(w.runThread, first);
    w.releaseRun.Set();
    w.releaseExit.Set();
    w.ThreadWait();  // covers both threads
    EXPECT_EQ(w.runs.load(), 2);
    EXPECT_EQ(w.lastArgument.load(), 2u);
    EXPECT_TRUE(w.exitDone.load());
}

TEST(ThreadImpl, WaitCoversOnThreadExitEvenAfterTheHandleWasCleared) {
    // A waiter arriving while OnThreadExit runs (handle already cleared) must
    // still wait for the thread's end; otherwise a destructor could free the
    // object under the thread's last call on it.
    for (int round = 0; round < 20; ++round) {
        GatedWorker w;
        w.releaseExit.Reset();
        ASSERT_TRUE(w.ThreadStart(0));
        w.releaseRun.Set();
        w.exitEntered.Wait(INFINITE);
        ASSERT_FALSE(w.HasThread());
        std::thread releaser([&] { w.releaseExit.Set(); });
        w.ThreadWait();
        EXPECT_TRUE(w.exitDone.load()) << "round " << round;
        releaser.join();
    }
}

TEST(ThreadImpl, SeveralWaitersAllReturnAfterTheEnd) {
    GatedWorker w;
    ASSERT_TRUE(w.ThreadStart(0));
    w.runEntered.Wait(INFINITE);
    std::atomic<int> sawEnd{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        waiters.emplace_back([&] {
            w.ThreadWait();
            if (w.exitDone.load()) ++sawEnd;
        });
    }
    w.releaseRun.Set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(sawEnd.load(), 4);
}

// Holds a reference for its thread and drops it in OnThreadExit, as the byte
// stream and the scheme handler do; the last reference may go there.
class SelfReleasingWorker : public ThreadImpl {
public:
    static SelfReleasingWorker* Create(std::atomic<int>* destroyed) {
        return new SelfReleasingWorker(destroyed);
    }
    void AddRef() { ++refs_; }
    void Release() {
        if (--refs_ == 0) delete this;
    }
    Event release{Event::Reset::Auto};

protected:
    void Run(uintptr_t) override { release.Wait(INFINITE); }
    void OnThreadExit() override { Release(); }

private:
    explicit SelfReleasingWorker(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
    ~SelfReleasingWorker() override {
        ThreadWait();  // on its own thread: must not wait for itself
        ++*destroyed_;
    }
    std::atomic<int> refs_{1};
    std::atomic<int>* destroyed_;
};

TEST(ThreadImpl, OnThreadExitMayDestroyTheObject) {
    std::atomic<int> destroyed{0};
    SelfReleasingWorker* w = SelfReleasingWorker::Create(&destroyed);
    w->AddRef();  // the thread's reference
    ASSERT_TRUE(w->ThreadStart(0));
    w->Release();  // the thread now holds the last reference
    w->release.Set();
    // Nothing but the thread refers to the object now; wait for its effect.
    while (destroyed.load() == 0) std::this_thread::yield();
    EXPECT_EQ(destroyed.load(), 1);
}

}  // namespace
