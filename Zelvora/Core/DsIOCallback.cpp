#include "Zelvora/Core/DsIOCallback.h"

#include <cstdio>

#include "Zelvora/source/PartDataSource.h"

namespace {
// An HTTP source without a Content-Length reports this size.
constexpr int64_t kUnknownNetworkSize = INT64_MAX;
}  // namespace

uint32_t DsIOCallback::Read(void* buffer, uint32_t size) {
    if (!source) return 0;
    uint32_t bytes = 0;
    if (source->Read(buffer, size, &bytes) != PartStatus::Success) return 0;
    if (bytes == 0 && reconnect) {
        int64_t total = 0;
        source->GetSize(&total);
        // 0 and 1 carry no usable size; position total - 1 means the part is used up.
        bool resumable = total >= 2 && total < kUnknownNetworkSize &&
                         (source->GetKind() & PartKind::Network) != 0 && position < total - 1;
        if (resumable) {
            if (reconnectNotifier && *reconnectNotifier) (*reconnectNotifier)(position, total);
            if (source->ReopenAt(position) == PartStatus::Success) {
                bytes = 0;
                source->Read(buffer, size, &bytes);
            }
        }
    }
    position += bytes;
    return bytes;
}

bool DsIOCallback::Seek(int64_t offset, int whence) {
    // Seeking from the end is not supported; it is refused rather than
    // asserted, because assertions stay on in every build and a library must
    // not abort its host over a caller error.
    if (whence == SEEK_END) return false;
    if (!source) return false;
    if (whence == SEEK_CUR) offset += position;
    if (source->Seek(offset) != PartStatus::Success) return false;
    position = offset;
    return true;
}

int64_t DsIOCallback::Size() {
    if (!source) return 0;
    int64_t total = 0;
    if (source->GetSize(&total) != PartStatus::Success) return 0;
    return total;
}
