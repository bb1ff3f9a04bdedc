// zelvora_finish_file: the muxer's finishing of a file a host wrote of a
// stream opened with finish_room, with its outcome as a C API status.
#pragma GCC visibility push(default)
#include "zelvora/stream.h"
#pragma GCC visibility pop

#include <cerrno>
#include <new>
#include <string>

#include "Zelvora/mux/MatroskaFinish.h"
#include "platform/file/File.h"

namespace {

// Why the file could not be opened for reading and writing.
int OpenStatus(int systemError) {
    switch (systemError) {
        case ENOENT:
        case ENOTDIR:
            return ZELVORA_ERR_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS:
            return ZELVORA_ERR_ACCESS;
        case EISDIR:
        case kNotARegularFile:
            return ZELVORA_ERR_NOT_A_FILE;
        default:
            return ZELVORA_ERR_FAILED;
    }
}

}  // namespace

extern "C" int zelvora_finish_file(const char* path) {
    if (!path || !*path) return ZELVORA_ERR_INVALID;
    FinishResult result;
    try {
        result = FinishMatroskaFile(path);
    } catch (const std::bad_alloc&) {
        return ZELVORA_ERR_NOMEM;
    }
    switch (result.error) {
        case FinishError::None:
        case FinishError::AlreadyFinished:
            return 0;
        case FinishError::CannotOpen:
            errno = result.systemError;
            return OpenStatus(result.systemError);
        case FinishError::NotOurs:
        case FinishError::NoRoom:
            return ZELVORA_ERR_UNSUPPORTED;
        case FinishError::WriteFailed:
            errno = result.systemError;
            return ZELVORA_ERR_FAILED;
    }
    return ZELVORA_ERR_FAILED;
}
