// Storage folders reached through an access token: a granted folder, its
// subfolders by name, and read-only handles of the files in them. A name is
// one path component: "", ".", "..", and names holding '/', '\' or NUL are
// refused, and symbolic links are not followed below the granted folder, so
// a walk never leaves it.
#pragma once

#include <string_view>

#include "platform/file/File.h"

class StorageFolder {
public:
    StorageFolder() = default;
    ~StorageFolder();
    StorageFolder(StorageFolder&& o) noexcept;
    StorageFolder& operator=(StorageFolder&& o) noexcept;
    StorageFolder(const StorageFolder&) = delete;
    StorageFolder& operator=(const StorageFolder&) = delete;

    // The folder granted under token (see FutureAccessList.h); invalid when
    // the token is unknown or its folder cannot be opened.
    static StorageFolder FromAccessToken(std::string_view token);
    // A directory by native path; invalid when it is none.
    static StorageFolder Open(std::string_view nativePath);

    bool IsValid() const { return fd_ >= 0; }
    // The subfolder called name; invalid when missing or the name is refused.
    StorageFolder GetFolder(std::u16string_view name) const;
    // A read-only handle (shared for reading) of the regular file called
    // name; invalid when missing or the name is refused.
    FileHandle OpenFileForRead(std::u16string_view name) const;

    // Whether name is acceptable as one component.
    static bool IsPlainName(std::u16string_view name);

private:
    explicit StorageFolder(int fd) : fd_(fd) {}
    int fd_ = -1;  ///< O_PATH descriptor of the directory
};
