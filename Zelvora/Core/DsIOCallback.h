// IOCallback over a PartDataSource. Tracks the read position itself and, when
// asked to, resumes a network transfer that broke off before the part's end.
#pragma once

#include <cstdint>
#include <functional>

#include "Zelvora/Core/IOCallback.h"

class PartDataSource;

// Told (position, total size in bytes) before a broken transfer is resumed.
using ReconnectNotifier = std::function<void(int64_t position, int64_t size)>;

class DsIOCallback : public IOCallback {
public:
    DsIOCallback() = default;
    explicit DsIOCallback(PartDataSource* source) : source(source) {}

    uint32_t Read(void* buffer, uint32_t size) override;
    uint32_t Write(const void*, uint32_t) override { return 0; }
    bool Seek(int64_t offset, int whence) override;
    int64_t Tell() override { return position; }
    int64_t Size() override;
    PartDataSource* Source() override { return source; }

    // Points the adaptor at another part, reading from its first byte.
    void Reset(PartDataSource* newSource) {
        source = newSource;
        position = 0;
    }

    PartDataSource* source = nullptr;  ///< not owned
    int64_t position = 0;              ///< byte offset of the next read in the part
    bool reconnect = false;            ///< resume broken network transfers
    const ReconnectNotifier* reconnectNotifier = nullptr;  ///< not owned; may be null
};
