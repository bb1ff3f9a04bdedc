#include "Zelvora/mf/MultipartStreamCore.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Zelvora/Core/LossReasons.h"
#include "Zelvora/mf/FailureStatus.h"
#include "platform/text/Utf.h"

namespace {

// Seconds left in the current part as the look-ahead sees them: truncated to
// a signed 32-bit count, anything outside that range (or NaN) as INT32_MIN.
int32_t TruncatedSeconds(double seconds) {
    if (!(seconds >= -2147483648.0 && seconds < 2147483648.0)) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(seconds);
}

}  // namespace

bool IsLocalPartLocation(const char* location) {
    if (!location || location[0] == 0) return false;
    return location[0] == '/' || location[1] == ':';
}

MultipartStreamCore::MultipartStreamCore(const char16_t* playlistPath) {
    // Bounded copy: at most kMaxPathUnits - 1 units plus the terminator.
    size_t n = 0;
    while (playlistPath && n + 1 < kMaxPathUnits && playlistPath[n] != 0) ++n;
    playlistPath_.assign(playlistPath ? playlistPath : u"", n);
}

MultipartStreamCore::~MultipartStreamCore() {
    MarkClosed();
    ReleaseResources();
}

bool MultipartStreamCore::Open(const PartUrlCallbacks& callbacks, bool deletePlaylist) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    callbacks_ = callbacks;
    if (!Init(playlistPath_.c_str())) return false;
    if (!FillHead()) return Refuse(OtherCause(kHeaderNotWritten));
    if (!ComputeLength()) return Refuse(NoLengthCause());

    facts_.duration = uint64_t{Options().totalDurationMs} * 10000u;
    if (facts_.duration == 0) facts_.duration = KnownDuration();
    facts_.network = !IsLocalPartLocation(PlaylistParts()[0].location.c_str());

    lastReadTick_ = 0;
    closed_.store(false, std::memory_order_release);
    state_ = StreamState::FromStart;
    engineFollowsHead_ = true;
    if (deletePlaylist) DeleteFileW(playlistPath_.c_str());
    OpenCopyFile();
    return true;
}

// The header the engine captured, then every byte it had muxed by now.
bool MultipartStreamCore::FillHead() {
    const std::vector<uint8_t>& header = HeaderBytes();
    if (header.empty()) return false;
    const auto headerSize = static_cast<uint32_t>(header.size());
    uint32_t muxed = OutputLength();
    if (muxed == 0) return false;
    try {
        head_.assign(header.begin(), header.end());
        head_.resize(size_t{headerSize} + muxed);
    } catch (const std::bad_alloc&) {
        head_.clear();
        return false;
    }
    uint32_t pulled = ReadOutput(head_.data() + headerSize, muxed, 0);
    if (pulled == 0) {
        head_.clear();
        return false;
    }
    head_.resize(size_t{headerSize} + pulled);
    headOffset_ = 0;
    return true;
}

// The sum of the parts' durations in 100 ns units, when every part's is known.
uint64_t MultipartStreamCore::KnownDuration() const {
    double seconds = 0.0;
    for (const PlaylistPart& part : PlaylistParts()) {
        if (!(part.duration > 0.0)) return 0;
        seconds += part.duration;
    }
    return static_cast<uint64_t>(std::llround(seconds * 1e7));
}

// Sum of the part sizes; when only the first part states one, every part is
// taken to be as large. No sizes at all: unknown for FLV parts, else a failure.
bool MultipartStreamCore::ComputeLength() {
    uint64_t sum = 0;
    const std::vector<PlaylistPart>& parts = PlaylistParts();
    for (const PlaylistPart& part : parts) sum += part.size;
    if (sum != 0) {
        length_.store((sum == parts[0].size) ? sum * parts.size() : sum, std::memory_order_release);
        return true;
    }
    const char* format = DemuxerFormatName();
    if (!format || std::strcmp(format, "flv") != 0) return false;
    length_.store(kUnknownLength, std::memory_order_release);
    return true;
}

// The copy path needs a directory separator and must fit the path limit; a
// file that cannot be created leaves the stream without a copy.
void MultipartStreamCore::OpenCopyFile() {
    const std::string& copyPath = Options().copyPath;
    if (copyPath.empty() || copyPath.size() >= kMaxPathUnits) return;
    if (copyPath.find_first_of("\\/") == std::string::npos) return;
    char16_t wide[kMaxPathUnits] = {};
    if (Utf8ToUtf16(copyPath, wide, kMaxPathUnits) < 0) return;
    copyFile_ = FileHandle::Open(std::u16string_view(wide), FileHandle::Mode::CreateAlways);
}

uint32_t MultipartStreamCore::ReadData(void* destination, uint32_t count, HRESULT* status) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (status) *status = S_OK;
    if (count == 0 || !destination) return 0;
    if (Closed()) {
        endOfStream_.store(true, std::memory_order_release);
        return 0;
    }
    auto* out = static_cast<uint8_t*>(destination);
    uint32_t delivered = 0;
    if (seekFailed_) {
        // The engine stands where a failed time seek left it: no bytes from there.
        endOfStream_.store(true, std::memory_order_release);
        return 0;
    }
    // An exhausted head (possible after a restarting relative seek) goes on
    // to the engine instead of reporting a false end of stream.
    if (ReaderInHead()) {
        delivered = std::min(count, static_cast<uint32_t>(head_.size()) - headOffset_);
        std::memcpy(out, head_.data() + headOffset_, delivered);
        headOffset_ += delivered;
        position_ = headOffset_;
    } else {
        AskForGap();
        if (resumeCurrentPart_) {
            resumeCurrentPart_ = false;
            MakePartOpened(CurrentPart());
        }
        // From here the engine has gone past what the head holds.
        engineFollowsHead_ = false;
        delivered = ReadOutput(out, count, 0);
        position_ += delivered;
        LookAhead();
        lastReadTick_ = tickSource_();
        // Nothing more after a loss: the end is that failure, not a clean end.
        if (delivered == 0 && Loss().Failed() && status) *status = FailureStatus(Loss());
    }
    if (delivered == 0) {
        endOfStream_.store(true, std::memory_order_release);
        lastReadTick_ = 0;
    } else if (copyFile_.IsValid()) {
        copyFile_.Write(out, delivered);  // best effort: the copy never fails a read
    }
    return delivered;
}

// After a long pause the host may give the current part a new location; the
// next part, if already open, is closed so it reopens from fresh settings.
void MultipartStreamCore::AskForGap() {
    if (lastReadTick_ == 0) return;
    auto idle = static_cast<int32_t>(static_cast<uint32_t>(tickSource_() - lastReadTick_));
    if (idle <= kGapMs) return;
    uint32_t current = CurrentPart();
    if (!RequestPartUrl(current, kReasonGap)) return;
    if (current + 1 < PartCount() && IsPartOpened(current + 1)) ClosePart(current + 1);
}

// Opens the next part ahead once the current one has no more than the
// playlist's look-ahead lead left; the host is asked first while it is not open.
void MultipartStreamCore::LookAhead() {
    uint32_t current = CurrentPart();
    uint32_t count = PartCount();
    double partSeconds =
        current < count ? PlaylistParts()[current].duration : 9223372036854775808.0;
    int32_t remaining = TruncatedSeconds(partSeconds - LastPacketTime());
    if (remaining > Options().lookAheadSeconds) return;
    if (!IsPartOpened(current + 1) && current + 1 < count) RequestPartUrl(current + 1, kReasonNext);
    MakePartOpened(current + 1);
}

HRESULT MultipartStreamCore::SeekBytes(int32_t origin, int64_t offset, QWORD* newPosition) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (origin == kSeekOriginLength) {
        if (!newPosition) return E_POINTER;
        *newPosition = Length();
        return S_OK;
    }
    if (origin != msoBegin && origin != msoCurrent) return E_INVALIDARG;
    uint32_t headSize = static_cast<uint32_t>(head_.size());
    bool restart = position_ > headSize || state_ == StreamState::AfterTimeSeek || seekFailed_ ||
                   !engineFollowsHead_;
    if (offset > 0x7FFFFFFF) return E_FAIL;
    // From here the offset is its low 32 bits: a negative relative offset
    // moves backwards inside the head.
    auto target = static_cast<uint32_t>(offset);
    if (copyFile_.IsValid() && origin == msoBegin && offset == 0) {
        copyFile_.Seek(0, FileHandle::Origin::Begin);
    }
    if (restart) {
        RequestPartUrl(0, kReasonSeek);
        // The reader starts over: what it is given from here is judged anew.
        ClearLoss();
        if (ReInit()) {
            if (pump) pump->SkipPacket();
            seekFailed_ = false;
            engineFollowsHead_ = true;
        }
        position_ = 0;
        state_ = StreamState::FromStart;
        if (origin == msoCurrent) return S_OK;
        if (target <= headSize) {
            headOffset_ = target;
            position_ = target;
            if (newPosition) *newPosition = target;
            endOfStream_.store(false, std::memory_order_release);
        }
        return S_OK;
    }
    if (origin == msoCurrent) target += headOffset_;
    if (target > headSize) return E_FAIL;
    headOffset_ = target;
    position_ = target;
    if (newPosition) *newPosition = target;
    endOfStream_.store(false, std::memory_order_release);
    return S_OK;
}

void MultipartStreamCore::ReleaseResources() {
    std::unique_lock<std::mutex> once(closeLock_, std::try_to_lock);
    if (!once.owns_lock()) return;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    MatroskaJoinStream::Release();
    head_.clear();
    head_.shrink_to_fit();
    headOffset_ = 0;
    if (copyFile_.IsValid()) {
        copyFile_.Flush();
        copyFile_.Close();
    }
    state_ = StreamState::NotOpened;
}

void MultipartStreamCore::StopBackgroundTransfer() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (uint32_t i = 0; i < PartCount(); ++i) PausePart(i);
    resumeCurrentPart_ = true;
}

bool MultipartStreamCore::RequestPartUrl(uint32_t partIndex, const char* reason) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!callbacks_.plain && !callbacks_.ex) return false;
    if (Options().tag.empty()) return false;
    const char* tag = Options().tag.c_str();
    uint32_t count = PartCount();
    if (partIndex >= count) return false;  // no such part: nothing to ask about
    const char* current = PlaylistParts()[partIndex].location.c_str();
    auto index = static_cast<int32_t>(partIndex);

    char* location = nullptr;
    char* extraHeaders = nullptr;
    uint32_t timeoutSeconds = 0;
    // What the host gave is freed on every path.
    struct TaskMemory {
        char** text;
        ~TaskMemory() { CoTaskMemFree(*text); }
    } freeLocation{&location}, freeHeaders{&extraHeaders};
    if (callbacks_.ex) {
        PartUrlReply reply{};
        if (callbacks_.ex(tag, reason, index, count, current, &reply) != 0) {
            location = reply.location;
            extraHeaders = reply.extraHeaders;
            timeoutSeconds = reply.timeoutSeconds;
        }
    }
    if (!location && callbacks_.plain) location = callbacks_.plain(tag, reason, index, count, current);
    // No answer, or one the part's record cannot hold (a location of 2048
    // bytes or more): the question failed and nothing is applied.
    if (!location) return false;
    return UpdatePartSource(partIndex, location, extraHeaders,
                            static_cast<int32_t>(std::min<uint32_t>(timeoutSeconds, INT32_MAX)), 0.0);
}

bool MultipartStreamCore::OnOpen() {
    RequestPartUrl(0, kReasonOpen);
    return true;
}

bool MultipartStreamCore::OnPartFailure(uint32_t partIndex, bool reconnect) {
    return RequestPartUrl(partIndex, reconnect ? kReasonReconnect : kReasonError);
}

uint64_t MultipartStreamCore::Position() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return position_;
}

StreamState MultipartStreamCore::State() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return state_;
}

bool MultipartStreamCore::ReaderInHead() const {
    return state_ == StreamState::FromStart && position_ < head_.size() &&
           headOffset_ < head_.size();
}

uint32_t MultipartStreamCore::HeadSize() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return static_cast<uint32_t>(head_.size());
}
