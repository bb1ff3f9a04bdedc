// ThreadImpl: owns at most one thread at a time, whose body is Run followed by
// OnThreadExit. ThreadStart returns only once the new thread runs, so the
// caller may hand over data that lives on its stack.
//
// Lifetime: the thread is detached. Its handle is a shared control block held
// by the object, by every ThreadWait in progress and by the thread itself, so
// a waiter stays valid whatever the thread does. The thread clears the
// object's handle field before OnThreadExit (a new ThreadStart may follow at
// once) and never touches the object after OnThreadExit returns, so
// OnThreadExit may destroy the object (a final Release).
//
// ThreadWait returns only once the thread has left OnThreadExit, even when it
// is called after the handle field was cleared: a destructor that waits and
// then frees the object can never race the thread's last call on it. Called
// on the thread itself (a destructor run by OnThreadExit), it returns at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

class ThreadImpl {
public:
    ThreadImpl();
    ThreadImpl(const ThreadImpl&) = delete;
    ThreadImpl& operator=(const ThreadImpl&) = delete;

    // True when a thread was started; false while the previous thread has not
    // yet finished Run, or when no thread could be created.
    bool ThreadStart(uintptr_t argument);
    // Returns once every thread this object started has ended, at once when
    // there is none. Must not be called from inside Run.
    void ThreadWait();
    // Whether the handle field is set: a thread exists that has not yet
    // finished Run.
    bool HasThread() const;

protected:
    // The thread body; argument is the value given to ThreadStart.
    virtual void Run(uintptr_t argument) = 0;
    // Called on the thread after Run returns and after the handle field has
    // been cleared. May destroy the object.
    virtual void OnThreadExit() {}

public:
    // Drops the handle; a thread still running is not stopped (the deriving
    // class ends and waits for its thread before it goes away).
    virtual ~ThreadImpl();

private:
    struct Control;
    struct StartParameters;
    static void ThreadEntry(StartParameters* start);
    // Caller holds handleMutex_.
    static void LinkUnfinished(Control* fresh, const std::shared_ptr<Control>& newest);

    mutable std::mutex handleMutex_;       ///< guards handle_ and lastThread_
    std::shared_ptr<Control> handle_;      ///< null while no thread exists (until OnThreadExit)
    std::shared_ptr<Control> lastThread_;  ///< newest thread, kept until ThreadWait saw it end
};
