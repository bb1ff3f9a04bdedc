// Many driven requests on one engine handle, run by one thread: that thread
// calls Perform and Wait in a loop, and every callback of every request
// (HttpRequestEvents) runs inside its Perform. Wakeup may come from any
// thread and ends a Wait at once (new work, a cancel).
//
// Connections outlive their requests: a request that starts after another
// one to the same server has ended goes out on that request's connection,
// unless bytes beyond the end of the last response were waiting on it (a
// server that sent more than its Content-Length): such a connection is shut
// down, never read from again. The handle with its connections goes back to
// the process's idle handles when the multi is destroyed, so the next stream
// reuses them; two multis that live at once share nothing (the engine's
// connection cache may not be shared between threads that run at once).
#pragma once

#include <cstddef>
#include <memory>

#include "platform/http/HttpClient.h"

class HttpMulti {
public:
    HttpMulti();
    // Takes out what is still in (without reports) and gives the handle back.
    ~HttpMulti();
    HttpMulti(const HttpMulti&) = delete;
    HttpMulti& operator=(const HttpMulti&) = delete;

    bool Valid() const;
    // Starts a request made ready with HttpRequest::Prepare; its events hear
    // from it from the next Perform on, until OnDone. False when it cannot be added.
    bool Add(HttpRequest& request, HttpRequestEvents& events);
    // Takes a request out without a report (its owner stops it).
    void Remove(HttpRequest& request);
    // Runs every request as far as the network allows: callbacks, then an
    // OnDone (after the request has left) for each that ended or overran its
    // session's timeouts.
    void Perform();
    // Blocks until the network has something, a Wakeup, the next timeout of
    // a request, or maxMs.
    void Wait(int maxMs);
    // Any thread, any time while the multi lives.
    void Wakeup();
    size_t Count() const;

private:
    // Takes the request out, then tells its events why it ended.
    void Finish(HttpRequest& request, HttpError error);
    struct State;
    std::unique_ptr<State> state_;
};
