// Time seek on the byte stream: on the caller's thread for local playlists,
// on a seek worker for network playlists (marked by MF_BYTESTREAM_TRANSCODED)
// so that TimeSeek returns at once and the next read waits for the outcome.
#include <new>

#include "Zelvora/mf/MultipartStream.h"
#include "Zelvora/mf/SeekWorker.h"
#include "platform/debug/DebugOutput.h"

namespace {

constexpr char16_t kStartWaitFailed[] = u"MultipartStream::TimeSeek WaitForSingleObjectEx() fail!\n";
constexpr double kTicksPerSecond = 10000000.0;  // 100 ns units

}  // namespace

HRESULT MultipartStream::IsTimeSeekSupported(BOOL* supported) {
    if (!supported) return E_POINTER;
    *supported = 1;
    return S_OK;
}

HRESULT MultipartStream::GetTimeSeekResult(QWORD*, QWORD*, QWORD*) { return E_NOTIMPL; }

HRESULT MultipartStream::TimeSeek(QWORD time) {
    // An earlier seek's outcome, and a read in progress, no longer matter.
    std::unique_lock<std::mutex> gate = TakeEngine();
    if (Closed()) return MF_E_SHUTDOWN;
    // The seek re-arms a cancelled stream here, on the host's thread: a
    // cancel that comes once it is under way (on the worker, too) is meant
    // for it.
    Engine().Rearm();
    UINT32 marker = 0;
    if (FAILED(store_.GetUINT32(MF_BYTESTREAM_TRANSCODED, &marker))) marker = 0;
    const double seconds = static_cast<double>(time) / kTicksPerSecond;
    if (marker == 0) {
        std::lock_guard<std::recursive_mutex> lock(StreamLock());
        if (SeekToTime(seconds)) return S_OK;
        return Engine().Cancelled() ? E_ABORT : E_FAIL;
    }
    std::unique_ptr<SeekWorker> worker(new (std::nothrow) SeekWorker(this, seconds, &seekStartedEvent_));
    if (!worker) return E_OUTOFMEMORY;
    if (!worker->ThreadStart(0)) return E_FAIL;
    if (!seekStartedEvent_.Wait(INFINITE)) OutputDebugStringW(kStartWaitFailed);
    seekWorker_ = std::move(worker);
    ResetPauseCheck();
    return S_OK;
}

bool MultipartStream::JoinSeekWorker() {
    if (!seekWorker_) return true;
    // On the worker itself (its final Release destroys the stream) this
    // returns at once: the seek is over by then.
    seekWorker_->ThreadWait();
    bool result = seekWorker_->Result();
    seekWorker_.reset();
    return result;
}
