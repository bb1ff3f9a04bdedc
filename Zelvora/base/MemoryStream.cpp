#include "Zelvora/base/MemoryStream.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/debug/DebugOutput.h"

namespace {
constexpr char16_t kWriteFail[] = u"MemoryStream::Write fail!\n";

uint8_t* AllocateFresh(uint32_t n) {
    return static_cast<uint8_t*>(std::malloc(MemoryStream::FreshAllocationSize(n)));
}

// A fresh buffer whose bytes read as zero; calloc leaves untouched pages of a
// large buffer unmapped until they are written.
uint8_t* AllocateFreshZeroed(uint32_t n) {
    return static_cast<uint8_t*>(std::calloc(MemoryStream::FreshAllocationSize(n), 1));
}
}  // namespace

MemoryStream::~MemoryStream() {
    Free();
}

MemoryStream::MemoryStream(MemoryStream&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      position_(std::exchange(other.position_, 0)),
      length_(std::exchange(other.length_, 0)) {}

MemoryStream& MemoryStream::operator=(MemoryStream&& other) noexcept {
    if (this != &other) {
        Free();
        data_ = std::exchange(other.data_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        position_ = std::exchange(other.position_, 0);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

void MemoryStream::Free() {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    position_ = 0;
    length_ = 0;
}

bool MemoryStream::Reserve(uint32_t n) {
    if (n > capacity_) {
        std::free(data_);
        capacity_ = 0;
        data_ = AllocateFresh(n);
        if (data_ != nullptr) {
            capacity_ = n;
        }
    }
    return data_ != nullptr;
}

bool MemoryStream::Grow(uint32_t n) {
    if (n <= capacity_) {
        return data_ != nullptr;
    }
    if (data_ == nullptr) {
        data_ = AllocateFreshZeroed(n);
        if (data_ == nullptr) {
            return false;
        }
        capacity_ = n;
        return true;
    }
    auto* grown = static_cast<uint8_t*>(std::realloc(data_, n));
    if (grown == nullptr) {
        return false;  // the old buffer and its bytes stay
    }
    std::memset(grown + capacity_, 0, n - capacity_);
    data_ = grown;
    capacity_ = n;
    return true;
}

uint32_t MemoryStream::Read(void* destination, uint32_t count, bool peek) {
    if (destination == nullptr || count == 0 || length_ == 0) {
        return 0;
    }
    const uint32_t available = length_ - position_;
    const uint32_t n = count < available ? count : available;
    if (n == 0 || data_ == nullptr) {
        return 0;
    }
    std::memcpy(destination, data_ + position_, n);
    if (!peek) {
        position_ += n;
    }
    return n;
}

uint32_t MemoryStream::Write(const void* source, uint32_t count) {
    if (source == nullptr || count == 0) {
        return 0;
    }
    // The end of the write must stay representable in 32 bits; a wrapped end
    // would pass the capacity check and write past the buffer.
    if (count > UINT32_MAX - position_) {
        OutputDebugStringW(kWriteFail);
        return 0;
    }
    // An empty stream's position is 0, so the write covers the reserved bytes:
    // nothing to clear first.
    const bool ready = length_ == 0 ? Reserve(count) : Grow(position_ + count);
    if (!ready) {
        return 0;
    }
    std::memcpy(data_ + position_, source, count);
    position_ += count;
    if (position_ > length_) {
        length_ = position_;
    }
    return count;
}

bool MemoryStream::SetLength(uint32_t n) {
    if (n <= length_) {
        position_ = n;
        length_ = n;
        return true;
    }
    // Bytes between the old length and the old capacity may hold what a
    // truncation cut off: clear them so the extension always reads as zeros.
    // Grow zeroes what lies beyond the old capacity.
    const uint32_t stale = (capacity_ < n ? capacity_ : n) - length_;
    if (!Grow(n)) {
        return false;
    }
    std::memset(data_ + length_, 0, stale);
    length_ = n;
    return true;
}

bool MemoryStream::Seek(uint32_t p) {
    if (p > length_ && !SetLength(p)) {
        return false;
    }
    position_ = p;
    return true;
}
