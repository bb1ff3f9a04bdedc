// The byte source of one part: sequential reads with seeking and a size, plus
// the few operations only a network source needs. Implemented by the HTTP
// source and the local file source; read through DsIOCallback.
#pragma once

#include <cstdint>

// Status codes returned by every operation.
namespace PartStatus {
constexpr uint32_t Success = 0;
constexpr uint32_t Failure = 1;
constexpr uint32_t CannotOpen = 2;     ///< could not be opened or connected
constexpr uint32_t NotSupported = 3;
constexpr uint32_t Unsupported = 4;    ///< also: size unknown (GetSize)
constexpr uint32_t InvalidArgument = 5;  ///< also: seek past the known size
}  // namespace PartStatus

// Bits of GetKind.
namespace PartKind {
constexpr int32_t LocalFile = 1;
constexpr int32_t Network = 2;
}  // namespace PartKind

class PartDataSource {
public:
    virtual ~PartDataSource() = default;
    virtual uint32_t Open() = 0;
    // Status 0 with *bytesRead 0 means no more data for now.
    virtual uint32_t Read(void* buffer, uint32_t count, uint32_t* bytesRead) = 0;
    // Absolute positions only.
    virtual uint32_t Seek(int64_t position) = 0;
    virtual uint32_t GetSize(int64_t* size) = 0;
    virtual int32_t GetKind() { return 0; }
    virtual const char* GetName() { return nullptr; }
    virtual const char* GetContentType() { return nullptr; }
    virtual uint32_t ReopenAt(int64_t /*offset*/) { return PartStatus::Unsupported; }
    virtual uint32_t Close() { return PartStatus::Unsupported; }
    virtual uint32_t Resume() { return PartStatus::NotSupported; }
    virtual uint32_t Pause() { return PartStatus::NotSupported; }
};
