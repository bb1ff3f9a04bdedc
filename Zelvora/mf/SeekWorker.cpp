/*
 * Runs one time seek on a thread, taking its stream reference before signalling the start and
 * storing the result before the finished flag.
 */
#include "Zelvora/mf/SeekWorker.h"

#include "Zelvora/mf/MultipartStream.h"

void SeekWorker::Run(uintptr_t) {
    stream_->AddRef();  // given back by OnThreadExit
    started_->Set();
    result_.store(stream_->SeekToTime(seconds_), std::memory_order_release);
    finished_.store(true, std::memory_order_release);
}

void SeekWorker::OnThreadExit() {
    stream_->Release();
}
