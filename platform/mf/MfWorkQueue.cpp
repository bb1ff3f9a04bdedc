/*
 * Runs callbacks on background threads through numbered queues. Posting looks up the queue in a
 * process-wide registry, wraps the state in a result object and appends both to the queue, whose
 * thread later takes the item out and invokes the callback. The registry's mutex guards the
 * identifiers and lock counts, while each queue's own mutex guards its items and stop flag.
 * Dropping the last lock removes the identifier first and stops the queue afterwards, outside the
 * registry's mutex.
 */
#include "platform/mf/MfWorkQueue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"

namespace {

// The result handed to a work item's Invoke.
class WorkItemResult final : public ComObject<WorkItemResult, IMFAsyncResult> {
public:
    explicit WorkItemResult(IUnknown* state) : state_(state) {}

    HRESULT QueryInterface(REFIID riid, void** object) override {
        return QueryFor(riid, object, static_cast<IMFAsyncResult*>(this),
                        {&IID_IUnknown, &IID_IMFAsyncResult});
    }
    // A null argument gives E_INVALIDARG, while an item posted without a state gives E_POINTER.
    HRESULT GetState(IUnknown** state) override {
        if (!state) return E_INVALIDARG;
        if (!state_) return E_POINTER;
        return state_.CopyTo(state);
    }
    HRESULT GetStatus() override { return status_.load(); }
    HRESULT SetStatus(HRESULT status) override {
        status_.store(status);
        return S_OK;
    }
    // Work items carry no object, so this fails for every caller.
    HRESULT GetObject(IUnknown** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        return E_POINTER;
    }
    // The pointer is borrowed: it stays valid only while this result is alive.
    IUnknown* GetStateNoAddRef() override { return state_.Get(); }

private:
    ComPtr<IUnknown> state_;
    // Atomic because the callback may pass the result on to another thread.
    std::atomic<HRESULT> status_{S_OK};
};

struct WorkItem {
    ComPtr<IMFAsyncCallback> callback;
    ComPtr<IMFAsyncResult> result;
};

// Reference counted by hand (not shared_ptr) so that no standard-library
// type information is exported from the libraries that link the platform.
class WorkQueue {
public:
    ULONG AddRef() { return ref_.Add(); }
    ULONG Release() {
        ULONG left = ref_.Release();
        if (left == 0) delete this;
        return left;
    }

    ~WorkQueue() {
        // Threads are joined or detached by Stop before the last owner lets go.
        for (auto& t : threads_) {
            // Destroying a joinable std::thread ends the process, and joining is no option here
            // because the last reference may be released on the queue's own thread.
            if (t.joinable()) t.detach();
        }
    }

    bool Start(int threadCount) {
        try {
            for (int i = 0; i < threadCount; ++i) {
                // Taken before the thread exists, since the new thread could otherwise finish and
                // release a reference nobody had added.
                AddRef();  // the thread's own reference
                threads_.emplace_back([this] {
                    Run();
                    Release();
                });
            }
        } catch (const std::system_error&) {
            Release();  // the thread that did not start
            Stop();
            return false;
        }
        return true;
    }

    HRESULT Post(WorkItem item) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A poster can still hold a queue that was unlocked for the last time after its lookup.
        // Refusing the item here keeps it from being added after the thread has drained the list
        // and left.
        if (stopping_) return MF_E_INVALID_WORKQUEUE;
        try {
            items_.push_back(std::move(item));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        wake_.notify_one();
        return S_OK;
    }

    // Lets the posted items finish, then ends the threads.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set under the mutex so that a thread cannot miss it between testing the wait
            // condition and going to sleep.
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) {
            if (!t.joinable()) continue;
            if (t.get_id() == std::this_thread::get_id()) {
                // A thread cannot join itself. It goes on to drain the remaining items, kept alive
                // by its own reference to the queue.
                t.detach();  // released from its own item: it ends after returning
            } else {
                t.join();
            }
        }
    }

    int locks = 1;  ///< guarded by the registry's mutex

private:
    void Run() {
        for (;;) {
            WorkItem item;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !items_.empty(); });
                // The wait ends with an empty list only when stopping, so items posted before Stop
                // still run.
                if (items_.empty()) return;
                item = std::move(items_.front());
                items_.pop_front();
            }
            // Invoked without the mutex, so a callback may post to its own queue. The item is
            // local to the loop body, so its references are dropped before the next wait.
            item.callback->Invoke(item.result.Get());
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<WorkItem> items_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    RefCount ref_;
};

// Tests a range, 1 to 7, so 6 passes too although no constant names it.
bool IsStandardQueue(DWORD id) {
    return id >= MFASYNC_CALLBACK_QUEUE_STANDARD && id <= MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION;
}

// The platform's queues, by identifier. Allocated identifiers start above the
// standard ones and are never reused.
class Registry {
public:
    static Registry& Instance() {
        // Never destroyed: queue threads may outlive static destruction at exit.
        static Registry* registry = new Registry();
        return *registry;
    }

    // The caller's identifier is written only on success. The queue starts with one lock, which
    // the caller gives back through Unlock.
    HRESULT Allocate(DWORD* id) {
        auto queue = ComPtr<WorkQueue>::Attach(new (std::nothrow) WorkQueue());
        if (!queue) return E_OUTOFMEMORY;
        if (!queue->Start(1)) return E_OUTOFMEMORY;
        std::lock_guard<std::mutex> lock(mutex_);
        *id = nextId_++;
        queues_[*id] = queue;
        return S_OK;
    }

    ComPtr<WorkQueue> Find(DWORD id) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (IsStandardQueue(id)) {
            // The shared pool is created on first use. Holding the mutex keeps two first callers
            // from building two pools, and after a failed start the next call tries again.
            if (!standard_) {
                auto queue = ComPtr<WorkQueue>::Attach(new (std::nothrow) WorkQueue());
                if (!queue || !queue->Start(2)) return nullptr;
                standard_ = queue;
            }
            return standard_;
        }
        auto it = queues_.find(id);
        return it == queues_.end() ? nullptr : it->second;
    }

    HRESULT Lock(DWORD id) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (IsStandardQueue(id)) return S_OK;
        auto it = queues_.find(id);
        if (it == queues_.end()) return MF_E_INVALID_WORKQUEUE;
        ++it->second->locks;
        return S_OK;
    }

    // After Allocate and one Lock the count is 2: the first Unlock leaves 1, the second reaches 0
    // and ends the queue. Erasing under the mutex means only one caller gets to Stop.
    HRESULT Unlock(DWORD id) {
        ComPtr<WorkQueue> ending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (IsStandardQueue(id)) return S_OK;
            auto it = queues_.find(id);
            if (it == queues_.end()) return MF_E_INVALID_WORKQUEUE;
            if (--it->second->locks > 0) return S_OK;
            ending = it->second;
            queues_.erase(it);
        }
        // Must run without the registry's mutex: Stop may wait for an item that itself calls into
        // the registry, and the two would block each other.
        ending->Stop();
        return S_OK;
    }

private:
    std::mutex mutex_;
    std::map<DWORD, ComPtr<WorkQueue>> queues_;
    ComPtr<WorkQueue> standard_;
    // Starts well above the standard range, so an allocated identifier is never taken for a
    // standard one.
    DWORD nextId_ = 0x100;
};

std::atomic<LONG> platformLocks{0};

}  // namespace

HRESULT MFLockPlatform() {
    platformLocks.fetch_add(1);
    return S_OK;
}

HRESULT MFUnlockPlatform() {
    LONG held = platformLocks.load();
    // A failed exchange reloads held, so the count cannot drop below zero. If two threads unlock
    // at a count of 1, one gets S_OK and the other sees 0 and gets E_UNEXPECTED.
    while (held > 0 && !platformLocks.compare_exchange_weak(held, held - 1)) {
    }
    return held > 0 ? S_OK : E_UNEXPECTED;
}

HRESULT MFAllocateSerialWorkQueue(DWORD targetQueue, DWORD* queue) {
    if (!queue) return E_POINTER;
    // The target is only validated; the new queue runs on its own thread, not on the target's.
    if (!IsStandardQueue(targetQueue)) return MF_E_INVALID_WORKQUEUE;
    return Registry::Instance().Allocate(queue);
}

HRESULT MFLockWorkQueue(DWORD queue) {
    return Registry::Instance().Lock(queue);
}

HRESULT MFUnlockWorkQueue(DWORD queue) {
    return Registry::Instance().Unlock(queue);
}

// The priority is ignored. If posting fails, the local item releases the callback and the result
// on return.
HRESULT MFPutWorkItem2(DWORD queue, LONG /*priority*/, IMFAsyncCallback* callback,
                       IUnknown* state) {
    if (!callback) return E_POINTER;
    ComPtr<WorkQueue> target = Registry::Instance().Find(queue);
    if (!target) return MF_E_INVALID_WORKQUEUE;
    auto* result = new (std::nothrow) WorkItemResult(state);
    if (!result) return E_OUTOFMEMORY;
    WorkItem item{ComPtr<IMFAsyncCallback>(callback), ComPtr<IMFAsyncResult>::Attach(result)};
    return target->Post(std::move(item));
}
