// Where tarnick-decode writes: standard output or a file, by its descriptor.
// Payloads go out with write(2) as they are, without a copy through stdio.
#pragma once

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
    // Overwrites bytes at offset from the start, then returns to the end;
    // false (nothing written) where the output cannot seek, such as a pipe.
    bool WriteAt(uint64_t offset, const void* data, size_t n);
    // Closes a file (standard output stays open); false when the close failed.
    bool Close();
    const std::string& Error() const { return error_; }

private:
    int fd_ = -1;
    bool owned_ = false;  ///< opened here, closed here
    std::string error_;
};
