/*
 * Sends bytes to standard output or a created file through one descriptor. Open works out whether
 * the output can be rewritten in place and keeps the answer in start_, which WriteAt depends on.
 * Write goes on from the current offset; WriteAt borrows that same offset and puts it back.
 * Failures after Open leave their reason in error_.
 */
#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

OutputFile::~OutputFile() {
    Close();
}

bool OutputFile::Open(const std::string& path, std::string* error) {
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        owned_ = false;
    } else {
        fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            *error = "cannot write ";
            *error += path;
            *error += ": ";
            *error += std::strerror(errno);
            return false;
        }
        owned_ = true;
    }
    // A regular file written from where its offset stands (standard output
    // may be redirected into the middle of one) can be written again there;
    // one opened for appending cannot: every write goes to its end.
    struct stat st {};
    int flags = fcntl(fd_, F_GETFL);
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && flags >= 0 && !(flags & O_APPEND))
        start_ = lseek(fd_, 0, SEEK_CUR);
    return true;
}

bool OutputFile::Write(const void* data, size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        // write may take fewer bytes than asked: if 4 of 10 are taken, p moves on by 4 and the
        // next round asks for 6.
        ssize_t done = write(fd_, p, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            error_ = std::strerror(errno);
            return false;
        }
        p += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

bool OutputFile::CanWriteAt() const {
    return start_ >= 0;
}

bool OutputFile::WriteAt(uint64_t offset, const void* data, size_t n) {
    if (!CanWriteAt()) return false;
    off_t end = lseek(fd_, 0, SEEK_CUR);
    // Offsets count from start_, so with output starting at byte 100, offset 4 lands on byte 104.
    if (end < 0 || lseek(fd_, start_ + static_cast<off_t>(offset), SEEK_SET) < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    bool ok = Write(data, n);
    // Done even after a failed Write, so that later writes append again instead of overwriting.
    if (lseek(fd_, end, SEEK_SET) < 0) {
        error_ = std::strerror(errno);
        return false;
    }
    return ok;
}

bool OutputFile::Close() {
    if (!owned_ || fd_ < 0) return true;
    int fd = fd_;
    // Cleared before close, so the destructor's call finds nothing left to close, even when close
    // fails.
    fd_ = -1;
    owned_ = false;
    if (close(fd) != 0) {
        error_ = std::strerror(errno);
        return false;
    }
    return true;
}
