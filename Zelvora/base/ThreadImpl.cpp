#include "Zelvora/base/ThreadImpl.h"

#include <new>
#include <system_error>
#include <thread>

#include "platform/debug/DebugOutput.h"
#include "platform/sync/Event.h"

namespace {
constexpr char16_t kStartWaitFailed[] =
    u"ThreadImpl::ThreadStart() WaitForSingleObjectEx() fail!\n";
constexpr char16_t kWaitFailed[] = u"ThreadImpl::ThreadWait() WaitForSingleObjectEx() fail!\n";
}  // namespace

// Shared by the object, the thread and any waiter.
struct ThreadImpl::Control {
    Event ended{Event::Reset::Manual};  ///< set once the thread has left OnThreadExit
    // Both under the object's handleMutex_:
    std::thread::id id;  ///< the thread's id, set by the thread
    // Earlier threads of the object that were still in OnThreadExit when this
    // one started; waited for as well.
    std::shared_ptr<Control> previous;
};

// Lives on the starter's stack until the thread has signalled `started`.
struct ThreadImpl::StartParameters {
    ThreadImpl* self;
    uintptr_t argument;
    Event* started;
    std::shared_ptr<Control> control;
};

ThreadImpl::ThreadImpl() = default;

void ThreadImpl::LinkUnfinished(Control* fresh, const std::shared_ptr<Control>& newest) {
    // Keeps only the threads not yet ended, in order, so the chain stays short.
    std::shared_ptr<Control>* link = &fresh->previous;
    std::shared_ptr<Control> pending = newest;
    while (pending) {
        std::shared_ptr<Control> older = pending->previous;
        if (!pending->ended.IsSet()) {
            *link = pending;
            link = &pending->previous;
        }
        pending = std::move(older);
    }
    *link = nullptr;
}

ThreadImpl::~ThreadImpl() = default;

bool ThreadImpl::HasThread() const {
    std::lock_guard<std::mutex> lock(handleMutex_);
    return handle_ != nullptr;
}

bool ThreadImpl::ThreadStart(uintptr_t argument) {
    std::shared_ptr<Control> control;
    {
        std::lock_guard<std::mutex> lock(handleMutex_);
        if (handle_) return false;
        Control* block = new (std::nothrow) Control;
        if (!block) return false;
        try {
            control.reset(block);
        } catch (const std::bad_alloc&) {  // reset has deleted `block`
            return false;
        }
        LinkUnfinished(control.get(), lastThread_);
        // Stored before the thread exists, so that the thread's own clearing
        // of the field can never precede the store.
        handle_ = control;
        lastThread_ = control;
    }
    Event started(Event::Reset::Auto);
    StartParameters start{this, argument, &started, control};
    try {
        std::thread(&ThreadImpl::ThreadEntry, &start).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(handleMutex_);
        if (handle_ == control) handle_.reset();
        if (lastThread_ == control) lastThread_ = control->previous;
        return false;
    }
    if (!started.Wait(INFINITE)) OutputDebugStringW(kStartWaitFailed);
    return true;
}

void ThreadImpl::ThreadWait() {
    std::shared_ptr<Control> control;
    {
        std::lock_guard<std::mutex> lock(handleMutex_);
        control = lastThread_;
    }
    const std::thread::id self = std::this_thread::get_id();
    while (control) {
        std::thread::id id;
        std::shared_ptr<Control> previous;
        {
            std::lock_guard<std::mutex> lock(handleMutex_);
            id = control->id;
            previous = control->previous;
        }
        // On its own thread (OnThreadExit destroying the object) there is
        // nothing left to wait for.
        if (id != self && !control->ended.Wait(INFINITE)) {
            OutputDebugStringW(kWaitFailed);
            return;
        }
        control = std::move(previous);
    }
}

void ThreadImpl::ThreadEntry(StartParameters* start) {
    ThreadImpl* self = start->self;
    const uintptr_t argument = start->argument;
    std::shared_ptr<Control> control = start->control;
    {
        std::lock_guard<std::mutex> lock(self->handleMutex_);
        control->id = std::this_thread::get_id();
    }
    start->started->Set();  // `start` is gone from here on

    self->Run(argument);
    {
        std::lock_guard<std::mutex> lock(self->handleMutex_);
        if (self->handle_ == control) self->handle_.reset();
    }
    self->OnThreadExit();  // may destroy *self; nothing below touches it
    control->ended.Set();
}
