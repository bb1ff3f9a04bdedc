// A fresh directory under the system temp folder, removed with its contents
// when the object goes away.
#pragma once

#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Path of name inside the directory.
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Writes text to name inside the directory and returns its path.
    std::string Write(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};

// Path of a media fixture made by tests/support/media/*.sh.
std::string MediaPath(const std::string& name);
// Whole file as bytes ("" when missing).
std::string ReadFileBytes(const std::string& path);
