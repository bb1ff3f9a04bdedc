// Repositioning the byte stream by time: the host may refresh the target
// part's location first, then the engine seeks; a failed seek is retried once
// from a restarted engine.
//
// These run either on the caller's thread under the stream lock (local
// playlists) or on the seek worker without it (network playlists). In both
// cases the caller has made sure nothing else drives the engine; the stream
// lock is taken only around the fields other calls read.
#include "Zelvora/mf/MultipartStreamCore.h"

bool MultipartStreamCore::SeekToTime(double seconds) {
    if (seconds < 0.1) return SeekToStart(true);
    const int64_t target = FindPartAt(PlaylistParts(), seconds);
    if (target >= 0 && RequestPartUrl(static_cast<uint32_t>(target), kReasonSeek)) {
        // Later parts reopen from fresh locations once they are reached.
        for (uint32_t j = static_cast<uint32_t>(target) + 1; j < PartCount(); ++j) ClosePart(j);
    }
    bool moved = MatroskaTimeSeek(seconds);
    if (!moved && target >= 0) {
        RequestPartUrl(0, kReasonSeek);
        moved = ReInit() && MatroskaTimeSeek(seconds);
    }
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (moved) {
        endOfStream_.store(false, std::memory_order_release);
        state_ = StreamState::AfterTimeSeek;
        seekFailed_ = false;
        engineFollowsHead_ = false;
        return true;
    }
    // Without a part that holds the time the engine was not moved and reading
    // goes on where it was. Otherwise it now stands on a part it could not
    // seek in (durations probed by the engine count: FindPartAt looks again),
    // and what it would deliver from there belongs to no requested time.
    if (target >= 0 || FindPartAt(PlaylistParts(), seconds) >= 0) {
        seekFailed_ = true;
        engineFollowsHead_ = false;
    }
    return false;
}

bool MultipartStreamCore::SeekToStart(bool tryTimeSeek) {
    RequestPartUrl(0, kReasonSeek);
    // The reader starts over: what it is given from here is judged anew.
    ClearLoss();
    if (tryTimeSeek) {
        {
            std::lock_guard<std::recursive_mutex> lock(lock_);
            // The reader still has the head's first packets to come and the
            // engine's next bytes are the ones after them: the stream
            // already stands at its start. Taking the engine back would
            // serve the head's packets a second time after the head.
            if (!seekFailed_ && engineFollowsHead_ && ReaderInHead()) {
                for (uint32_t i = 1; i < PartCount(); ++i) ClosePart(i);
                return true;
            }
        }
        if (MatroskaTimeSeek(0.0)) {
            for (uint32_t i = 1; i < PartCount(); ++i) ClosePart(i);
            std::lock_guard<std::recursive_mutex> lock(lock_);
            seekFailed_ = false;
            engineFollowsHead_ = false;
            return true;
        }
        RequestPartUrl(0, kReasonSeek);
    }
    bool restarted = ReInit();
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!restarted) {
        seekFailed_ = true;
        return false;
    }
    // The restarted engine holds the first packet again. The head buffer has
    // it already, so it is dropped when the head is still to be served; a
    // reader past the head (or after a time seek) gets it from the engine, or
    // the stream would start without its first keyframe.
    engineFollowsHead_ = ReaderInHead() && pump;
    if (engineFollowsHead_) pump->SkipPacket();
    seekFailed_ = false;
    return true;
}

void MultipartStreamCore::ResetPauseCheck() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    lastReadTick_ = 0;
}
