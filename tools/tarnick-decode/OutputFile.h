// Where tarnick-decode writes: standard output or a file, by its descriptor.
// Payloads go out with write(2) as they are, without a copy through stdio.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // path "-": standard output. false with *error set.
    bool Open(const std::string& path, std::string* error);
    // All n bytes, or false with the reason in Error().
    bool Write(const void* data, size_t n);
    bool Write(const std::string& text) { return Write(text.data(), text.size()); }
    // Whether WriteAt can work: the output is a regular file (also when it is
    // standard output redirected to one) not opened for appending; not a pipe
    // or a terminal.
    bool CanWriteAt() const;
    // Overwrites bytes at offset from where this program's output starts,
    // then returns to the end; false where the output cannot seek, such as a
    // pipe (nothing written), or when a seek or write failed (see Error()).
    bool WriteAt(uint64_t offset, const void* data, size_t n);
    // Closes a file (standard output stays open); false when the close failed.
    bool Close();
    const std::string& Error() const { return error_; }

private:
    int fd_ = -1;
    bool owned_ = false;  ///< opened here, closed here
    off_t start_ = -1;    ///< file offset of the first byte written; -1 when WriteAt cannot work
    std::string error_;
};
