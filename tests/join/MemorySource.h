// A PartDataSource over bytes held in memory, with the knobs the I/O adaptor's
// tests need: a network kind, a reported size that differs from the data, a
// transfer that stops delivering at a byte offset until it is reopened, and
// the statuses and failure it reports.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Zelvora/source/PartDataSource.h"

class MemorySource : public PartDataSource {
public:
    explicit MemorySource(std::string bytes) : data(std::move(bytes)), reportedSize(data.size()) {}

    PartStatus Open() override { return PartStatus::Success; }
    PartStatus Read(void* buffer, uint32_t count, uint32_t* bytesRead) override {
        ++readCalls;
        if (readStatus != PartStatus::Success) {
            *bytesRead = 0;
            return readStatus;
        }
        uint64_t end = data.size();
        if (stopAt >= 0 && !reopened) end = std::min<uint64_t>(end, static_cast<uint64_t>(stopAt));
        uint64_t n = position < end ? std::min<uint64_t>(count, end - position) : 0;
        if (n) std::memcpy(buffer, data.data() + position, n);
        position += n;
        maxPosition = std::max(maxPosition, position);
        *bytesRead = static_cast<uint32_t>(n);
        return PartStatus::Success;
    }
    PartStatus Seek(int64_t to) override {
        seeks.push_back(to);
        if (to < 0 || static_cast<uint64_t>(to) > data.size()) return PartStatus::InvalidArgument;
        position = static_cast<uint64_t>(to);
        return PartStatus::Success;
    }
    PartStatus GetSize(int64_t* size) override {
        *size = reportedSize;
        return PartStatus::Success;
    }
    int32_t GetKind() override { return kind; }
    PartStatus ReopenAt(int64_t offset) override {
        reopenedAt.push_back(offset);
        if (reopenStatus != PartStatus::Success) return reopenStatus;
        reopened = true;
        position = static_cast<uint64_t>(offset);
        return PartStatus::Success;
    }

    std::string data;
    int64_t reportedSize;
    int32_t kind = PartKind::LocalFile;
    PartSourceFailure LastFailure() override { return failure; }

    int64_t stopAt = -1;  ///< deliver nothing from this offset on until ReopenAt
    PartStatus readStatus = PartStatus::Success;    ///< what Read answers (anything else: 0 bytes)
    PartStatus reopenStatus = PartStatus::Success;  ///< what ReopenAt answers
    PartSourceFailure failure;                      ///< what LastFailure answers
    bool reopened = false;
    uint64_t position = 0;
    uint64_t maxPosition = 0;
    int readCalls = 0;
    std::vector<int64_t> seeks;
    std::vector<int64_t> reopenedAt;
};
