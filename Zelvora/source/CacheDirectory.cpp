/*
 * Turns a playlist's cache value into a directory on disk and an object remembering its path,
 * refusing values that name none or do not convert.
 */
#include "Zelvora/source/CacheDirectory.h"

#include <strings.h>

#include <new>

#include "platform/file/File.h"
#include "platform/text/Utf.h"

namespace {
constexpr size_t kMaxPathUnits = 260;  ///< terminator included
}

CacheDirectory::CacheDirectory(const char16_t* path) {
    if (path) path_.assign(path, WideLength(path));
}

CacheDirectory::~CacheDirectory() = default;

std::unique_ptr<CacheDirectory> CreateCacheDirectory(const char* value) {
    if (!value || !*value || strcasecmp(value, "NULL") == 0) return nullptr;
    char16_t path[kMaxPathUnits];
    if (Utf8ToUtf16(value, path, kMaxPathUnits) < 0) return nullptr;
    CreateDirectoryW(path);  // an existing directory, or none, is fine
    // Null here means no memory for the object, although the directory has already been requested.
    return std::unique_ptr<CacheDirectory>(new (std::nothrow) CacheDirectory(path));
}
