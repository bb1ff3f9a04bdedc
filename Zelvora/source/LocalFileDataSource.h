// The local part source: reads one part file through a handle opened by the
// local table's opening hook. Its position is the file's position.
#pragma once

#include "Zelvora/source/PartDataSource.h"
#include "platform/file/File.h"

class LocalFileDataSource : public PartDataSource {
public:
    // Takes over the handle (an invalid one makes Open report CannotOpen).
    explicit LocalFileDataSource(FileHandle file);
    ~LocalFileDataSource() override;

    PartStatus Open() override;
    // Read errors read as the end of the file: Success, 0 bytes; LastFailure
    // then tells FileRead with the error.
    PartStatus Read(void* buffer, uint32_t count, uint32_t* bytesRead) override;
    PartStatus Seek(int64_t position) override;
    // A failed size query gives size 0 with Success.
    PartStatus GetSize(int64_t* size) override;
    int32_t GetKind() override { return PartKind::LocalFile; }
    const char* GetName() override;
    PartSourceFailure LastFailure() override { return failure_; }

private:
    FileHandle file_;
    PartSourceFailure failure_;  ///< the last failed read
};
