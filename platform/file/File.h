// Files: an owning handle over POSIX descriptors, plus directory creation and
// deletion. Paths arrive as UTF-16 (the system's wide paths) or UTF-8; a
// backslash is accepted as a separator and becomes '/'.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

// LastError of an Existing open whose path names a FIFO, device or socket.
constexpr int kNotARegularFile = ENODEV;

// UTF-16 path -> native UTF-8 path with '\' turned into '/'.
std::string NativePath(std::u16string_view path);
std::string NativePath(std::string_view path);

class FileHandle {
public:
    // The two Existing modes open regular files only: the open never waits
    // (a FIFO without a writer would block it) and a directory, FIFO, device
    // or socket is refused (LastError EISDIR for a directory, else
    // kNotARegularFile).
    enum class Mode {
        ReadExisting,       ///< read-only, the file must exist
        ReadWriteExisting,  ///< read/write, the file must exist
        CreateAlways,       ///< read/write, created or truncated
        OpenAlways,         ///< read/write, created when missing, kept otherwise
    };
    enum class Origin { Begin, Current, End };

    FileHandle() = default;
    ~FileHandle();
    FileHandle(FileHandle&& o) noexcept;
    FileHandle& operator=(FileHandle&& o) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    static FileHandle Open(std::u16string_view path, Mode mode);
    static FileHandle Open(std::string_view path, Mode mode);
    // Adopts an open descriptor.
    static FileHandle FromDescriptor(int fd);

    bool IsValid() const { return fd_ >= 0; }
    int Descriptor() const { return fd_; }
    // Last errno of a failed Open or operation (0 when none).
    int LastError() const { return error_; }

    // Reads up to count bytes; *bytesRead is 0 at the end of the file. False on error.
    bool Read(void* buffer, uint32_t count, uint32_t* bytesRead);
    // Writes all count bytes (retrying short writes); false on error.
    bool Write(const void* buffer, uint32_t count, uint32_t* bytesWritten = nullptr);
    // Moves the position; *newPosition (optional) receives it. False on error.
    bool Seek(int64_t offset, Origin origin, int64_t* newPosition = nullptr);
    bool Size(int64_t* size) const;
    bool Flush();
    void Close();

private:
    explicit FileHandle(int fd) : fd_(fd) {}
    int fd_ = -1;
    int error_ = 0;
};

// Creates one directory. False when it could not be created; *alreadyExists
// (optional) tells whether that was because it exists.
bool CreateDirectoryW(const char16_t* path, bool* alreadyExists = nullptr);
bool DeleteFileW(const char16_t* path);
bool FileExists(std::string_view nativePath);
// Whether two paths ('/' or '\\' separated, relative ones from the current
// folder) name the same file: the same device and inode when both exist,
// else the same path once the folder each names is resolved (symbolic
// links, "." and "..").
bool SameFile(std::string_view a, std::string_view b);
// Whether any component of relative ('/' or '\\' separated), taken below
// the directory base, is a symbolic link. Components that do not exist end
// the walk (nothing below them can be a link).
bool PassesSymbolicLink(std::string_view base, std::string_view relative);
