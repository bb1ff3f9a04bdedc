#include "Interrupts.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>

#include "tools/common/CommandRunner.h"

namespace Interrupts {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// How long the main thread has to close the cancelled stream and end before
// the signal thread ends the process without it.
constexpr auto kMainGrace = std::chrono::milliseconds(250);
constexpr char kMessage[] = "zelvora-cat: interrupted\n";

std::atomic<int> gReceived{0};
std::atomic<bool> gEnding{false};  ///< End has begun on some thread
std::mutex gLock;                  ///< guards the watched stream
const StreamApi* gApi = nullptr;
zelvora_stream* gStream = nullptr;
char gRemove[PATH_MAX] = {};  ///< guarded by gLock

sigset_t Signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    return set;
}

void Take() {
    const sigset_t set = Signals();
    int signalNumber = 0;
    while (sigwait(&set, &signalNumber) != 0) {
    }
    gReceived.store(signalNumber);
    // A part-location command in its own process group does not get the
    // terminal's signals; a running question returns once it is ended.
    EndRunningCommands();
    bool watching = false;
    {
        std::lock_guard<std::mutex> lock(gLock);
        if (gStream) {
            gApi->cancel(gStream);
            watching = true;
        }
    }
    // With no stream to close nothing needs the main thread: end now.
    if (watching) std::this_thread::sleep_for(kMainGrace);
    End(signalNumber);
}

}  // namespace

void Start() {
    const sigset_t set = Signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(Take).detach();
}

void Watch(const StreamApi* api, zelvora_stream* stream) {
    std::lock_guard<std::mutex> lock(gLock);
    gApi = api;
    gStream = stream;
}

void RemoveOnEnd(const char* path) {
    std::lock_guard<std::mutex> lock(gLock);
    std::strncpy(gRemove, path ? path : "", sizeof gRemove - 1);
}

int Received() {
    return gReceived.load();
}

void End(int signalNumber) {
    // One thread ends the process; a second one waits for that.
    if (gEnding.exchange(true)) {
        for (;;) pause();
    }
    {
        std::lock_guard<std::mutex> lock(gLock);
        if (gRemove[0]) unlink(gRemove);
    }
    ssize_t written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    (void)written;  // nothing more to tell, should stderr be gone
    signal(signalNumber, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signalNumber);
    _exit(128 + signalNumber);  // not reached: the signal ends the process
}

}  // namespace Interrupts
