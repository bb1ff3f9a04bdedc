/*
 * Drives many requests through one curl multi handle. Add hands over a request's easy handle and
 * records it, Perform lets curl run the callbacks and then reports ended and overdue requests
 * through Finish, and Wait sleeps until the next deadline at the latest. The two vectors are
 * parallel, so Add and Remove change both together. The socket list follows the handle: Remove
 * notes the connection a completed response left behind, and the next Add checks it for stray
 * bytes.
 */
#include "platform/http/HttpMulti.h"

#include <algorithm>
#include <vector>

#include "platform/http/HttpTransfer.h"

using http_internal::Clock;
using http_internal::Transfer;

struct HttpMulti::State {
    http_internal::IdleMulti handle;  ///< the engine handle and the connections it kept
    std::vector<HttpRequest*> requests;
    std::vector<Transfer*> transfers;  ///< of requests, in the same order
};

HttpMulti::HttpMulti() : state_(new (std::nothrow) State()) {
    if (state_ && HttpCheckPlatform()) state_->handle = http_internal::TakeIdleMulti();
}

HttpMulti::~HttpMulti() {
    if (!state_) return;
    while (!state_->requests.empty()) Remove(*state_->requests.back());
    http_internal::GiveIdleMulti(std::move(state_->handle));
}

bool HttpMulti::Valid() const {
    return state_ && state_->handle.multi;
}

size_t HttpMulti::Count() const {
    return state_ ? state_->requests.size() : 0;
}

bool HttpMulti::Add(HttpRequest& request, HttpRequestEvents& events) {
    if (!Valid() || !request.transfer_ || request.transfer_->attached) return false;
    Transfer& t = *request.transfer_;
    // A kept connection that a running request uses now is its own (its
    // bytes waiting are that request's body); any other with bytes waiting
    // must not be taken by this one.
    auto& sockets = state_->handle.sockets;
    // Dropping an entry closes nothing; it only takes the connection off the list checked below,
    // and Remove can list it again when the request using it ends well.
    std::erase_if(sockets, [&](const http_internal::IdleSocket& s) {
        int port = http_internal::LocalPort(s);
        for (Transfer* other : state_->transfers) {
            if (other->localPort != 0 && other->localPort == port) return true;
        }
        return !http_internal::StillSame(s);
    });
    for (const http_internal::IdleSocket& s : sockets) http_internal::ShutDownIfInputWaiting(s);
    // Room is made before curl gets the easy handle, so the push_back calls below cannot throw and
    // leave it attached but unlisted.
    try {
        state_->requests.reserve(state_->requests.size() + 1);
        state_->transfers.reserve(state_->transfers.size() + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    t.multi = state_->handle.multi;
    t.events = &events;
    t.lastProgress = Clock::now();
    if (curl_multi_add_handle(t.multi, t.easy) != CURLM_OK) {
        t.events = nullptr;
        return false;
    }
    t.attached = true;
    state_->requests.push_back(&request);
    state_->transfers.push_back(&t);
    return true;
}

void HttpMulti::Remove(HttpRequest& request) {
    if (!state_) return;
    auto it = std::find(state_->requests.begin(), state_->requests.end(), &request);
    if (it == state_->requests.end()) return;
    size_t i = static_cast<size_t>(it - state_->requests.begin());
    Transfer& t = *state_->transfers[i];
    // Asked before the easy handle leaves the multi, while it still knows its connection; -1
    // unless the transfer finished with CURLE_OK, so a request stopped midway lists no socket.
    int kept = t.KeptSocket();
    if (t.attached) curl_multi_remove_handle(t.multi, t.easy);
    t.attached = false;
    t.events = nullptr;
    state_->requests.erase(it);
    state_->transfers.erase(state_->transfers.begin() + static_cast<ptrdiff_t>(i));
    http_internal::IdleSocket s;
    if (http_internal::ReadIdleSocket(kept, &s)) {
        auto& sockets = state_->handle.sockets;
        std::erase_if(sockets, [&](const http_internal::IdleSocket& o) { return o.fd == s.fd; });
        if (sockets.size() < 16) sockets.push_back(s);
    }
}

void HttpMulti::Finish(HttpRequest& request, HttpError error) {
    // Read first, since Remove clears it.
    HttpRequestEvents* events = request.transfer_->events;
    Remove(request);
    if (events) events->OnDone(error);
}

void HttpMulti::Perform() {
    if (!Valid()) return;
    CURLM* multi = state_->handle.multi;
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        if (curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t) != CURLE_OK || !t ||
            !t->attached)
            continue;
        t->done = true;
        // Copied before Finish, because taking the easy handle out invalidates the message.
        t->result = message->data.result;
        Finish(*t->owner, t->Error());
    }
    auto now = Clock::now();
    for (size_t i = 0; i < state_->transfers.size();) {
        Transfer& t = *state_->transfers[i];
        if (HttpError late = t.Overdue(t.owner->Session(), now); late != HttpError::None) {
            Finish(*t.owner, late);  // removes entry i
            continue;
        }
        ++i;
    }
}

void HttpMulti::Wait(int maxMs) {
    if (!Valid()) return;
    auto now = Clock::now();
    long long waitMs = maxMs;
    for (Transfer* t : state_->transfers) {
        // Overdue reports nothing for a paused transfer, so its expired deadline would only turn
        // the caller's loop into a busy one.
        if (t->paused) continue;
        auto until = std::chrono::duration_cast<std::chrono::milliseconds>(
            t->Deadline(t->owner->Session()) - now);
        // The cast cuts fractions: with 4.7 ms left count() is 4, and waiting 5 wakes after the
        // deadline instead of spinning just before it. A deadline long past gives a negative
        // value, which becomes 0 below.
        waitMs = std::min<long long>(waitMs, until.count() + 1);
    }
    // The pace is checked at least once a second while bodies come.
    if (!state_->transfers.empty()) waitMs = std::min<long long>(waitMs, 1000);
    curl_multi_poll(state_->handle.multi, nullptr, 0,
                    static_cast<int>(std::max<long long>(waitMs, 0)), nullptr);
}

void HttpMulti::Wakeup() {
    if (Valid()) curl_multi_wakeup(state_->handle.multi);
}
