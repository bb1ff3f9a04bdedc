/*
 * Loops over write until the whole buffer is out, since one call may take only part of it.
 */
#include "tools/common/WriteAll.h"

#include <unistd.h>

#include <cerrno>

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
