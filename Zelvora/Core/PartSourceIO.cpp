#include "Zelvora/Core/PartSourceIO.h"

#include <cstdio>

namespace {
// An HTTP source without a Content-Length reports this size.
constexpr int64_t kUnknownNetworkSize = INT64_MAX;
}  // namespace

void PartSourceIO::Stop(PartIoStop stop, PartStatus status) {
    lastStop = {.stop = stop,
                .status = status,
                .source = source ? source->LastFailure() : PartSourceFailure{},
                .position = position};
}

uint32_t PartSourceIO::Read(void* buffer, uint32_t size) {
    if (!source) {
        Stop(PartIoStop::NoSource);
        return 0;
    }
    // Nothing more is read once the stream is cancelled; a source that saw
    // the cancel in its own wait ends the same way.
    if (Interrupted()) {
        Stop(PartIoStop::Cancelled);
        return 0;
    }
    uint32_t bytes = 0;
    PartStatus status = source->Read(buffer, size, &bytes);
    if (bytes == 0 && Interrupted()) {
        Stop(PartIoStop::Cancelled);
        return 0;
    }
    if (status != PartStatus::Success) {
        Stop(PartIoStop::ReadFailed, status);
        return 0;
    }
    if (bytes == 0 && reconnect) {
        int64_t total = 0;
        source->GetSize(&total);
        // 0 and 1 carry no usable size; a part stopped short of its size by
        // any number of bytes, the last one too, resumes.
        bool resumable = total >= 2 && total < kUnknownNetworkSize &&
                         (source->GetKind() & PartKind::Network) != 0 && position < total;
        if (resumable) {
            // The host is told first; a cancel during its answer takes
            // effect once it has returned.
            if (reconnectNotifier && *reconnectNotifier) (*reconnectNotifier)(position, total);
            PartStatus resumed = Interrupted() ? PartStatus::Failure : source->ReopenAt(position);
            if (resumed == PartStatus::Success) {
                bytes = 0;
                source->Read(buffer, size, &bytes);
            } else {
                Stop(Interrupted() ? PartIoStop::Cancelled : PartIoStop::ResumeFailed, resumed);
                return 0;
            }
        }
    }
    if (bytes == 0 && Interrupted()) {
        Stop(PartIoStop::Cancelled);
        return 0;
    }
    if (bytes == 0) {
        Stop(PartIoStop::EndOfPart);
        if (lastStop.source.kind != PartFailure::None) lastStop.stop = PartIoStop::SourceStopped;
    }
    position += bytes;
    return bytes;
}

bool PartSourceIO::Seek(int64_t offset, int whence) {
    // Seeking from the end is not supported; it is refused rather than
    // asserted, because assertions stay on in every build and a library must
    // not abort its host over a caller error.
    if (whence == SEEK_END || !source) {
        Stop(PartIoStop::SeekRefused);
        return false;
    }
    if (whence == SEEK_CUR) offset += position;
    if (PartStatus status = source->Seek(offset); status != PartStatus::Success) {
        Stop(PartIoStop::SeekRefused, status);
        return false;
    }
    position = offset;
    return true;
}

int64_t PartSourceIO::Size() {
    if (!source) return 0;
    int64_t total = 0;
    if (source->GetSize(&total) != PartStatus::Success) return 0;
    return total;
}
