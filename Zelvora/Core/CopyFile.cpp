#include "Zelvora/Core/CopyFile.h"

#include <cerrno>

#include "Zelvora/Core/LossReasons.h"
#include "platform/text/Utf.h"

namespace {

// A part location that names a file rather than a URL.
bool NamesAFile(const std::string& location) {
    return !location.empty() && location.find("://") == std::string::npos;
}

}  // namespace

bool CopyFile::MayUse(const std::string& copyPath, const std::u16string& playlistPath,
                      const std::vector<PlaylistPart>& parts, StreamFailure* refusal) {
    if (copyPath.empty()) return true;
    FailureCause cause;
    bool conflict = !playlistPath.empty() && SameFile(copyPath, NativePath(playlistPath));
    if (conflict) cause = CopyIsPlaylistCause();
    for (size_t i = 0; i < parts.size() && !conflict; ++i) {
        conflict = NamesAFile(parts[i].location) && SameFile(copyPath, parts[i].location);
        if (conflict) cause = CopyIsPartCause(static_cast<uint32_t>(i));
    }
    if (!conflict) return true;
    *refusal = StreamFailure{};
    refusal->kind = cause.kind;
    refusal->reason = cause.reason;
    refusal->partCount = static_cast<uint32_t>(parts.size());
    refusal->playlistLine = kPathLine;
    return false;
}

void CopyFile::Open(const std::string& path) {
    Close();
    failure_ = StreamFailure{};
    path_ = path;
    written_ = 0;
    // A name without a folder is no copy path (the reader takes absolute
    // paths only): nothing is made in whatever the current folder is.
    if (path.find_first_of("\\/") == std::string::npos) return;
    char16_t wide[kMaxPath] = {};
    if (path.size() >= kMaxPath || Utf8ToUtf16(path, wide, kMaxPath) < 0) {
        Fail(CopyNotCreatedCause(ENAMETOOLONG));
        return;
    }
    file_ = FileHandle::Open(std::u16string_view(wide), FileHandle::Mode::CreateAlways);
    if (!file_.IsValid()) Fail(CopyNotCreatedCause(file_.LastError()));
}

bool CopyFile::Write(const void* data, uint32_t count) {
    if (!file_.IsValid() || count == 0) return false;
    uint32_t done = 0;
    const bool written = file_.Write(data, count, &done);
    written_ += done;
    if (written) return false;
    Fail(CopyNotWrittenCause(file_.LastError(), written_));
    return true;
}

void CopyFile::Rewind() {
    if (!file_.IsValid()) return;
    if (file_.Seek(0, FileHandle::Origin::Begin)) {
        written_ = 0;
    } else {
        Fail(CopyNotWrittenCause(file_.LastError(), written_));
    }
}

void CopyFile::Close() {
    if (!file_.IsValid()) return;
    // A device or pipe cannot be synced (EINVAL, EROFS): nothing is missing.
    if (!file_.Flush() && file_.LastError() != EINVAL && file_.LastError() != EROFS)
        Fail(CopyNotWrittenCause(file_.LastError(), written_));
    file_.Close();
}

void CopyFile::Fail(const FailureCause& cause) {
    // The copy is incomplete from here on: nothing more is written to it.
    if (file_.IsValid()) file_.Close();
    if (failure_.Failed()) return;  // the first failure is the one told
    failure_.kind = cause.kind;
    failure_.source = cause.source;
    failure_.reason = cause.reason;
    failure_.location = path_;
    failure_.bytesReached = written_;
}

std::string CopyFile::Line(const StreamFailure& failure) {
    if (!failure.Failed()) return "";
    return "the copy file " + failure.location + " " + failure.reason;
}
