// The playlist's copy file (a network playlist's line 12): every byte the
// reader gets, written to a local file as it is read. The copy never fails
// a read: when it cannot be created or written completely, the stream goes
// on and the copy keeps its own failure record, apart from the stream's
// loss. A copy path that names the playlist or one of its local parts is
// refused before anything is written (it would overwrite what is read).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Zelvora/Core/PlaylistOptions.h"
#include "Zelvora/Core/StreamFailure.h"
#include "platform/file/File.h"

class CopyFile {
public:
    // The playlist line that holds the copy path.
    static constexpr uint32_t kPathLine = 12;
    // Longest copy path taken, bytes including the terminator.
    static constexpr size_t kMaxPath = 260;

    // Whether copyPath may be written: false, with *refusal (the playlist's
    // fault, with its line), when it names the playlist file or the file of
    // a local part (the same device and inode, or the same resolved path).
    static bool MayUse(const std::string& copyPath, const std::u16string& playlistPath,
                       const std::vector<PlaylistPart>& parts, StreamFailure* refusal);

    // Creates (or truncates) the file at path; "" (or a name without a
    // folder) asks for no copy. A file
    // that cannot be created is a failure (Failure()).
    void Open(const std::string& path);
    // Appends what the reader got. True when this write found the copy
    // failing for the first time (the caller tells its host).
    bool Write(const void* data, uint32_t count);
    // The stream is read again from its first byte: so is the copy.
    void Rewind();
    // Flushes and closes; later writes do nothing.
    void Close();

    // What went wrong with the copy: kind None while it is complete so far
    // or none was asked; else the reason, the copy's path as location and
    // the bytes written before it stopped as bytesReached.
    const StreamFailure& Failure() const { return failure_; }
    // A failure as one line naming the file: "the copy file PATH cannot be
    // created: REASON", "the copy file PATH cannot be written past byte N:
    // REASON"; "" for none.
    static std::string Line(const StreamFailure& failure);

private:
    void Fail(const FailureCause& cause);

    FileHandle file_;
    std::string path_;
    uint64_t written_ = 0;  ///< bytes in the file since its open or rewind
    StreamFailure failure_;
};
