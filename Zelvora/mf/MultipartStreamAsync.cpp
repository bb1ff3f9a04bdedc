// Asynchronous reads: BeginRead stores one request and wakes the read worker,
// which performs it with ReadData and completes it through MFInvokeCallback;
// EndRead hands over the byte count.
#include "Zelvora/mf/MultipartStream.h"
#include "platform/mf/AsyncResult.h"

namespace {

// The slots of the read worker's wait, in the order of its event list.
enum ReadWorkerWaitSlot : uint32_t {
    kReadStored = WAIT_OBJECT_0,  ///< BeginRead stored a request
    kStopAsked,                   ///< Close or a cancelling seek stops the worker
};

}  // namespace

HRESULT MultipartStream::BeginRead(BYTE* buffer, ULONG count, IMFAsyncCallback* callback,
                                   IUnknown* state) {
    if (!buffer || count == 0 || !callback) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(StreamLock());
    // After Close no worker would ever serve the request: refuse it rather
    // than leave the caller waiting for a callback that never comes.
    if (stopEvent_.IsSet() && Closed()) return MF_E_SHUTDOWN;
    if (!readWorkerServes_) {
        // A worker that saw a stop may not have let go of its thread yet; it
        // serves nothing more, so a new one takes the request.
        ThreadWait();
        // The worker's reference is taken before its thread exists: a host
        // that releases the stream right after this call cannot make it go
        // away under the worker. OnThreadExit gives it back.
        AddRef();
        if (!ThreadStart(0)) {
            Release();
            return E_ABORT;
        }
        readWorkerServes_ = true;
    }
    pendingRead_.buffer = buffer;
    pendingRead_.count = count;
    pendingRead_.callback = callback;
    pendingRead_.state = state;
    pendingRead_.bytesRead = 0;
    pendingRead_.status = S_OK;
    readEvent_.Set();
    return S_OK;
}

HRESULT MultipartStream::EndRead(IMFAsyncResult* result, ULONG* bytesRead) {
    std::lock_guard<std::recursive_mutex> lock(StreamLock());
    if (!pendingRead_.callback) return E_UNEXPECTED;
    if (!result) return E_INVALIDARG;
    if (bytesRead) *bytesRead = pendingRead_.bytesRead;
    const HRESULT status = pendingRead_.status;
    pendingRead_ = PendingRead{};
    return status;
}

void MultipartStream::Run(uintptr_t) {
    // BeginRead took the reference this worker holds.
    for (;;) {
        // A stored request wins over a stop that arrives at the same time, so
        // an accepted read is always completed.
        if (WaitAny({&readEvent_, &stopEvent_}, INFINITE) != kReadStored) {
            // The worker ends only under the stream lock with no request
            // stored: one stored after the stop was seen is still served, and
            // BeginRead (under the same lock) starts a new worker afterwards.
            std::lock_guard<std::recursive_mutex> lock(StreamLock());
            if (readEvent_.IsSet()) continue;
            readWorkerServes_ = false;
            return;
        }
        ComPtr<IMFAsyncResult> result;
        {
            std::lock_guard<std::mutex> gate(engineGate_);
            // A failed time seek shows as one read of 0 bytes; a cancelled
            // one as E_ABORT.
            const bool seekOk = JoinSeekWorker();
            std::lock_guard<std::recursive_mutex> lock(StreamLock());
            if (FAILED(MFCreateAsyncResult(nullptr, pendingRead_.callback.Get(),
                                           pendingRead_.state.Get(), result.GetAddressOf()))) {
                continue;
            }
            HRESULT status = seekOk || !Engine().Cancelled() ? S_OK : E_ABORT;
            pendingRead_.bytesRead =
                seekOk ? ReadData(pendingRead_.buffer, pendingRead_.count, &status) : 0;
            pendingRead_.status = status;
            result->SetStatus(status);
        }
        MFInvokeCallback(result.Get());
    }
}

void MultipartStream::OnThreadExit() {
    Release();
}
