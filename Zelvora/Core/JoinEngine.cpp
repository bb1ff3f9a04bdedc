#include "Zelvora/Core/JoinEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Zelvora/Core/LossReasons.h"
#include "Zelvora/source/PartSourceTable.h"
#include "platform/text/Utf.h"
#include "zelvora/Words.h"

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

JoinEngine::JoinEngine(JoinListener* listener) : listener_(listener), join_(listener, &cancel_) {}

JoinEngine::~JoinEngine() {
    Close();
}

bool JoinEngine::Refuse(const FailureCause& cause) {
    refusal_ = StreamFailure{};
    refusal_.kind = cause.kind;
    refusal_.source = cause.source;
    refusal_.reason = cause.reason;
    refusal_.partCount = join_.PartCount();
    return false;
}

bool JoinEngine::Open(const char16_t* playlistPath, const OpenSettings& settings) {
    // A local HLS playlist comes by the same path as a plist one.
    if (playlistPath && IsHlsFile(playlistPath)) {
        if (!OpenHls(NativePath(std::u16string_view(playlistPath)), settings)) return false;
        if (settings.deletePlaylist) DeleteFileW(playlistPath);
        return true;
    }
    std::lock_guard<std::recursive_mutex> lock(lock_);
    join_.SetHostDefaults(settings.networkTimeoutSeconds, settings.defaultUserAgent);
    join_.SetFinishRoom(settings.finishRoom);
    if (!join_.Init(playlistPath)) return Refused();
    return Opened(settings, playlistPath);
}

bool JoinEngine::Open(const char16_t* playlistPath, PlaylistOptions options,
                      std::vector<PlaylistPart> parts, const OpenSettings& settings) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    join_.SetHostDefaults(settings.networkTimeoutSeconds, settings.defaultUserAgent);
    join_.SetFinishRoom(settings.finishRoom);
    if (!join_.Init(std::move(options), std::move(parts))) return Refused();
    return Opened(settings, playlistPath);
}

// Why the join's open failed; a cancel is what stopped it, whatever step
// gave up then.
bool JoinEngine::Refused() {
    refusal_ = join_.Refusal();
    if (cancel_.Cancelled()) Refuse(CancelledCause());
    return false;
}

// The join is open: the head, the length and the facts a host is told.
bool JoinEngine::Opened(const OpenSettings& settings, const char16_t* playlistPath) {
    // Before anything is written: a copy over the playlist or a part would
    // destroy what is being read.
    const std::string& copyPath = join_.Options().copyPath;
    if (!CopyFile::MayUse(copyPath, playlistPath ? playlistPath : u"", join_.PlaylistParts(),
                          &refusal_))
        return false;
    if (!FillHead())
        return cancel_.Cancelled() ? Refuse(CancelledCause())
                                   : Refuse(OtherCause(kHeaderNotWritten));
    if (!ComputeLength()) return Refuse(NoLengthCause());
    const PlaylistOptions& options = join_.Options();
    duration_ = options.totalDurationMs / 1000.0;
    if (duration_ == 0.0) duration_ = KnownDuration();
    network_ = !IsLocalPartLocation(join_.PlaylistParts()[0].location.c_str());
    lastReadTick_ = 0;
    closed_.store(false, std::memory_order_release);
    state_ = StreamState::FromStart;
    engineFollowsHead_ = true;
    positionIsOffset_ = true;
    if (settings.deletePlaylist && playlistPath) DeleteFileW(playlistPath);
    copy_.Open(copyPath);
    // A copy that cannot be created is the copy's failure, not the open's.
    if (copy_.Failure().Failed() && listener_) listener_->OnCopyFailed();
    return true;
}

// The header the join captured, then every byte it had muxed by now.
bool JoinEngine::FillHead() {
    const std::vector<uint8_t>& header = join_.HeaderBytes();
    if (header.empty()) return false;
    const auto headerSize = static_cast<uint32_t>(header.size());
    uint32_t muxed = join_.OutputLength();
    if (muxed == 0) return false;
    try {
        head_.assign(header.begin(), header.end());
        head_.resize(size_t{headerSize} + muxed);
    } catch (const std::bad_alloc&) {
        head_.clear();
        return false;
    }
    uint32_t pulled = join_.ReadOutput(head_.data() + headerSize, muxed, 0);
    if (pulled == 0) {
        head_.clear();
        return false;
    }
    head_.resize(size_t{headerSize} + pulled);
    headOffset_ = 0;
    return true;
}

// The sum of the parts' durations in seconds, when every part's is known.
double JoinEngine::KnownDuration() const {
    double seconds = 0.0;
    for (const PlaylistPart& part : join_.PlaylistParts()) {
        if (!(part.duration > 0.0)) return 0.0;
        seconds += part.duration;
    }
    return seconds;
}

// Sum of the part sizes; when only the first part states one, every part is
// taken to be as large. No sizes at all: unknown for FLV parts, else a failure.
bool JoinEngine::ComputeLength() {
    if (hls_) {
        length_.store(kUnknownLength, std::memory_order_release);
        return true;
    }
    uint64_t sum = 0;
    const std::vector<PlaylistPart>& parts = join_.PlaylistParts();
    for (const PlaylistPart& part : parts) sum += part.size;
    if (sum != 0) {
        length_.store((sum == parts[0].size) ? sum * parts.size() : sum, std::memory_order_release);
        return true;
    }
    const char* format = join_.DemuxerFormatName();
    if (!format || std::strcmp(format, "flv") != 0) return false;
    length_.store(kUnknownLength, std::memory_order_release);
    return true;
}

bool JoinEngine::ReaderInHead() const {
    return state_ == StreamState::FromStart && position_ < head_.size() &&
           headOffset_ < head_.size();
}

uint32_t JoinEngine::Read(void* destination, uint32_t count, ReadEnd* end) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    ReadEnd why = ReadEnd::Data;
    uint32_t delivered = 0;
    auto* out = static_cast<uint8_t*>(destination);
    if (count == 0 || !destination) {
        why = ReadEnd::End;
    } else if (Closed()) {
        why = ReadEnd::Closed;
    } else if (cancel_.Cancelled()) {
        why = ReadEnd::Cancelled;
    } else if (seekFailed_) {
        // The join stands where a failed time seek left it: no bytes from there.
        why = ReadEnd::NoPosition;
    } else if (ReaderInHead()) {
        // An exhausted head (possible after a restarting relative seek) goes
        // on to the join instead of reporting a false end of stream.
        delivered = std::min(count, static_cast<uint32_t>(head_.size()) - headOffset_);
        std::memcpy(out, head_.data() + headOffset_, delivered);
        headOffset_ += delivered;
        position_ = headOffset_;
    } else {
        AskForGap();
        if (resumeCurrentPart_) {
            resumeCurrentPart_ = false;
            join_.MakePartOpened(join_.CurrentPart());
        }
        // From here the join has gone past what the head holds.
        engineFollowsHead_ = false;
        delivered = join_.ReadOutput(out, count, 0);
        if (!cancel_.Cancelled()) LookAhead();
        if (cancel_.Cancelled()) {
            // The call the cancel met answers Cancelled, also with bytes
            // made before it: the seek that re-arms the stream restarts it,
            // and they are never counted as read.
            delivered = 0;
            why = ReadEnd::Cancelled;
        } else {
            position_ += delivered;
            lastReadTick_ = tickSource_();
            // Nothing more after a loss: the end is that failure, not a clean end.
            if (delivered == 0) why = join_.Loss().Failed() ? ReadEnd::Lost : ReadEnd::End;
        }
    }
    // A cancelled read is no end of the stream.
    if (count > 0 && destination && why != ReadEnd::Cancelled) {
        if (delivered == 0) {
            endOfStream_.store(true, std::memory_order_release);
            lastReadTick_ = 0;
        } else if (copy_.Write(out, delivered) && listener_) {
            // The copy never fails a read: its host hears of it apart.
            listener_->OnCopyFailed();
        }
    }
    if (end) *end = delivered > 0 ? ReadEnd::Data : why;
    return delivered;
}

// After a long pause the host may give the current part a new location; the
// next part, if already open, is closed so it reopens from fresh settings.
void JoinEngine::AskForGap() {
    if (lastReadTick_ == 0) return;
    auto idle = static_cast<int32_t>(static_cast<uint32_t>(tickSource_() - lastReadTick_));
    if (idle <= kGapMs) return;
    uint32_t current = join_.CurrentPart();
    if (!join_.AskLocation(current, kReasonGap)) return;
    if (current + 1 < join_.PartCount() && join_.IsPartOpened(current + 1))
        join_.ClosePart(current + 1);
}

// Opens the next part ahead once the current one has no more than the
// playlist's look-ahead lead left; the host is asked first while it is not open.
void JoinEngine::LookAhead() {
    uint32_t current = join_.CurrentPart();
    uint32_t count = join_.PartCount();
    double partSeconds =
        current < count ? join_.PlaylistParts()[current].duration : 9223372036854775808.0;
    int32_t remaining = TruncatedSeconds(partSeconds - join_.LastPacketTime());
    if (remaining > join_.Options().lookAheadSeconds) return;
    if (!join_.IsPartOpened(current + 1) && current + 1 < count)
        join_.AskLocation(current + 1, kReasonNext);
    join_.MakePartOpened(current + 1);
}

bool JoinEngine::HeadReachable() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // After a cancel the join may stand in the middle of anything: only a
    // restart serves the head again.
    return engineFollowsHead_ && state_ != StreamState::AfterTimeSeek && !seekFailed_ &&
           position_ <= head_.size() && !Closed() && !cancel_.Cancelled();
}

bool JoinEngine::HasPosition() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return !seekFailed_ && !Closed() && !cancel_.Cancelled();
}

bool JoinEngine::PositionIsOffset() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return positionIsOffset_;
}

bool JoinEngine::MoveInHead(uint32_t offset) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (offset > head_.size()) return false;
    headOffset_ = offset;
    position_ = offset;
    endOfStream_.store(false, std::memory_order_release);
    return true;
}

uint32_t JoinEngine::HeadOffset() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return headOffset_;
}

void JoinEngine::RewindCopy() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    copy_.Rewind();
}

void JoinEngine::Rearm() {
    const uint64_t seen = cancels_.load(std::memory_order_acquire);
    if (!cancel_.Cancelled()) return;
    cancel_.Rearm();
    // A cancel that came while the signal was replaced found the old one
    // stopped already: it is raised again, on the new arming.
    if (cancels_.load(std::memory_order_acquire) != seen) cancel_.Cancel();
    std::lock_guard<std::recursive_mutex> lock(lock_);
    restartPending_ = true;
}

bool JoinEngine::TakeRestartPending() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const bool pending = restartPending_;
    restartPending_ = false;
    return pending;
}

bool JoinEngine::Restart() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (Closed()) return false;
    Rearm();
    restartPending_ = false;  // this is the restart
    join_.AskLocation(0, kReasonSeek);
    // The reader starts over: what it is given from here is judged anew.
    join_.ClearLoss();
    const bool restarted = join_.ReInit();
    seekFailure_ = StreamFailure{};
    if (restarted) {
        // The head holds the first packet; the join goes on after it.
        join_.ReadOutput(nullptr, 0, 1);
        seekFailed_ = false;
        engineFollowsHead_ = true;
        positionIsOffset_ = true;
    } else {
        seekFailure_ = cancel_.Cancelled() ? Failure(CancelledCause()) : join_.Refusal();
        if (!seekFailure_.Failed()) seekFailure_ = Failure(OtherCause(kSeekFailed));
    }
    position_ = 0;
    state_ = StreamState::FromStart;
    return restarted;
}

void JoinEngine::ResetPauseCheck() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    lastReadTick_ = 0;
}

void JoinEngine::StopBackgroundTransfer() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    for (uint32_t i = 0; i < join_.PartCount(); ++i) join_.PausePart(i);
    resumeCurrentPart_ = true;
}

bool JoinEngine::OpenPartAhead(uint32_t i) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return join_.MakePartOpened(i);
}

bool JoinEngine::AskLocation(uint32_t i, const char* reason) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return join_.AskLocation(i, reason);
}

void JoinEngine::Close() {
    std::unique_lock<std::mutex> once(closeLock_, std::try_to_lock);
    if (!once.owns_lock()) return;
    closed_.store(true, std::memory_order_release);
    std::lock_guard<std::recursive_mutex> lock(lock_);
    join_.Release();
    head_.clear();
    head_.shrink_to_fit();
    headOffset_ = 0;
    copy_.Close();
    state_ = StreamState::NotOpened;
}

StreamFailure JoinEngine::CopyFailure() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return copy_.Failure();
}

uint64_t JoinEngine::Position() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return position_;
}

StreamState JoinEngine::State() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return state_;
}

uint32_t JoinEngine::HeadSize() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return static_cast<uint32_t>(head_.size());
}

EngineStats JoinEngine::Stats() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    EngineStats stats;
    stats.partCount = join_.PartCount();
    stats.partIndex = std::min(join_.CurrentPart(), stats.partCount ? stats.partCount - 1 : 0);
    stats.bytesAhead = join_.BytesAhead();
    stats.reconnects = join_.TotalReconnects();
    stats.locationRefreshes = join_.TotalLocationRefreshes();
    return stats;
}

std::string JoinEngine::SeamReportJson() const {
    return ::SeamReportJson(join_.PartCount(), join_.SeamReport(), variantChoice_);
}

std::string JoinEngine::PartLocation(uint32_t i) const {
    return i < join_.PartCount() ? join_.PlaylistParts()[i].location : std::string();
}

PartState JoinEngine::PartStateOf(uint32_t i) const {
    PartSourceTable* parts = join_.Parts();
    return parts && i < join_.PartCount() ? parts->GetPartState(static_cast<int32_t>(i))
                                          : PartState::Empty;
}
