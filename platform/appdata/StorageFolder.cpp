/*
 * Holds a directory descriptor and opens subfolders and files relative to it instead of joining
 * paths. A walk starts from a token or a native path, and each step down takes one checked name.
 * Failures come back as invalid objects, and an invalid folder yields invalid results in turn, so
 * a chain of calls can be checked once at its end.
 */
#include "platform/appdata/StorageFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/appdata/FutureAccessList.h"
#include "platform/text/Utf.h"

namespace {

int OpenAt(int dir, const char* name, int flags) {
    int fd;
    do {
        fd = ::openat(dir, name, flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

StorageFolder::~StorageFolder() {
    if (fd_ >= 0) ::close(fd_);
}

// Leaving -1 behind keeps the moved-from object's destructor from closing the descriptor a second
// time.
StorageFolder::StorageFolder(StorageFolder&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

StorageFolder& StorageFolder::operator=(StorageFolder&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

bool StorageFolder::IsPlainName(std::u16string_view name) {
    if (name.empty() || name == u"." || name == u"..") return false;
    // The explicit length 3 is needed to include the NUL in the set; without it the view would end
    // after the backslash.
    return name.find_first_of(std::u16string_view(u"/\\\0", 3)) == std::u16string_view::npos;
}

StorageFolder StorageFolder::FromAccessToken(std::string_view token) {
    std::string folder;
    if (!LookUpAccessToken(token, &folder)) return StorageFolder();
    return Open(folder);
}

StorageFolder StorageFolder::Open(std::string_view nativePath) {
    std::string path(nativePath);
    if (path.empty()) return StorageFolder();
    return StorageFolder(OpenAt(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY));
}

StorageFolder StorageFolder::GetFolder(std::u16string_view name) const {
    if (fd_ < 0 || !IsPlainName(name)) return StorageFolder();
    std::string native = ToUtf8(name);
    // With O_PATH, O_NOFOLLOW alone would return a descriptor of the symbolic link itself;
    // O_DIRECTORY makes the open fail on it.
    return StorageFolder(OpenAt(fd_, native.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW));
}

FileHandle StorageFolder::OpenFileForRead(std::u16string_view name) const {
    if (fd_ < 0 || !IsPlainName(name)) return FileHandle();
    std::string native = ToUtf8(name);
    // O_NONBLOCK keeps a FIFO from blocking the open; only regular files pass.
    int fd = OpenAt(fd_, native.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return FileHandle();
    struct stat st {};
    // Checking the open descriptor rather than the name ensures that the file tested is the one
    // handed out.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return FileHandle();
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return FileHandle::FromDescriptor(fd);
}
