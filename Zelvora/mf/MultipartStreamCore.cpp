/*
 * Serves opens, reads and seeks of a byte stream from the join engine, each under the stream lock.
 * An open stores the host's callbacks before it calls the engine, so that AnswerLocation finds
 * them, and a successful one leaves the duration and network flag in facts_. Reads turn the
 * engine's end reason into an HRESULT. Seeks move inside the head buffer, or restart the engine
 * once the head is out of reach.
 */
#include "Zelvora/mf/MultipartStreamCore.h"

#include <algorithm>
#include <cmath>

#include "Zelvora/mf/FailureStatus.h"

MultipartStreamCore::MultipartStreamCore(const char16_t* playlistPath) {
    // Bounded copy: at most kMaxPathUnits - 1 units plus the terminator.
    size_t n = 0;
    while (playlistPath && n + 1 < kMaxPathUnits && playlistPath[n] != 0) ++n;
    // A null path is kept as an empty one. A path of 300 units is cut to its first 259 without an
    // error.
    playlistPath_.assign(playlistPath ? playlistPath : u"", n);
}

MultipartStreamCore::~MultipartStreamCore() {
    engine_.Close();
}

bool MultipartStreamCore::Open(const PartUrlCallbacks& callbacks, bool deletePlaylist,
                               bool finishRoom) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    callbacks_ = callbacks;
    OpenSettings settings;
    settings.deletePlaylist = deletePlaylist;
    settings.finishRoom = finishRoom;
    return Opened(engine_.Open(playlistPath_.c_str(), settings));
}

bool MultipartStreamCore::Open(const PartUrlCallbacks& callbacks, PlaylistOptions options,
                               std::vector<PlaylistPart> parts, bool deletePlaylist) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    callbacks_ = callbacks;
    OpenSettings settings;
    settings.deletePlaylist = deletePlaylist;
    return Opened(
        engine_.Open(playlistPath_.c_str(), std::move(options), std::move(parts), settings));
}

bool MultipartStreamCore::Opened(bool opened) {
    if (!opened) return false;
    // Seconds become 100 ns units, rounded to the nearest: 12.5 s gives 125000000, and 0 stays 0.
    // A failed open returns before this and leaves facts_ as it was.
    facts_.duration = static_cast<uint64_t>(std::llround(engine_.Duration() * 1e7));
    facts_.network = engine_.Network();
    return true;
}

uint32_t MultipartStreamCore::ReadData(void* destination, uint32_t count, HRESULT* status) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (status) *status = S_OK;
    ReadEnd end = ReadEnd::Data;
    uint32_t delivered = engine_.Read(destination, count, &end);
    // Nothing more after a loss: the end is that failure, not a clean end;
    // a cancelled read is no end at all.
    if (end == ReadEnd::Lost && status) *status = FailureStatus(engine_.Loss());
    if (end == ReadEnd::Cancelled && status) *status = E_ABORT;
    return delivered;
}

HRESULT MultipartStreamCore::SeekBytes(int32_t origin, int64_t offset, QWORD* newPosition) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (origin == kSeekOriginLength) {
        if (!newPosition) return E_POINTER;
        *newPosition = Length();
        return S_OK;
    }
    if (origin != msoBegin && origin != msoCurrent) return E_INVALIDARG;
    const uint32_t headSize = engine_.HeadSize();
    const bool restart = !engine_.HeadReachable();
    // Only the upper bound is tested: 0x80000000 fails, while a negative offset passes.
    if (offset > 0x7FFFFFFF) return E_FAIL;
    // From here the offset is its low 32 bits: a negative relative offset
    // moves backwards inside the head.
    auto target = static_cast<uint32_t>(offset);
    if (origin == msoBegin && offset == 0) engine_.RewindCopy();
    // With the head out of reach, a relative seek only restarts the engine and its offset is not
    // applied. In this branch newPosition is written only for an absolute target inside the head.
    if (restart) {
        engine_.Restart();
        if (origin == msoCurrent) return S_OK;
        if (target <= headSize) {
            engine_.MoveInHead(target);
            if (newPosition) *newPosition = target;
        }
        return S_OK;
    }
    // Unsigned wraparound does the subtraction: at head offset 100, -40 gives 60, while -140 gives
    // 0xFFFFFFD8, which the next check refuses as beyond the head.
    if (origin == msoCurrent) target += engine_.HeadOffset();
    if (target > headSize) return E_FAIL;
    engine_.MoveInHead(target);
    if (newPosition) *newPosition = target;
    return S_OK;
}

bool MultipartStreamCore::Events::AnswerLocation(const LocationQuestion& question,
                                                 LocationAnswer* answer) {
    const PartUrlCallbacks& callbacks = owner_->callbacks_;
    if (!callbacks.plain && !callbacks.ex) return false;
    const auto index = static_cast<int32_t>(question.partIndex);
    char* location = nullptr;
    char* extraHeaders = nullptr;
    uint32_t timeoutSeconds = 0;
    // What the host gave is freed on every path.
    struct TaskMemory {
        char** text;
        // Each guard holds the pointer's address, so it frees what is assigned later;
        // CoTaskMemFree accepts null.
        ~TaskMemory() { CoTaskMemFree(*text); }
    } freeLocation{&location}, freeHeaders{&extraHeaders};
    if (callbacks.ex) {
        PartUrlReply reply{};
        if (callbacks.ex(question.tag, question.reason, index, question.partCount,
                         question.location, &reply) != 0) {
            location = reply.location;
            extraHeaders = reply.extraHeaders;
            timeoutSeconds = reply.timeoutSeconds;
        }
    }
    // The plain callback is the fallback when ex is absent, returns 0 or gives no location. In the
    // last case the headers and timeout from ex still go into the answer.
    if (!location && callbacks.plain)
        location = callbacks.plain(question.tag, question.reason, index, question.partCount,
                                   question.location);
    if (!location) return false;
    answer->location = location;
    if (extraHeaders) answer->extraHeaders = extraHeaders;
    answer->timeoutSeconds = timeoutSeconds;
    return true;
}
