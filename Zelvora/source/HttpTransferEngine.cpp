/*
 * Runs HTTP transfers on one background thread, which other threads steer through a queue. Start,
 * Stop and Go put orders into orders_ under mutex_ and wake the thread. Loop takes them out in
 * batches, keeps a transfer in waiting_ until its start time, then in running_ until it finishes
 * or is stopped; only the thread touches these two lists, so they need no lock. The destructor
 * raises ending_, wakes the thread and joins it.
 */
#include "Zelvora/source/HttpTransferEngine.h"

#include <algorithm>
#include <system_error>

#include "Zelvora/source/HttpDownloader.h"
#include "platform/http/HttpMulti.h"

namespace {

std::atomic<uint64_t> threadsStarted{0};

// The longest the thread sleeps with nothing to do: a bound, not a poll
// interval (new work and stops wake it at once).
constexpr int kIdleWaitMs = 1000;

}  // namespace

uint64_t HttpTransferEngine::ThreadsStarted() {
    return threadsStarted.load();
}

HttpTransferEngine::HttpTransferEngine() = default;

HttpTransferEngine::~HttpTransferEngine() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    // multi_ is null when no Start has got as far as making it. The wake spares the join below a
    // sleep of up to kIdleWaitMs.
    if (multi_) multi_->Wakeup();
    if (thread_.joinable()) thread_.join();
    // Whatever was still queued never reached the thread.
    for (Order& order : orders_) {
        if (order.command == Command::Start) order.transfer->Detached();
    }
}

bool HttpTransferEngine::Start(const std::shared_ptr<HttpDownloader>& transfer) {
    {
        std::lock_guard lock(mutex_);
        if (ending_) return false;
        // Checked and made under mutex_, so that two first Starts at once cannot make two threads.
        if (!thread_.joinable()) {
            if (!multi_) multi_.reset(new (std::nothrow) HttpMulti());
            if (!multi_ || !multi_->Valid()) return false;
            try {
                thread_ = std::thread([this] { Loop(); });
            } catch (const std::system_error&) {
                return false;
            }
            threadsStarted.fetch_add(1);
        }
        try {
            // The order holds a reference, so the transfer lives on while queued.
            orders_.push_back({Command::Start, transfer});
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    multi_->Wakeup();
    return true;
}

void HttpTransferEngine::Post(Command command, const std::shared_ptr<HttpDownloader>& transfer) {
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable() || ending_) return;
        try {
            orders_.push_back({command, transfer});
        } catch (const std::bad_alloc&) {
            return;  // a Go lost this way is made up by the next read; a lost Stop by the
                     // transfer's end
        }
    }
    multi_->Wakeup();
}

void HttpTransferEngine::Stop(const std::shared_ptr<HttpDownloader>& transfer) {
    Post(Command::Stop, transfer);
}

void HttpTransferEngine::Go(const std::shared_ptr<HttpDownloader>& transfer) {
    Post(Command::Go, transfer);
}

void HttpTransferEngine::Begin(const std::shared_ptr<HttpDownloader>& transfer) {
    HttpRequest* request = transfer->Request();
    if (!request || !multi_->Add(*request, transfer->Events())) {
        // Start has already answered true for this transfer, so the failure can only reach its
        // owner through the events. It ends up in neither list, as Loop has taken it off waiting_.
        transfer->OnDone(HttpError::NoMemory);
        return;
    }
    running_.push_back(transfer);
}

void HttpTransferEngine::End(const std::shared_ptr<HttpDownloader>& transfer) {
    if (HttpRequest* request = transfer->Request()) multi_->Remove(*request);
    transfer->Detached();
    std::erase(running_, transfer);
    std::erase(waiting_, transfer);
}

void HttpTransferEngine::Apply(std::vector<Order>& orders) {
    for (Order& order : orders) {
        switch (order.command) {
            case Command::Start:
                waiting_.push_back(order.transfer);
                break;
            case Command::Stop:
                End(order.transfer);
                break;
            case Command::Go:
                // Begin lets a transfer into running_ only with a request, so the pointer below is
                // not null. A Go in the same batch as its Start finds the transfer still in
                // waiting_ and is passed over.
                if (std::find(running_.begin(), running_.end(), order.transfer) != running_.end())
                    order.transfer->Request()->Go();
                break;
        }
    }
    orders.clear();
}

void HttpTransferEngine::Loop() {
    std::vector<Order> orders;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (ending_) break;
            // Apply left orders empty, so the swap empties the queue. The lock covers only the
            // swap, so other threads can queue more while this batch is carried out.
            orders.swap(orders_);
        }
        Apply(orders);
        // Transfers whose start time has come go out; the rest wait on.
        auto now = std::chrono::steady_clock::now();
        int waitMs = kIdleWaitMs;
        for (size_t i = 0; i < waiting_.size();) {
            // A copy, because erasing the entry below drops the reference that waiting_ held.
            std::shared_ptr<HttpDownloader> t = waiting_[i];
            if (t->StartTime() <= now) {
                waiting_.erase(waiting_.begin() + static_cast<ptrdiff_t>(i));
                Begin(t);
                continue;
            }
            // The cast rounds down, so 1 is added: with 0.4 ms left the wait is 1 ms rather than
            // 0, which would spin until the start time.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t->StartTime() - now)
                            .count() +
                        1;
            waitMs = std::min<int>(waitMs, static_cast<int>(left));
            ++i;
        }
        multi_->Perform();
        // Transfers that ended have told their events; the engine lets go of them.
        std::erase_if(running_,
                      [](const std::shared_ptr<HttpDownloader>& t) { return t->Finished(); });
        multi_->Wait(waitMs);
    }
    // Ending: every transfer leaves the multi on this thread.
    while (!running_.empty()) End(running_.back());
    while (!waiting_.empty()) End(waiting_.back());
    // With ending_ set, Start and Post add nothing more, so this swap gets the last orders.
    std::lock_guard lock(mutex_);
    orders.swap(orders_);
    for (Order& order : orders) {
        if (order.command == Command::Start) order.transfer->Detached();
    }
    orders.clear();
}
