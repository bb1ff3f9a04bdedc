// The local part source: reads one part file through a handle opened by the
// local table's opening hook. Its position is the file's position.
#pragma once

#include "Zelvora/source/PartDataSource.h"
#include "platform/file/File.h"

class LocalFileDataSource : public PartDataSource {
public:
    // Takes over the handle (an invalid one makes Open report 2).
    explicit LocalFileDataSource(FileHandle file);
    ~LocalFileDataSource() override;

    uint32_t Open() override;
    // Read errors read as the end of the file: status 0, 0 bytes.
    uint32_t Read(void* buffer, uint32_t count, uint32_t* bytesRead) override;
    uint32_t Seek(int64_t position) override;
    // A failed size query gives size 0 with status 0.
    uint32_t GetSize(int64_t* size) override;
    int32_t GetKind() override { return PartKind::LocalFile; }
    const char* GetName() override;

private:
    FileHandle file_;
};
