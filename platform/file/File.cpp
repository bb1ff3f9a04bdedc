/*
 * Opens, reads, writes, creates, deletes and compares files through POSIX calls. Wide paths become
 * UTF-8 with forward slashes before they reach the system. A FileHandle owns one descriptor, with
 * -1 standing for none; Open either fills it or leaves the reason in error_, and the I/O methods
 * return false at once on an empty handle. The path helpers at the end need no handle and ask the
 * file system directly.
 */
#include "platform/file/File.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/text/Utf.h"

std::string NativePath(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

std::string NativePath(std::u16string_view path) { return NativePath(ToUtf8(path)); }

FileHandle::~FileHandle() { Close(); }

// The source is left with -1, so only one of the two objects ever closes the descriptor.
FileHandle::FileHandle(FileHandle&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), error_(o.error_) {}

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
    // Without this test a self-assignment would close the descriptor and then keep -1.
    if (this != &o) {
        Close();
        fd_ = std::exchange(o.fd_, -1);
        error_ = o.error_;
    }
    return *this;
}

FileHandle FileHandle::Open(std::u16string_view path, Mode mode) {
    return Open(NativePath(path), mode);
}

FileHandle FileHandle::Open(std::string_view path, Mode mode) {
    // Close-on-exec keeps the descriptor from leaking into programs this process starts.
    int flags = O_CLOEXEC;
    bool existing = false;
    switch (mode) {
        case Mode::ReadExisting: flags |= O_RDONLY; existing = true; break;
        case Mode::ReadWriteExisting: flags |= O_RDWR; existing = true; break;
        case Mode::CreateAlways: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        case Mode::OpenAlways: flags |= O_RDWR | O_CREAT; break;
    }
    // Non-blocking, so that a FIFO cannot hold the open; the type check below
    // refuses it, and regular files read the same either way.
    if (existing) flags |= O_NONBLOCK;
    std::string native = NativePath(path);
    int fd;
    do {
        fd = ::open(native.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    FileHandle h(fd);
    if (fd < 0) h.error_ = errno;
    if (fd >= 0) {
        struct stat st {};
        int error = 0;
        if (::fstat(fd, &st) != 0) {
            error = errno;
        } else if (S_ISDIR(st.st_mode)) {
            // A directory opens read-only on POSIX; callers want files only.
            error = EISDIR;
        } else if (existing && !S_ISREG(st.st_mode)) {
            // The two creating modes skip this test, so they can still open a device such as
            // /dev/null.
            error = kNotARegularFile;
        }
        // Non-blocking mode was needed for the open alone; clearing it gives the caller an
        // ordinary blocking descriptor.
        if (error == 0 && existing) {
            int status = ::fcntl(fd, F_GETFL);
            if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) error = errno;
        }
        // A refused file yields an invalid handle that still tells why: ReadExisting on a
        // directory returns fd_ -1 with EISDIR.
        if (error != 0) {
            h.Close();
            h.error_ = error;
        }
    }
    return h;
}

FileHandle FileHandle::FromDescriptor(int fd) { return FileHandle(fd); }

bool FileHandle::Read(void* buffer, uint32_t count, uint32_t* bytesRead) {
    if (bytesRead) *bytesRead = 0;
    // A null buffer is accepted only together with a count of 0.
    if (fd_ < 0 || (!buffer && count)) return false;
    ssize_t n;
    do {
        n = ::read(fd_, buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error_ = errno;
        return false;
    }
    // The count may be smaller than asked for even before the end of the file, so a caller that
    // needs all bytes must loop until it gets them or sees 0.
    if (bytesRead) *bytesRead = static_cast<uint32_t>(n);
    return true;
}

bool FileHandle::Write(const void* buffer, uint32_t count, uint32_t* bytesWritten) {
    if (bytesWritten) *bytesWritten = 0;
    if (fd_ < 0 || (!buffer && count)) return false;
    const char* p = static_cast<const char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        // A short write continues where it stopped: with count 10 and a first result of 4, the
        // next call starts at p + 4 and asks for 6.
        ssize_t n = ::write(fd_, p + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            // Bytes written before the failure are reported, since they are already in the file.
            if (bytesWritten) *bytesWritten = done;
            return false;
        }
        done += static_cast<uint32_t>(n);
    }
    if (bytesWritten) *bytesWritten = done;
    return true;
}

bool FileHandle::Seek(int64_t offset, Origin origin, int64_t* newPosition) {
    if (fd_ < 0) return false;
    int whence = origin == Origin::Begin ? SEEK_SET : origin == Origin::Current ? SEEK_CUR : SEEK_END;
    // A target before the start of the file fails, while one past the end is allowed. On failure
    // *newPosition is left untouched.
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (r < 0) {
        error_ = errno;
        return false;
    }
    if (newPosition) *newPosition = static_cast<int64_t>(r);
    return true;
}

bool FileHandle::Size(int64_t* size) const {
    if (fd_ < 0 || !size) return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    *size = static_cast<int64_t>(st.st_size);
    return true;
}

bool FileHandle::Flush() {
    if (fd_ < 0) return false;
    // Writes already go straight to the system with no buffer here; this waits until the system
    // has pushed them to the device.
    if (::fsync(fd_) == 0) return true;
    error_ = errno;
    return false;
}

void FileHandle::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Resetting to -1 makes a second Close, or the destructor after it, do nothing.
        fd_ = -1;
    }
}

bool CreateDirectoryW(const char16_t* path, bool* alreadyExists) {
    if (alreadyExists) *alreadyExists = false;
    if (!path || !*path) return false;
    std::string native = NativePath(std::u16string_view(path, WideLength(path)));
    if (::mkdir(native.c_str(), 0755) == 0) return true;
    // A missing parent folder also fails, but with *alreadyExists false. EEXIST is reported for
    // anything of that name, a regular file included.
    if (alreadyExists) *alreadyExists = (errno == EEXIST);
    return false;
}

bool DeleteFileW(const char16_t* path) {
    if (!path || !*path) return false;
    std::string native = NativePath(std::u16string_view(path, WideLength(path)));
    return ::unlink(native.c_str()) == 0;
}

bool FileExists(std::string_view nativePath) {
    struct stat st {};
    // Follows links, so a link to a missing target counts as absent, and a directory counts as
    // existing. The path is used as given, without turning backslashes.
    return ::stat(std::string(nativePath).c_str(), &st) == 0;
}

namespace {

// path made absolute, its folder resolved where it exists.
std::string ResolvedFilePath(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute.front() != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return path;
        absolute = std::string(cwd) + "/" + absolute;
    }
    // Only the folder is resolved, because the file itself may not exist. "/var/./log/a.txt"
    // splits into "/var/./log" and "a.txt" and comes back as "/var/log/a.txt".
    const size_t slash = absolute.rfind('/');
    std::string folder = absolute.substr(0, slash);
    const std::string name = absolute.substr(slash + 1);
    char resolved[PATH_MAX];
    if (::realpath(folder.empty() ? "/" : folder.c_str(), resolved)) folder = resolved;
    // The root is the one folder that ends in a slash; emptying it gives "/a.txt" instead of
    // "//a.txt".
    if (folder == "/") folder.clear();
    return folder + "/" + name;
}

}  // namespace

bool SameFile(std::string_view a, std::string_view b) {
    const std::string first = NativePath(a);
    const std::string second = NativePath(b);
    struct stat one {};
    struct stat two {};
    // Device and inode identify the file itself, so hard links and symbolic links to one file
    // compare equal.
    if (::stat(first.c_str(), &one) == 0 && ::stat(second.c_str(), &two) == 0)
        return one.st_dev == two.st_dev && one.st_ino == two.st_ino;
    return ResolvedFilePath(first) == ResolvedFilePath(second);
}

// Tests each prefix in turn: base "/d" with relative "a//b" checks "/d/a" and then "/d/a/b",
// skipping the empty component. The base itself is not tested.
bool PassesSymbolicLink(std::string_view base, std::string_view relative) {
    std::string path = NativePath(base);
    const std::string rest = NativePath(relative);
    size_t start = 0;
    while (start < rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos) end = rest.size();
        if (end > start) {
            path += '/';
            path.append(rest, start, end - start);
            struct stat st {};
            // lstat looks at the link itself, where stat would follow it and never report one.
            if (::lstat(path.c_str(), &st) != 0) return false;
            if (S_ISLNK(st.st_mode)) return true;
        }
        start = end + 1;
    }
    return false;
}
