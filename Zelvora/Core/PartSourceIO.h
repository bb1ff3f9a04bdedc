// The engine's I/O adaptor: the IOCallback through which the part demuxer
// reads a PartDataSource. Tracks the read position itself and, when asked
// to, resumes a network transfer that broke off before the part's end.
//
// The byte contract answers 0 for both the end of a part and a failure; the
// adaptor keeps the difference beside it: every Read of 0 bytes and every
// refused Seek records why, as a value that outlives the source (LastStop).
// One thread uses the adaptor at a time: the one driving the engine; the
// stream's cancel may be raised from any thread.
#pragma once

#include <cstdint>
#include <functional>

#include "Zelvora/Core/IOCallback.h"
#include "Zelvora/base/CancelSignal.h"
#include "Zelvora/source/PartDataSource.h"

// Told (position, total size in bytes) before a broken transfer is resumed.
using ReconnectNotifier = std::function<void(int64_t position, int64_t size)>;

// Why the adaptor's last Read gave 0 bytes or its last Seek was refused.
enum class PartIoStop : uint8_t {
    None = 0,       ///< no Read gave 0 bytes and no Seek was refused since Reset
    EndOfPart,      ///< the source has no more bytes and reports no failure
    SourceStopped,  ///< the source delivered nothing more; source says why
    ReadFailed,     ///< the source's Read returned status
    ResumeFailed,   ///< a broken transfer could not be reopened (status); source says why
    NoSource,       ///< no source is attached
    SeekRefused,    ///< the source refused the seek (status), or it was from the end
    Cancelled,      ///< the stream was cancelled: no loss, the host stopped or moved it
};

struct PartIoStopRecord {
    PartIoStop stop = PartIoStop::None;
    PartStatus status = PartStatus::Success;  ///< what the source answered
    PartSourceFailure source;                 ///< the source's own last failure at that moment
    int64_t position = 0;                     ///< byte offset in the part where it happened
};

class PartSourceIO : public IOCallback {
public:
    PartSourceIO() = default;
    explicit PartSourceIO(PartDataSource* source) : source(source) {}

    uint32_t Read(void* buffer, uint32_t size) override;
    uint32_t Write(const void*, uint32_t) override { return 0; }
    bool Seek(int64_t offset, int whence) override;
    int64_t Tell() override { return position; }
    int64_t Size() override;
    PartDataSource* Source() override { return source; }
    bool Interrupted() override { return cancel && cancel->Cancelled(); }

    // Points the adaptor at another part, reading from its first byte; the
    // record of the last stop is cleared.
    void Reset(PartDataSource* newSource) {
        source = newSource;
        position = 0;
        lastStop = {};
    }
    // The last Read of 0 bytes or refused Seek since Reset; a later Read that
    // delivers bytes leaves it as it is.
    const PartIoStopRecord& LastStop() const { return lastStop; }

    PartDataSource* source = nullptr;  ///< not owned
    int64_t position = 0;              ///< byte offset of the next read in the part
    bool reconnect = false;            ///< resume broken network transfers
    const ReconnectNotifier* reconnectNotifier = nullptr;  ///< not owned; may be null
    const CancelSignal* cancel = nullptr;                  ///< the stream's; not owned; may be null

private:
    // Records a stop at the current position.
    void Stop(PartIoStop stop, PartStatus status = PartStatus::Success);

    PartIoStopRecord lastStop;
};
