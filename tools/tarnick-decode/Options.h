// Command line of tarnick-decode.
#pragma once

#include <cstdint>
#include <string>

struct Options {
    std::string input;
    std::string output;      ///< empty: standard output
    std::string library;     ///< empty: ../lib/libtarnick.so beside the executable
    bool audio = false;      ///< decode the best audio stream instead of the best video stream
    bool md5 = false;        ///< one line per output instead of the raw payload
    bool allocator = false;  ///< supply output samples through SetSampleAllocator
    int64_t frames = -1;     ///< stop after this many outputs; -1: all
};

// Parses argv; false with *error set (or empty for --help, with the usage in *error).
bool ParseOptions(int argc, char** argv, Options* options, std::string* error);
const char* Usage();
