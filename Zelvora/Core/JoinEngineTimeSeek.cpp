// Repositioning the stream by time: the host may refresh the target part's
// location first, then the join seeks; a failed seek is retried once from a
// restarted join.
//
// These run either on the caller's thread or on a worker (the COM surface's
// network time seek). In both cases the caller has made sure nothing else
// drives the engine; the engine's lock is taken only around the fields
// other calls read.
#include "Zelvora/Core/JoinEngine.h"
#include "Zelvora/Core/LossReasons.h"
#include "zelvora/Words.h"

bool JoinEngine::SeekToTime(double seconds) {
    // After a cancel the join may stand in the middle of a read: it starts
    // over before it seeks, so that nothing of that read is used again.
    const bool restartFirst = TakeRestartPending();
    {
        // Transfers the host stopped: the part being read goes on, as the
        // next read would have made it (a seek inside it reads it).
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (resumeCurrentPart_ && !restartFirst) {
            resumeCurrentPart_ = false;
            join_.MakePartOpened(join_.CurrentPart());
        }
    }
    bool moved = false;
    bool stayed = false;  ///< the seek to the start found the reader still in the head
    int64_t target = -1;
    if (seconds < 0.1) {
        moved = SeekToStart(!restartFirst, &stayed);
    } else {
        target = FindPartAt(join_.PlaylistParts(), seconds);
        if (target >= 0 && join_.AskLocation(static_cast<uint32_t>(target), kReasonSeek)) {
            // Later parts reopen from fresh locations once they are reached.
            for (uint32_t j = static_cast<uint32_t>(target) + 1; j < join_.PartCount(); ++j)
                join_.ClosePart(j);
        }
        if (restartFirst) {
            moved = join_.ReInit() && join_.MatroskaTimeSeek(seconds);
        } else {
            moved = join_.MatroskaTimeSeek(seconds);
            if (!moved && target >= 0 && !cancel_.Cancelled()) {
                join_.AskLocation(0, kReasonSeek);
                moved = join_.ReInit() && join_.MatroskaTimeSeek(seconds);
            }
        }
    }
    std::lock_guard<std::recursive_mutex> lock(lock_);
    seekFailure_ = StreamFailure{};
    // Bytes from here are no longer those of the stream read from its start,
    // unless nothing moved.
    if ((moved && !stayed) || seekFailed_ || restartFirst) positionIsOffset_ = false;
    if (moved) {
        endOfStream_.store(false, std::memory_order_release);
        if (seconds >= 0.1) {
            state_ = StreamState::AfterTimeSeek;
            seekFailed_ = false;
            engineFollowsHead_ = false;
        }
        return true;
    }
    if (seconds < 0.1) {
        seekFailure_ = cancel_.Cancelled() ? Failure(CancelledCause()) : join_.Refusal();
        return false;
    }
    // Without a part that holds the time the join was not moved (unless it
    // restarted first) and reading goes on where it was. Otherwise it now
    // stands on a part it could not seek in (durations probed by the join
    // count: FindPartAt looks again), and what it would deliver from there
    // belongs to no requested time.
    if (restartFirst || target >= 0 || FindPartAt(join_.PlaylistParts(), seconds) >= 0) {
        seekFailed_ = true;
        engineFollowsHead_ = false;
        seekFailure_ = cancel_.Cancelled() ? Failure(CancelledCause()) : join_.Refusal();
        if (!seekFailure_.Failed()) seekFailure_ = Failure(OtherCause(kSeekFailed));
    }
    return false;
}

bool JoinEngine::SeekToStart(bool tryTimeSeek, bool* stayed) {
    join_.AskLocation(0, kReasonSeek);
    // The reader starts over: what it is given from here is judged anew.
    join_.ClearLoss();
    if (tryTimeSeek) {
        {
            std::lock_guard<std::recursive_mutex> lock(lock_);
            // The reader still has the head's first packets to come and the
            // join's next bytes are the ones after them: the stream already
            // stands at its start. Taking the join back would serve the
            // head's packets a second time after the head.
            if (!seekFailed_ && engineFollowsHead_ && ReaderInHead()) {
                for (uint32_t i = 1; i < join_.PartCount(); ++i) join_.ClosePart(i);
                *stayed = true;
                return true;
            }
        }
        if (join_.MatroskaTimeSeek(0.0)) {
            for (uint32_t i = 1; i < join_.PartCount(); ++i) join_.ClosePart(i);
            std::lock_guard<std::recursive_mutex> lock(lock_);
            seekFailed_ = false;
            engineFollowsHead_ = false;
            return true;
        }
        join_.AskLocation(0, kReasonSeek);
    }
    bool restarted = join_.ReInit();
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!restarted) {
        seekFailed_ = true;
        engineFollowsHead_ = false;
        return false;
    }
    // The restarted join holds the first packet again. The head buffer has
    // it already, so it is dropped when the head is still to be served; a
    // reader past the head (or after a time seek) gets it from the join, or
    // the stream would start without its first keyframe.
    engineFollowsHead_ = ReaderInHead();
    if (engineFollowsHead_) join_.ReadOutput(nullptr, 0, 1);
    seekFailed_ = false;
    return true;
}

StreamFailure JoinEngine::Failure(const FailureCause& cause) const {
    StreamFailure failure;
    failure.kind = cause.kind;
    failure.source = cause.source;
    failure.reason = cause.reason;
    failure.partCount = join_.PartCount();
    return failure;
}
