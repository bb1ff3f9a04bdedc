// The playlist's cache directory: created on disk when a playlist names one,
// then kept by the part source table until it is uninitialised. Nothing is
// written into it; creating it is its only effect.
#pragma once

#include <memory>
#include <string>

class CacheDirectory {
public:
    // Keeps its own copy of path (null or empty: no path).
    explicit CacheDirectory(const char16_t* path);
    virtual ~CacheDirectory();
    CacheDirectory(const CacheDirectory&) = delete;
    CacheDirectory& operator=(const CacheDirectory&) = delete;

    // The directory path, or null when the object has none.
    const char16_t* Path() const { return path_.empty() ? nullptr : path_.c_str(); }

private:
    std::u16string path_;
};

// Takes the playlist's cache directory value (UTF-8): null, empty or "NULL"
// in any letter case gives no object. Otherwise the value is converted to a
// path of at most 259 UTF-16 units, one directory level is created (an
// existing directory or a failure to create it is ignored) and the object is
// returned. A value that does not fit a path gives no directory and no object.
std::unique_ptr<CacheDirectory> CreateCacheDirectory(const char* value);
