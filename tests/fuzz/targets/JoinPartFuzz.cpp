// The join engine over a mutated part, all in memory: the part source table
// hands out sources over the input's bytes, the engine demultiplexes and
// muxes them as it would a playlist's parts. What must hold for any part:
// no crash, a stream whose clusters are well formed, and the same bytes
// again after a restart from 0; a network part whose transfer breaks off
// and is resumed gives the same bytes as one that never broke.
//
// Input: byte 0 holds the flags below, the rest is the part.
#include <memory>
#include <string>
#include <vector>

#include "Zelvora/Core/MatroskaJoinStream.h"
#include "Zelvora/source/PartSourceTable.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzTargets.h"
#include "tests/fuzz/QuietFfmpeg.h"
#include "tests/join/JoinedStream.h"
#include "tests/join/MemorySource.h"

namespace {

enum Flag : uint8_t {
    kTwoParts = 1,           ///< the part twice: a join across a part boundary
    kContainerDuration = 2,  ///< offsets from container durations
    kTimeSeek = 4,           ///< a time seek after the first pass
    kRestart = 8,            ///< a second pass from a restarted engine
    kBrokenTransfer = 16,    ///< network parts; another pass whose transfers stop midway, resumed
};

constexpr size_t kMaxOutput = 32u << 20;  // bytes one pass may produce

// Sources over the parts' bytes; a broken transfer stops at stopAt until the
// adaptor reopens it.
class MemoryPartTable final : public PartSourceTable {
public:
    MemoryPartTable(const std::vector<std::string>* bytes, bool network, int64_t stopAt)
        : bytes_(bytes), network_(network), stopAt_(stopAt) {}
    ~MemoryPartTable() override {
        for (int32_t i = 0; i < GetMaxParts(); ++i) DestroyPartSource(i);
    }

protected:
    bool OpenPartSource(int32_t index) override {
        PartSourceEntry* slot = SlotAt(index);
        if (!slot || !slot->InUse() || static_cast<size_t>(index) >= bytes_->size()) return false;
        if (slot->source) return true;
        auto source = std::make_unique<MemorySource>((*bytes_)[static_cast<size_t>(index)]);
        if (network_) {
            source->kind = PartKind::Network;
            source->stopAt = stopAt_;
        }
        slot->source = std::move(source);
        return true;
    }
    bool ClosePartSource(int32_t index) override { return DestroyPartSource(index); }

private:
    const std::vector<std::string>* bytes_;
    bool network_;
    int64_t stopAt_;
};

// The engine on a playlist held in memory.
class MemoryJoin {
public:
    bool Open(const std::vector<std::string>& bytes, uint8_t flags, int64_t stopAt) {
        bytes_ = bytes;
        PlaylistOptions options;
        options.local = (flags & kBrokenTransfer) ? 0 : 1;
        options.nextUseDuration = (flags & kContainerDuration) ? 1 : 0;
        options.reconnect = (flags & kBrokenTransfer) ? 1 : 0;
        std::vector<PlaylistPart> parts(bytes.size());
        auto table = std::make_unique<MemoryPartTable>(&bytes_, (flags & kBrokenTransfer) != 0, stopAt);
        if (table->Initialize(nullptr) != PartTableResult::Success) return false;
        for (size_t i = 0; i < bytes.size(); ++i) {
            parts[i].location = "memory:" + std::to_string(i);
            PartSourceRecord record{};
            SetRecordField(record.location, parts[i].location);
            record.timeoutSeconds = MatroskaJoinStream::kPartTimeoutSeconds;
            if (table->AddPart(&record, nullptr) != PartTableResult::Success) return false;
        }
        return join_.Init(std::move(options), std::move(parts), std::move(table));
    }
    bool Restart() { return join_.ReInit(); }
    bool MatroskaTimeSeek(double seconds) { return join_.MatroskaTimeSeek(seconds); }
    const std::vector<uint8_t>& HeaderBytes() const { return join_.HeaderBytes(); }
    uint32_t ReadOutput(void* buffer, uint32_t count) { return join_.ReadOutput(buffer, count); }

private:
    std::vector<std::string> bytes_;
    MatroskaJoinStream join_;
};

// The header and everything the engine delivers, in reads of varying size.
std::string ReadAll(MemoryJoin& join, uint32_t readSize) {
    std::string all(join.HeaderBytes().begin(), join.HeaderBytes().end());
    std::string buffer(readSize + 4096, '\0');
    for (uint32_t k = 0; all.size() < kMaxOutput; ++k) {
        uint32_t n = readSize + (k % 7) * 613;
        uint32_t got = join.ReadOutput(buffer.data(), n);
        FUZZ_CHECK(got <= n);
        if (got == 0) break;
        all.append(buffer.data(), got);
    }
    return all;
}

}  // namespace

int FuzzJoinPart(const uint8_t* data, size_t size) {
    QuietFfmpeg();
    FuzzInput input(data, size);
    const uint8_t flags = input.Byte();
    const std::string part(input.Rest());
    std::vector<std::string> bytes(flags & kTwoParts ? 2 : 1, part);
    const uint32_t readSize = 512 + (flags >> 5) * 3000u;

    MemoryJoin join;
    if (!join.Open(bytes, flags, -1)) return 0;
    const std::string first = ReadAll(join, readSize);
    size_t clusters = 0;
    if (first.size() < kMaxOutput) FUZZ_CHECK(CheckClusters(first, &clusters) == "");

    if (flags & kTimeSeek) {
        // Somewhere inside the first part, or past everything.
        double seconds = (flags & 0x80) ? 0.3 : 1e6;
        if (join.MatroskaTimeSeek(seconds)) ReadAll(join, readSize);
    }
    if (flags & kRestart) {
        FUZZ_CHECK(join.Restart());
        FUZZ_CHECK(ReadAll(join, readSize) == first);
    }
    if (flags & kBrokenTransfer) {
        MemoryJoin broken;
        int64_t stopAt = static_cast<int64_t>(part.size() * ((flags >> 5) + 1) / 9);
        FUZZ_CHECK(broken.Open(bytes, flags, stopAt));
        FUZZ_CHECK(ReadAll(broken, readSize) == first);
    }
    return 0;
}
