#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/mf/MfWorkQueue.h"
#include "platform/sync/Event.h"

namespace {

constexpr uint32_t kWait = 10000;  // ms; only a guard against a hang

// Records the state of every item it runs and the thread it ran on.
class Recorder final : public IMFAsyncCallback {
public:
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMFAsyncCallback) {
            *out = static_cast<IMFAsyncCallback*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ref_.Add(); }
    // Stack recorders outlive their queues; a heap one (for the process-wide
    // queue, whose thread lets go of it at its own pace) deletes itself.
    explicit Recorder(bool onHeap = false) : onHeap_(onHeap) {}
    ULONG Release() override {
        ULONG left = ref_.Release();
        if (left == 0 && onHeap_) delete this;
        return left;
    }
    HRESULT GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT Invoke(IMFAsyncResult* result) override {
        IUnknown* state = result->GetStateNoAddRef();
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> lock(mutex);
            states.push_back(state);
            threads.push_back(std::this_thread::get_id());
            if (onInvoke) action = onInvoke;
        }
        if (action) action();
        return S_OK;
    }
    ULONG Count() const { return ref_.Value(); }

    std::mutex mutex;
    std::vector<IUnknown*> states;
    std::vector<std::thread::id> threads;
    std::function<void()> onInvoke;

private:
    RefCount ref_;
    bool onHeap_;
};

// A state object that sets an event when its last reference goes.
class Token final : public IUnknown {
public:
    explicit Token(Event* gone) : gone_(gone) {}
    HRESULT QueryInterface(REFIID, void** out) override { return *out = nullptr, E_NOINTERFACE; }
    ULONG AddRef() override { return ref_.Add(); }
    ULONG Release() override {
        ULONG left = ref_.Release();
        if (left == 0) {
            gone_->Set();
            delete this;
        }
        return left;
    }

private:
    RefCount ref_;
    Event* gone_;
};

TEST(MfWorkQueue, SerialQueueRunsItemsInOrderOnOneThread) {
    DWORD queue = 0;
    ASSERT_EQ(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &queue), S_OK);
    Recorder rec;
    std::vector<Event> gone(50);
    std::vector<IUnknown*> posted;
    for (auto& e : gone) {
        auto* token = new Token(&e);
        posted.push_back(token);
        ASSERT_EQ(MFPutWorkItem2(queue, 0, &rec, token), S_OK);
        token->Release();  // the queue holds its own reference until the item is done
    }
    for (auto& e : gone) ASSERT_TRUE(e.Wait(kWait));
    ASSERT_EQ(MFUnlockWorkQueue(queue), S_OK);
    EXPECT_EQ(rec.states, posted);
    for (auto id : rec.threads) EXPECT_EQ(id, rec.threads.front());
    EXPECT_NE(rec.threads.front(), std::this_thread::get_id());
    EXPECT_EQ(rec.Count(), 1u);  // the queue dropped its callback references
    // A released queue takes no more work.
    EXPECT_EQ(MFPutWorkItem2(queue, 0, &rec, nullptr), MF_E_INVALID_WORKQUEUE);
    EXPECT_EQ(MFUnlockWorkQueue(queue), MF_E_INVALID_WORKQUEUE);
    EXPECT_EQ(MFAllocateSerialWorkQueue(0x4242, &queue), MF_E_INVALID_WORKQUEUE);
}

// An item on queue A waits for an item on queue B: only two threads let both finish.
TEST(MfWorkQueue, TwoSerialQueuesRunInParallel) {
    DWORD a = 0, b = 0;
    ASSERT_EQ(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &a), S_OK);
    ASSERT_EQ(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &b), S_OK);
    EXPECT_NE(a, b);
    Event fromB, doneA, doneB;
    Recorder waiter, setter;
    bool sawB = false;
    waiter.onInvoke = [&] {
        sawB = fromB.Wait(kWait);
        doneA.Set();
    };
    setter.onInvoke = [&] {
        fromB.Set();
        doneB.Set();
    };
    ASSERT_EQ(MFPutWorkItem2(a, 0, &waiter, nullptr), S_OK);
    ASSERT_EQ(MFPutWorkItem2(b, 0, &setter, nullptr), S_OK);
    EXPECT_EQ(WaitAll({&doneA, &doneB}, kWait), WAIT_OBJECT_0);
    EXPECT_TRUE(sawB);
    MFUnlockWorkQueue(a);
    MFUnlockWorkQueue(b);
}

// The last unlock, issued from an item on the queue itself, must not wait for itself.
TEST(MfWorkQueue, UnlockFromTheQueuesOwnItemDoesNotDeadlock) {
    DWORD queue = 0;
    ASSERT_EQ(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &queue), S_OK);
    ASSERT_EQ(MFLockWorkQueue(queue), S_OK);
    ASSERT_EQ(MFUnlockWorkQueue(queue), S_OK);  // still one lock left
    // The queue's detached thread lets go of the item after this test moves on:
    // everything it touches is shared, not on this stack.
    struct Shared {
        Event done;
        HRESULT unlocked = E_FAIL;
    };
    auto shared = std::make_shared<Shared>();
    auto rec = ComPtr<Recorder>::Attach(new Recorder(true));
    rec->onInvoke = [shared, queue] {
        shared->unlocked = MFUnlockWorkQueue(queue);
        shared->done.Set();
    };
    ASSERT_EQ(MFPutWorkItem2(queue, 0, rec.Get(), nullptr), S_OK);
    ASSERT_TRUE(shared->done.Wait(kWait));
    EXPECT_EQ(shared->unlocked, S_OK);
    EXPECT_EQ(MFPutWorkItem2(queue, 0, rec.Get(), nullptr), MF_E_INVALID_WORKQUEUE);
}

TEST(MfWorkQueue, StandardQueueAndPlatformLock) {
    auto done = std::make_shared<Event>();
    auto rec = ComPtr<Recorder>::Attach(new Recorder(true));
    rec->onInvoke = [done] { done->Set(); };
    ASSERT_EQ(MFPutWorkItem2(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, 0, rec.Get(), nullptr), S_OK);
    ASSERT_TRUE(done->Wait(kWait));
    EXPECT_EQ(MFPutWorkItem2(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, 0, nullptr, nullptr), E_POINTER);
    ASSERT_EQ(MFLockPlatform(), S_OK);
    EXPECT_EQ(MFUnlockPlatform(), S_OK);
}

}  // namespace
