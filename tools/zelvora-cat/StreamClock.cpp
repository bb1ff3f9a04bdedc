/*
 * Follows an EBML element stream with a three-state machine that accepts input cut at any byte.
 * Take gathers a header byte by byte until OnHeader knows the element's ID and size; OnHeader then
 * enters the element, has the start of its payload collected for OnValue, or skips it. OnValue
 * stores a scale, duration, cluster time or block time and goes on to the rest of the payload or
 * the next header. Times stay in ticks until Position or Duration is called, so a scale that
 * arrives after the duration still applies.
 */
#include "StreamClock.h"

#include <cstring>

namespace {

// Element IDs, with their length markers, as they appear in the stream.
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kInfo = 0x1549A966;
constexpr uint32_t kTimecodeScale = 0x2AD7B1;
constexpr uint32_t kDuration = 0x4489;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kTimecode = 0xE7;
constexpr uint32_t kSimpleBlock = 0xA3;
constexpr uint32_t kBlockGroup = 0xA0;
constexpr uint32_t kBlock = 0xA1;

// Length of an EBML variable-size number from its first byte (0: invalid).
size_t VintLength(uint8_t first, size_t most) {
    for (size_t n = 1; n <= most; ++n) {
        // The place of the first set bit is the length: 0x81 gives 1, 0x42 gives 2, 0x1F gives 4.
        if (first & (0x80 >> (n - 1))) return n;
    }
    return 0;
}

uint64_t BigEndian(const uint8_t* bytes, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | bytes[i];
    return v;
}

}  // namespace

void StreamClock::Take(const uint8_t* data, size_t size) {
    while (size > 0) {
        switch (state_) {
            case State::Header:
                // header_ cannot overflow: an ID takes at most 4 bytes and a size at most 8, and
                // OnHeader finishes the header by the twelfth.
                header_[headerBytes_++] = *data++;
                --size;
                OnHeader();
                break;
            case State::Value: {
                size_t n = valueWanted_ - valueBytes_;
                if (n > size) n = size;
                std::memcpy(value_ + valueBytes_, data, n);
                valueBytes_ += n;
                data += n;
                size -= n;
                if (valueBytes_ == valueWanted_) OnValue();
                break;
            }
            case State::Skip: {
                // Kept in 64 bits, since a payload may be far larger than this piece; the smaller
                // of the two is passed by.
                uint64_t n = skipLeft_ < size ? skipLeft_ : size;
                skipLeft_ -= n;
                data += n;
                size -= static_cast<size_t>(n);
                if (skipLeft_ == 0) state_ = State::Header;
                break;
            }
        }
    }
}

void StreamClock::OnHeader() {
    const size_t idLength = VintLength(header_[0], 4);
    if (idLength == 0) {
        // Not an element: the stream is not what this reads. Stop following.
        state_ = State::Skip;
        // In practice this skip does not end, so Position and Duration keep their last values.
        skipLeft_ = UINT64_MAX;
        return;
    }
    // The first size byte must be there too, as it tells how long the size field is.
    if (headerBytes_ < idLength + 1) return;
    const size_t sizeLength = VintLength(header_[idLength], 8);
    if (sizeLength == 0) {
        state_ = State::Skip;
        skipLeft_ = UINT64_MAX;
        return;
    }
    if (headerBytes_ < idLength + sizeLength) return;
    id_ = static_cast<uint32_t>(BigEndian(header_, idLength));
    uint64_t payload = BigEndian(header_ + idLength, sizeLength);
    // Each size byte carries 7 data bits, and the mask drops the length marker: 0x85 is 5, and
    // 0x40 0x02 is 2. All data bits set, such as 0xFF, means the size is unknown.
    const uint64_t allOnes = (uint64_t{1} << (7 * sizeLength)) - 1;
    payload &= allOnes;
    const bool unknownSize = payload == allOnes;
    headerBytes_ = 0;
    // Masters whose children matter are entered: their children follow as
    // if they were siblings, which is all this needs.
    if (id_ == kSegment || id_ == kInfo || id_ == kCluster || id_ == kBlockGroup || unknownSize) {
        state_ = State::Header;
        return;
    }
    size_t wanted = 0;
    if (id_ == kTimecodeScale || id_ == kTimecode || id_ == kDuration) {
        // A longer value would not fit value_, so it is skipped unread.
        wanted = payload <= 8 ? static_cast<size_t>(payload) : 0;
    } else if (id_ == kSimpleBlock || id_ == kBlock) {
        wanted = payload < 4 ? static_cast<size_t>(payload) : 4;  // track number and time
    }
    if (wanted == 0) {
        skipLeft_ = payload;
        state_ = payload ? State::Skip : State::Header;
        return;
    }
    valueWanted_ = wanted;
    valueBytes_ = 0;
    // What follows the collected bytes is skipped after OnValue: a 1000-byte block leaves 996.
    skipLeft_ = payload - wanted;
    state_ = State::Value;
}

void StreamClock::OnValue() {
    if (id_ == kTimecodeScale) {
        uint64_t scale = BigEndian(value_, valueWanted_);
        // A scale of zero would put every time at 0, so the earlier one stays, at first 1 ms per
        // tick.
        if (scale > 0) scaleNs_ = scale;
    } else if (id_ == kTimecode) {
        // Block times are relative to this, so it has to be read before the cluster's blocks.
        clusterTicks_ = static_cast<int64_t>(BigEndian(value_, valueWanted_));
    } else if (id_ == kDuration) {
        if (valueWanted_ == 4) {
            // Building the bits as an integer first and then copying them gives the right float
            // whatever the machine's byte order. A length other than 4 or 8 leaves the duration
            // alone.
            uint32_t bits = static_cast<uint32_t>(BigEndian(value_, 4));
            float f;
            std::memcpy(&f, &bits, sizeof f);
            durationTicks_ = f;
        } else if (valueWanted_ == 8) {
            uint64_t bits = BigEndian(value_, 8);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            durationTicks_ = d;
        }
    } else {
        // A block: track number (a vint), then a signed 16-bit time.
        const size_t trackLength = VintLength(value_[0], 4);
        // Skips a block too short for its time, or a track number of 3 or 4 bytes, which leaves no
        // room for it in the four kept.
        if (trackLength != 0 && trackLength + 2 <= valueWanted_) {
            // The cast to int16_t makes early blocks negative: 0xFF 0xFE is -2, so in a cluster at
            // 5000 the block stands at 4998.
            auto relative = static_cast<int16_t>(
                static_cast<uint16_t>(value_[trackLength] << 8 | value_[trackLength + 1]));
            lastTicks_ = clusterTicks_ + relative;
            sawBlock_ = true;
        }
    }
    state_ = skipLeft_ ? State::Skip : State::Header;
}

double StreamClock::Position() const {
    if (!sawBlock_) return -1.0;
    // 5040 ticks of 1000000 ns are 5.04 s.
    return static_cast<double>(lastTicks_) * static_cast<double>(scaleNs_) / 1e9;
}

double StreamClock::Duration() const {
    // Written as a negation so that a NaN from the stream also counts as no duration.
    if (!(durationTicks_ > 0.0)) return 0.0;
    return durationTicks_ * static_cast<double>(scaleNs_) / 1e9;
}
