// One stream's cancel: raised from any thread, seen by every wait below the
// stream (part opens, HTTP and ring waits, FFmpeg's reads, host-callback
// waits), cleared again by the thread that drives the stream when the host
// re-arms it with a seek.
//
// Built on std::stop_source: each arming is one stop source, so that a wait
// holds the token of the arming it began under and a re-arm can never
// un-cancel a wait in progress.
//
//   Cancel()  any thread, any time while the signal lives: the current token
//             reports a stop, every std::stop_callback registered on it runs
//             (on the cancelling thread, or at once on the registering thread
//             when the stop came first), and so does every
//             condition_variable_any wait given that token.
//   Rearm()   the driving thread, once no wait of its own is in progress:
//             later Token() calls hand out a fresh, unstopped token.
//
// A wait that must wake on cancel either waits on a condition_variable_any
// with Token() (the standard's interruptible wait) or registers a
// std::stop_callback on Token() that wakes it (curl_multi_wakeup, an event).
// A stop callback must not take a lock that the thread destroying the
// callback may hold while it does so: the callback's destructor waits for a
// run in progress on another thread.
#pragma once

#include <mutex>
#include <stop_token>

class CancelSignal {
public:
    CancelSignal() = default;
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    // Stops the current token; true when this call stopped it (false when it
    // was stopped already).
    // The callbacks run after the lock is let go, so they may take any lock
    // and ask for Token().
    bool Cancel() {
        std::stop_source current;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            current = source_;
        }
        return current.request_stop();
    }
    // Replaces a stopped token with a fresh one; an unstopped token is kept.
    void Rearm() {
        std::lock_guard<std::mutex> hold(mutex_);
        if (source_.stop_requested()) source_ = std::stop_source();
    }
    bool Cancelled() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return source_.stop_requested();
    }
    // The token of the current arming.
    std::stop_token Token() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return source_.get_token();
    }

private:
    mutable std::mutex mutex_;  ///< leaf: guards which stop source is current
    std::stop_source source_;
};
