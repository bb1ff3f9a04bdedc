/*
 * Reads one part from an already opened file handle and turns the handle's results into PartStatus
 * values. Reads go on from the file's own position, which Seek sets. A failed read looks like the
 * end of the data, so a caller that gets 0 bytes has to ask LastFailure to tell the two apart.
 */
#include "Zelvora/source/LocalFileDataSource.h"

#include <utility>

namespace {
constexpr char kName[] = "file";
}

LocalFileDataSource::LocalFileDataSource(FileHandle file) : file_(std::move(file)) {}

LocalFileDataSource::~LocalFileDataSource() = default;  // closes the handle

PartStatus LocalFileDataSource::Open() {
    // The hook opened the file; nothing is opened here.
    return file_.IsValid() ? PartStatus::Success : PartStatus::CannotOpen;
}

PartStatus LocalFileDataSource::Read(void* buffer, uint32_t count, uint32_t* bytesRead) {
    if (!buffer || count == 0) return PartStatus::InvalidArgument;
    uint32_t got = 0;
    // A failed read drops any partial count. The failure recorded here stays through later
    // successful reads and seeks.
    if (!file_.Read(buffer, count, &got)) {
        got = 0;
        failure_ = {.kind = PartFailure::FileRead, .systemError = file_.LastError()};
    }
    if (bytesRead) *bytesRead = got;
    return PartStatus::Success;
}

PartStatus LocalFileDataSource::Seek(int64_t position) {
    return file_.Seek(position, FileHandle::Origin::Begin) ? PartStatus::Success
                                                           : PartStatus::Failure;
}

PartStatus LocalFileDataSource::GetSize(int64_t* size) {
    if (!size) return PartStatus::InvalidArgument;
    if (!file_.Size(size)) *size = 0;
    return PartStatus::Success;
}

const char* LocalFileDataSource::GetName() {
    return kName;
}
