/*
 * Routes one continuous run of output into a fixed buffer first and a spill stream after it. Write
 * and Seek split positions at size, and spill offset 0 corresponds to position size. Open must
 * come first, because a null spill marks the window closed.
 */
#include "Zelvora/Core/ReadWindow.h"

#include <algorithm>
#include <cstring>

void ReadWindow::Open(uint8_t* destination, uint32_t bytes, MemoryStream* stream) {
    buffer = destination;
    size = bytes;
    length = 0;
    position = 0;
    spill = stream;
}

uint32_t ReadWindow::Close() {
    if (spill) spill->Seek(0);
    spill = nullptr;
    buffer = nullptr;
    return length;
}

uint32_t ReadWindow::Length() const {
    // Data reaches the spill only once the buffer is filled to size, so size can stand in for
    // length here.
    return spill && spill->Length() > 0 ? size + spill->Length() : length;
}

uint32_t ReadWindow::Write(const void* bytes, uint32_t count) {
    if (!spill || bytes == nullptr || count == 0 || count > UINT32_MAX - position) return 0;
    const auto* from = static_cast<const uint8_t*>(bytes);
    uint32_t inBuffer = 0;
    if (position < size) {
        inBuffer = std::min(count, size - position);
        if (inBuffer < count && !spill->Seek(0)) return 0;
    } else if (!spill->Seek(position - size)) {
        return 0;
    }
    // The spill part goes first because only it can fail, leaving buffer, length and position
    // untouched. With size 100, position 90 and count 30, 20 bytes go to the spill and 10 to the
    // buffer.
    if (inBuffer < count && spill->Write(from + inBuffer, count - inBuffer) == 0) return 0;
    if (inBuffer > 0) {
        std::memcpy(buffer + position, from, inBuffer);
        length = std::max(length, position + inBuffer);
    }
    position += count;
    return count;
}

bool ReadWindow::Seek(uint32_t target) {
    if (!spill) return false;
    // Beyond the end: the gap reads as zeros, as in the spill.
    const uint32_t reach = std::min(target, size);
    if (reach > length) {
        std::memset(buffer + length, 0, reach - length);
        length = reach;
    }
    if (target > size && !spill->Seek(target - size)) return false;
    position = target;
    return true;
}
