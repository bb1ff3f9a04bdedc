/*
 * Delivers one segment as a continuous part: Read copies the initialisation section from memory,
 * then pulls segment bytes through ReadBody, by way of ReadPlain and the cipher when they are
 * encrypted. Open must succeed first, as it fetches the section and key and starts the transfer.
 * ReadBody hides interruptions by reopening the same address or by asking Refresh for new ones,
 * and Stop records what could not be repaired. Seek and ReopenAt share PositionBody, which lines
 * up transfer, cipher and bytes to drop. The reading thread owns this state; bodyMutex_ covers the
 * body pointer for calls from other threads.
 */
#include "Zelvora/source/HlsSegmentSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Zelvora/source/ResourceFetch.h"
#include "platform/file/File.h"

namespace {

// Ciphertext read from the transfer at a time.
constexpr uint32_t kCipherPiece = 64 * 1024;

// A window of a local file as a source: positions 0.. are the file's bytes
// from start on, length of them (< 0: to the file's end).
class FileWindowSource final : public PartDataSource {
public:
    FileWindowSource(FileHandle file, int64_t start, int64_t length)
        : file_(std::move(file)), start_(start), length_(length) {}

    // Seek(0) moves the file pointer to start_, which Read relies on because it reads on from
    // wherever the file stands.
    PartStatus Open() override {
        if (!file_.IsValid()) return PartStatus::CannotOpen;
        return Seek(0);
    }
    PartStatus Read(void* buffer, uint32_t count, uint32_t* bytesRead) override {
        *bytesRead = 0;
        // Seek keeps position_ within length_, so the difference is not negative. With length_ 100
        // and position_ 90, a request for 64 bytes becomes 10.
        if (length_ >= 0)
            count = static_cast<uint32_t>(std::min<int64_t>(count, length_ - position_));
        if (count == 0) return PartStatus::Success;
        // A read error is still returned as Success with 0 bytes; failure_ is what lets ReadBody
        // tell it from the end of the window.
        if (!file_.Read(buffer, count, bytesRead)) {
            failure_ = {.kind = PartFailure::FileRead, .systemError = file_.LastError()};
            *bytesRead = 0;
        }
        position_ += *bytesRead;
        return PartStatus::Success;
    }
    PartStatus Seek(int64_t position) override {
        if (position < 0 || (length_ >= 0 && position > length_))
            return PartStatus::InvalidArgument;
        if (!file_.Seek(start_ + position, FileHandle::Origin::Begin)) {
            failure_ = {.kind = PartFailure::FileRead, .systemError = file_.LastError()};
            return PartStatus::Failure;
        }
        position_ = position;
        return PartStatus::Success;
    }
    PartStatus GetSize(int64_t* size) override {
        int64_t total = 0;
        if (!file_.Size(&total)) return PartStatus::Unsupported;
        *size = length_ >= 0 ? std::min(length_, total - start_) : total - start_;
        return PartStatus::Success;
    }
    int32_t GetKind() override { return PartKind::LocalFile; }
    PartSourceFailure LastFailure() override { return failure_; }
    // Size of the whole file, not of the window, so that OpenBody can compare it with firstTotal_
    // as it does an HTTP resource's total. 0 means unknown.
    int64_t Total() const {
        int64_t total = 0;
        return file_.Size(&total) ? total : 0;
    }

private:
    FileHandle file_;
    int64_t start_ = 0;
    int64_t length_ = -1;
    int64_t position_ = 0;
    PartSourceFailure failure_;
};

}  // namespace

// cache_ is taken from the member settings_, since the parameter has been moved from by then. This
// needs settings_ to stay declared before cache_.
HlsSegmentSource::HlsSegmentSource(HlsSegment segment, HlsSourceSettings settings)
    : segment_(std::move(segment)), settings_(std::move(settings)), cache_(settings_.cache) {}

HlsSegmentSource::~HlsSegmentSource() {
    // The body goes first: it may wait for a call of another thread to leave.
    std::unique_ptr<PartDataSource> body;
    {
        std::lock_guard lock(bodyMutex_);
        // Only the pointer changes hands under the lock. The local is destroyed at the end of the
        // destructor, after the lock is released and before the members go.
        body = std::move(body_);
        bodyHttp_ = nullptr;
    }
}

// Other statuses, such as 500, are not treated as expiry: a new address is asked for only on these
// four.
bool HlsSegmentSource::Expired(const PartSourceFailure& failure) {
    if (failure.kind != PartFailure::HttpStatus) return false;
    switch (failure.httpStatus) {
        case 401:
        case 403:
        case 404:
        case 410:
            return true;
        default:
            return false;
    }
}

// Ends delivery until PositionBody or Open clears the flags. Further reads then give 0 bytes with
// the same failure_, and cancelled_ lets Read report a cancel as Failure.
void HlsSegmentSource::Stop(PartSourceFailure failure) {
    failure_ = failure;
    stopped_ = true;
    cancelled_ = failure.kind == PartFailure::Cancelled;
}

// Callers store the failed request's failure in failure_ first, because its HTTP status is carried
// into the Expired, SegmentGone and unanswered cases. On success the new addresses are in segment_
// and the caller tries again.
bool HlsSegmentSource::Refresh(const std::string& staleUri) {
    const int32_t status = failure_.httpStatus;
    if (!settings_.refresh) return false;  // failure_ keeps the status
    // The count is not reset by Open or a seek, so the limit holds for the object's lifetime.
    // After three refreshes, a fourth expiry ends in Expired without calling the hook.
    if (refreshes_ >= kMaxRefreshes) {
        failure_ = {.kind = PartFailure::Expired, .httpStatus = status, .attempts = refreshes_};
        return false;
    }
    ++refreshes_;
    HlsRefresh answer = settings_.refresh(segment_.mediaSequence, staleUri);
    switch (answer.outcome) {
        case HlsRefresh::Outcome::Fresh:
            break;
        case HlsRefresh::Outcome::Missing:
            failure_ = {.kind = PartFailure::SegmentGone, .httpStatus = status};
            return false;
        case HlsRefresh::Outcome::Cancelled:
            failure_ = {.kind = PartFailure::Cancelled};
            return false;
        case HlsRefresh::Outcome::Failed:
            failure_ = answer.failure;
            // The hook's other failure details are kept and only the kind is replaced. A cancel
            // keeps its kind so that Open and Read can still recognise it.
            if (failure_.kind != PartFailure::Cancelled) failure_.kind = PartFailure::RefreshFailed;
            return false;
    }
    const HlsSegment& fresh = answer.segment;
    // Another duration, length or encryption is another segment, whatever
    // its address (a playlist renumbered after a segment went missing).
    constexpr double kDurationSlack = 0.0005;  // seconds: what six decimals can differ by
    if (fresh.range.length != segment_.range.length || fresh.key.method != segment_.key.method ||
        fresh.init.Present() != segment_.init.Present() ||
        std::abs(fresh.duration - segment_.duration) > kDurationSlack) {
        failure_ = {.kind = PartFailure::Changed};
        return false;
    }
    // The IV, cipher method and media sequence number stay as they were, so a cipher already
    // running in mid-segment goes on undisturbed. The range may start elsewhere in the new
    // resource, but its length was checked, so segment byte positions keep their meaning.
    segment_.uri = fresh.uri;
    segment_.range = fresh.range;
    segment_.key.uri = fresh.key.uri;
    segment_.init.uri = fresh.init.uri;
    segment_.init.key.uri = fresh.init.key.uri;
    return true;
}

bool HlsSegmentSource::FetchSection() {
    if (!segment_.init.Present()) {
        init_.reset();
        return true;
    }
    // Each retry needs a successful Refresh, so kMaxRefreshes bounds the loop. The next pass reads
    // the new address from segment_.
    for (;;) {
        PartSourceFailure why;
        if (cache_->InitSection(segment_.init, segment_.mediaSequence, &init_, &why)) return true;
        failure_ = why;
        // The section's address, or its key's, has expired.
        if (!Expired(why) || !Refresh(segment_.init.uri)) return false;
    }
}

bool HlsSegmentSource::FetchKey() {
    if (!Encrypted()) return true;
    for (;;) {
        PartSourceFailure why;
        if (cache_->Key(segment_.key.uri, &key_, &why)) return true;
        failure_ = why;
        if (!Expired(why) || !Refresh(segment_.key.uri)) return false;
    }
}

// Pointer and HTTP alias change together under the lock, so Close, Pause and Resume meet either
// the old transfer or the new one. The alias does not own anything.
void HlsSegmentSource::ReplaceBody(std::unique_ptr<PartDataSource> body, HttpDataSource* http) {
    std::unique_ptr<PartDataSource> old;
    {
        std::lock_guard lock(bodyMutex_);
        old = std::move(body_);
        body_ = std::move(body);
        bodyHttp_ = http;
    }
    // The old transfer ends outside the lock: its destruction may wait.
}

// Makes one attempt, without refreshing; StartBody adds the retries. The at parameter counts from
// the segment's first byte, so a range at offset 1000 of length 500 with at 200 asks for 300 bytes
// from resource byte 1200. A whole resource keeps length -1, meaning to its end.
bool HlsSegmentSource::OpenBody(int64_t at) {
    const HlsByteRange& range = segment_.range;
    const int64_t start = (range.Whole() ? 0 : range.offset) + at;
    const int64_t length = range.Whole() ? -1 : range.length - at;
    // Position 0 of the new body is segment byte at. Later seeks and reopens subtract bodyBase_ to
    // convert between the two.
    bodyBase_ = at;
    segmentPos_ = at;
    bodyEnded_ = false;
    if (length == 0) {
        // Nothing left of the range: no request for an empty one.
        ReplaceBody(nullptr, nullptr);
        bodyEnded_ = true;
        return true;
    }
    int64_t total = 0;
    if (IsHttpLocation(segment_.uri)) {
        HttpSourceSettings http = settings_.http;
        http.url = segment_.uri;
        http.windowStart = start;
        http.windowLength = length;
        auto* source = new (std::nothrow) HttpDataSource(std::move(http));
        if (!source) {
            failure_ = {.kind = PartFailure::OutOfMemory};
            return false;
        }
        // The body is published before Open runs, so that a Close from another thread can reach
        // the transfer while it is still connecting.
        ReplaceBody(std::unique_ptr<PartDataSource>(source), source);
        if (source->Open() != PartStatus::Success) {
            failure_ = source->LastFailure();
            return false;
        }
        total = source->Resource().total;
    } else if (settings_.localAllowed) {
        FileHandle file =
            FileHandle::Open(std::string_view(segment_.uri), FileHandle::Mode::ReadExisting);
        if (!file.IsValid()) {
            failure_ = {.kind = PartFailure::FileOpen, .systemError = file.LastError()};
            return false;
        }
        auto* source = new (std::nothrow) FileWindowSource(std::move(file), start, length);
        if (!source) {
            failure_ = {.kind = PartFailure::OutOfMemory};
            return false;
        }
        ReplaceBody(std::unique_ptr<PartDataSource>(source), nullptr);
        if (source->Open() != PartStatus::Success) {
            failure_ = source->LastFailure();
            return false;
        }
        total = source->Total();
    } else {
        failure_ = {.kind = PartFailure::BadSettings};
        return false;
    }
    // Every answer must describe the resource the first one did.
    if (firstTotal_ == 0) {
        firstTotal_ = total;
    } else if (total > 0 && total != firstTotal_) {
        failure_ = {.kind = PartFailure::Changed};
        return false;
    }
    return true;
}

bool HlsSegmentSource::StartBody(int64_t at) {
    for (;;) {
        // Checked on each pass, since Close may have come while the previous attempt or the
        // refresh hook was running.
        if (closed_.load()) {
            failure_ = {.kind = PartFailure::Aborted};
            return false;
        }
        if (OpenBody(at)) return true;
        if (!Expired(failure_) || !Refresh(segment_.uri)) return false;
    }
}

PartStatus HlsSegmentSource::Open() {
    // After a Close the part starts again from its first byte.
    if (opened_ && !closed_.load()) return PartStatus::Success;
    opened_ = false;
    // Must be cleared before StartBody, which gives up as Aborted while closed_ is set.
    closed_.store(false);
    failure_ = {};
    stopped_ = cancelled_ = false;
    if (!cache_) {
        cache_.reset(new (std::nothrow) HlsResourceCache(settings_.http, settings_.localAllowed));
        if (!cache_) {
            failure_ = {.kind = PartFailure::OutOfMemory};
            return PartStatus::CannotOpen;
        }
    }
    // The order saves work: a missing section or key fails before a segment transfer starts. A
    // refresh made in one step also renews the addresses used by the steps after it.
    if (!FetchSection() || !FetchKey() || !StartBody(0)) {
        return failure_.kind == PartFailure::Cancelled ? PartStatus::Failure
                                                       : PartStatus::CannotOpen;
    }
    if (Encrypted()) {
        // Without an IV in the tag, the sequence number supplies it: number 258 gives fourteen
        // zero bytes, then 1 and 2.
        const HlsIv iv = segment_.key.IvFor(segment_.mediaSequence);
        if (!cipher_.Start(key_.data(), iv.data())) {
            failure_ = {.kind = PartFailure::OutOfMemory};
            return PartStatus::CannotOpen;
        }
    }
    // Drops the failure left by an address that expired and was replaced on the way here, so
    // LastFailure does not report a solved problem.
    failure_ = {};
    finished_ = false;
    plain_.clear();
    plainAt_ = 0;
    discard_ = 0;
    position_ = 0;
    size_ = -1;
    opened_ = true;
    return PartStatus::Success;
}

// Returns as soon as some bytes arrive and loops only after a repair. The bytes are as
// transferred, still encrypted where the segment is, and segmentPos_ counts them, which is why a
// repair can resume at that byte without touching the cipher.
uint32_t HlsSegmentSource::ReadBody(uint8_t* destination, uint32_t count) {
    while (!stopped_ && !bodyEnded_) {
        if (closed_.load()) {
            Stop({.kind = PartFailure::Aborted});
            return 0;
        }
        // Read without the lock because only the reading thread replaces body_. Holding the lock
        // during Read would make Close wait for the very read it should interrupt.
        PartDataSource* body = body_.get();
        if (!body) {
            bodyEnded_ = true;
            break;
        }
        uint32_t got = 0;
        PartStatus status = body->Read(destination, count, &got);
        if (status == PartStatus::Success && got > 0) {
            segmentPos_ += got;
            return got;
        }
        PartSourceFailure why = body->LastFailure();
        // Whatever the body reports once Close has been called is put down to the close, so it is
        // neither retried nor refreshed.
        if (closed_.load()) why = {.kind = PartFailure::Aborted};
        if (status != PartStatus::Success || why.kind == PartFailure::Cancelled) {
            Stop(why.kind != PartFailure::None ? why
                                               : PartSourceFailure{.kind = PartFailure::Aborted});
            return 0;
        }
        // Success with 0 bytes and no failure is the body's way of saying it ended. For a range of
        // 500 bytes, an end at segment byte 300 is EndedShort rather than the end of the part.
        if (why.kind == PartFailure::None) {
            // The resource ended: it must have held the whole range.
            if (!segment_.range.Whole() && segmentPos_ < segment_.range.length) {
                Stop({.kind = PartFailure::EndedShort});
                return 0;
            }
            bodyEnded_ = true;
            break;
        }
        failure_ = why;
        if (Expired(why)) {
            // The address expired mid-segment: the rest comes from a fresh one.
            if (!Refresh(segment_.uri) || !StartBody(segmentPos_)) {
                Stop(failure_);
                return 0;
            }
            failure_ = {};
            continue;
        }
        const bool resumable =
            why.kind == PartFailure::TransferBroken || why.kind == PartFailure::Stalled;
        if (!settings_.reconnect || !resumable || !bodyHttp_) {
            Stop(why);
            return 0;
        }
        // The source refuses once a few tries in a row brought nothing.
        if (bodyHttp_->ReopenAt(segmentPos_ - bodyBase_) != PartStatus::Success) {
            PartSourceFailure refused = bodyHttp_->LastFailure();
            Stop(refused.kind != PartFailure::None ? refused : why);
            return 0;
        }
        failure_ = {};
    }
    return 0;
}

// ReadBody may return fewer bytes than asked, hence the loop. A regular end before count is turned
// into a stop, because half an IV is of no use.
bool HlsSegmentSource::ReadExactly(uint8_t* destination, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        uint32_t got = ReadBody(destination + done, count - done);
        if (got == 0) break;
        done += got;
    }
    if (done == count) return true;
    if (!stopped_) Stop({.kind = PartFailure::EndedShort});
    return false;
}

// Hands out what plain_ still holds, first dropping the discard_ bytes a seek left over, and
// decrypts another piece when it is empty. A pass may produce nothing, for instance when the
// cipher holds back the block it got, so the loop runs until there are bytes, the end or a stop.
uint32_t HlsSegmentSource::ReadPlain(uint8_t* destination, uint32_t count) {
    for (;;) {
        if (plainAt_ < plain_.size()) {
            size_t drop =
                static_cast<size_t>(std::min<int64_t>(discard_, plain_.size() - plainAt_));
            plainAt_ += drop;
            discard_ -= static_cast<int64_t>(drop);
            if (plainAt_ < plain_.size()) {
                uint32_t n =
                    static_cast<uint32_t>(std::min<size_t>(count, plain_.size() - plainAt_));
                std::memcpy(destination, plain_.data() + plainAt_, n);
                plainAt_ += n;
                return n;
            }
        }
        if (finished_ || stopped_) return 0;
        try {
            if (cipherIn_.size() < kCipherPiece) cipherIn_.resize(kCipherPiece);
            // One block more than the input, as an update can also release the block held back
            // from the previous piece.
            plain_.resize(kCipherPiece + Aes128Cbc::kBlockBytes);
        } catch (const std::bad_alloc&) {
            Stop({.kind = PartFailure::OutOfMemory});
            return 0;
        }
        plainAt_ = 0;
        size_t made = 0;
        bool ok = true;
        if (!bodyEnded_) {
            uint32_t got = ReadBody(cipherIn_.data(), kCipherPiece);
            if (got > 0) ok = cipher_.Update(cipherIn_.data(), got, plain_.data(), &made);
        }
        // Finish writes to the start of plain_, so it may run only when this pass put nothing
        // there. A stopped body is excluded: its last block is not the padded one.
        if (ok && bodyEnded_ && !stopped_ && made == 0) {
            // Every block is in: the held-back one, less its padding.
            ok = cipher_.Finish(plain_.data(), &made);
            finished_ = true;
        }
        plain_.resize(made);
        if (!ok) {
            Stop({.kind = PartFailure::Undecryptable});
            return 0;
        }
    }
}

// Fills the buffer across the join. With an 800-byte section, position 700 and a count of 1000, it
// copies 100 section bytes and then asks for up to 900 segment bytes.
PartStatus HlsSegmentSource::Read(void* buffer, uint32_t count, uint32_t* bytesRead) {
    if (!buffer || count == 0 || !bytesRead) return PartStatus::InvalidArgument;
    *bytesRead = 0;
    if (!opened_) return PartStatus::Success;
    if (closed_.load()) {
        failure_ = {.kind = PartFailure::Aborted};
        return PartStatus::Success;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t taken = 0;
    const int64_t initSize = InitSize();
    while (taken < count) {
        if (position_ < initSize) {
            uint32_t n =
                static_cast<uint32_t>(std::min<int64_t>(count - taken, initSize - position_));
            std::memcpy(out + taken, init_->data() + position_, n);
            taken += n;
            position_ += n;
            continue;
        }
        uint32_t n = Encrypted() ? ReadPlain(out + taken, count - taken)
                                 : ReadBody(out + taken, count - taken);
        // Bytes gathered before a stop are still delivered. The stop persists, so the next call
        // returns 0 bytes and, for a cancel, Failure.
        if (n == 0) break;
        taken += n;
        position_ += n;
    }
    // For encrypted segments the end of the transfer is not enough, since the last block may still
    // be in the cipher or in plain_.
    const bool ended = Encrypted() ? finished_ && plainAt_ >= plain_.size() : bodyEnded_;
    if (ended && !stopped_) size_ = position_;
    *bytesRead = taken;
    return cancelled_ && taken == 0 ? PartStatus::Failure : PartStatus::Success;
}

// Clears an earlier stop, so a seek can revive a part that failed. It then uses the current
// transfer where it stands, seeks within it, or starts a new one, in that order of preference.
bool HlsSegmentSource::PositionBody(int64_t target) {
    stopped_ = cancelled_ = false;
    failure_ = {};
    plain_.clear();
    plainAt_ = 0;
    discard_ = 0;
    finished_ = false;
    // Encrypted: the block before the target's is the IV of the target's.
    const int64_t block = static_cast<int64_t>(Aes128Cbc::kBlockBytes);
    // Target 100 lies in block 6, so reading starts at byte 80: bytes 80 to 95 become the IV and
    // decryption begins at 96. A target below 16 starts at 0 with the segment's own IV.
    const int64_t from = Encrypted() && target >= block ? (target / block - 1) * block
                         : Encrypted()                  ? 0
                                                        : target;
    // At or past the end of plain segment bytes whose length is known:
    // nothing to request (a server answers a range there with 416).
    const int64_t length = segment_.range.Whole() ? firstTotal_ : segment_.range.length;
    if (!Encrypted() && length > 0 && target >= length) {
        segmentPos_ = target;
        bodyEnded_ = true;
        return true;
    }
    bool positioned = false;
    if (body_ && from >= bodyBase_ && from == segmentPos_ && !bodyEnded_) {
        positioned = true;
    } else if (body_ && from >= bodyBase_) {
        positioned = body_->Seek(from - bodyBase_) == PartStatus::Success;
        if (positioned) {
            segmentPos_ = from;
            bodyEnded_ = false;
        }
    }
    if (!positioned && !StartBody(from)) {
        Stop(failure_);
        return false;
    }
    if (!Encrypted()) return true;
    HlsIv iv = segment_.key.IvFor(segment_.mediaSequence);
    // Targets 16 to 31 also give from 0, but there block 0 is the IV to be read, so testing from
    // alone would not do.
    if (from > 0 || target >= block) {
        if (!ReadExactly(iv.data(), Aes128Cbc::kBlockBytes)) return false;
    }
    if (!cipher_.Start(key_.data(), iv.data())) {
        Stop({.kind = PartFailure::OutOfMemory});
        return false;
    }
    // segmentPos_ now stands at the start of the target's block, so this is the offset inside it:
    // 100 - 96 = 4 bytes to drop.
    discard_ = target - segmentPos_;
    return true;
}

PartStatus HlsSegmentSource::Seek(int64_t position) {
    if (!opened_) return PartStatus::Failure;
    if (position < 0 || (size_ >= 0 && position > size_)) return PartStatus::InvalidArgument;
    if (position == position_) return PartStatus::Success;
    const int64_t initSize = InitSize();
    // A position inside the section puts the body at segment byte 0, ready for when Read has
    // passed the section. With an 800-byte section, position 1000 means segment byte 200.
    // position_ changes only on success.
    if (!PositionBody(std::max<int64_t>(position - initSize, 0))) return PartStatus::Failure;
    position_ = position;
    return PartStatus::Success;
}

PartStatus HlsSegmentSource::ReopenAt(int64_t offset) {
    if (!opened_ || offset < 0) return PartStatus::InvalidArgument;
    // A fresh transfer, even where the current one could go on.
    const int64_t target = std::max<int64_t>(offset - InitSize(), 0);
    const int64_t block = static_cast<int64_t>(Aes128Cbc::kBlockBytes);
    // Same rule as in PositionBody, so that call finds the new transfer already at the byte it
    // wants and does not request it again.
    const int64_t from =
        Encrypted() ? (target >= block ? (target / block - 1) * block : 0) : target;
    if (!StartBody(from)) {
        Stop(failure_);
        return PartStatus::Failure;
    }
    segmentPos_ = from;
    if (!PositionBody(target)) return PartStatus::Failure;
    position_ = offset;
    return PartStatus::Success;
}

PartStatus HlsSegmentSource::GetSize(int64_t* size) {
    if (!size) return PartStatus::InvalidArgument;
    // Until the end, the size a network source without a length states: the
    // largest, so that readers read on until the data ends.
    *size = size_ >= 0 ? size_ : INT64_MAX;
    return PartStatus::Success;
}

int32_t HlsSegmentSource::GetKind() {
    // Judged by the address, so it can be answered before Open, when there is no body yet.
    return IsHttpLocation(segment_.uri) ? PartKind::Network : PartKind::LocalFile;
}

PartStatus HlsSegmentSource::Close() {
    std::lock_guard lock(bodyMutex_);
    // Set before the body is closed, so that a read woken by the close already sees it and reports
    // Aborted. opened_ is left alone, as it belongs to the reading thread; Open looks at both.
    closed_.store(true);
    if (body_) body_->Close();
    return PartStatus::Success;
}

PartStatus HlsSegmentSource::Pause() {
    std::lock_guard lock(bodyMutex_);
    if (body_) body_->Pause();
    return PartStatus::Success;
}

PartStatus HlsSegmentSource::Resume() {
    std::lock_guard lock(bodyMutex_);
    if (body_) body_->Resume();
    return PartStatus::Success;
}
