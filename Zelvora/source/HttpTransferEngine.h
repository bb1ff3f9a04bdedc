// The transfer thread of one stream: one thread drives one HttpMulti for
// every HTTP transfer of the stream's parts (the part being read, the one
// opened ahead, a resume), each transfer writing into its own ring. Other
// threads hand it work through a queue and wake it (curl_multi_wakeup); it
// never takes a source's lock, only each transfer's own mutex inside the
// transfer's callbacks.
//
// Owned by the stream's HTTP part source table (shared with its sources,
// which may outlive it only in tests); the thread starts with the first
// transfer and is joined when the engine goes, so everything it holds
// per thread (the TLS library's error state) is freed by then.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class HttpDownloader;
class HttpMulti;

class HttpTransferEngine {
public:
    HttpTransferEngine();
    // Ends every transfer still running and joins the thread.
    ~HttpTransferEngine();
    HttpTransferEngine(const HttpTransferEngine&) = delete;
    HttpTransferEngine& operator=(const HttpTransferEngine&) = delete;

    // Adds a transfer whose request is ready; it starts once its start time
    // (HttpDownloader::StartAfter) has come. False when the thread or the
    // engine handle cannot be had.
    bool Start(const std::shared_ptr<HttpDownloader>& transfer);
    // Takes a transfer out: no callback reaches it once the thread has seen this.
    void Stop(const std::shared_ptr<HttpDownloader>& transfer);
    // Lets a transfer that held for room (or a pause) go on.
    void Go(const std::shared_ptr<HttpDownloader>& transfer);

    // For tests and the benchmarks: transfer threads started in this process.
    static uint64_t ThreadsStarted();

private:
    enum class Command { Start, Stop, Go };
    struct Order {
        Command command;
        std::shared_ptr<HttpDownloader> transfer;
    };
    void Post(Command command, const std::shared_ptr<HttpDownloader>& transfer);
    void Loop();
    // Engine thread: carries out the orders taken from the queue.
    void Apply(std::vector<Order>& orders);
    void Begin(const std::shared_ptr<HttpDownloader>& transfer);
    void End(const std::shared_ptr<HttpDownloader>& transfer);

    std::mutex mutex_;  ///< guards orders_, ending_ and the thread's start (rank 60, leaf)
    std::vector<Order> orders_;
    bool ending_ = false;
    std::unique_ptr<HttpMulti> multi_;  ///< made with the thread; driven by it alone
    std::thread thread_;
    // Engine thread only: transfers in the multi, and those waiting for their start time.
    std::vector<std::shared_ptr<HttpDownloader>> running_;
    std::vector<std::shared_ptr<HttpDownloader>> waiting_;
};
