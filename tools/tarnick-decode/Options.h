// Command line of tarnick-decode.
#pragma once

#include <cstdint>
#include <string>

enum class OutputFormat {
    Raw,  ///< the payloads as the transform gives them: NV12 frames, interleaved PCM or float
    Y4m,  ///< video: YUV4MPEG2 with planar 4:2:0 frames
    Wav,  ///< audio: a RIFF WAVE file
};

struct Options {
    std::string input;
    std::string output = "-";  ///< "-": standard output
    std::string library;       ///< empty: ../lib/libtarnick.so beside the executable
    OutputFormat format = OutputFormat::Raw;
    bool audio = false;      ///< decode the best audio stream instead of the best video stream
    bool md5 = false;        ///< one line per output instead of the payload
    bool allocator = false;  ///< supply output samples through SetSampleAllocator
    bool quiet = false;      ///< no line saying what is written
    int64_t frames = -1;     ///< stop after this many outputs; -1: all
};

enum class ParseResult {
    Run,
    Help,     ///< --help: print Usage() to stdout, exit 0
    Version,  ///< --version: print VersionText() to stdout, exit 0
    Error,    ///< the error says why
};

ParseResult ParseOptions(int argc, char** argv, Options* options, std::string* error);
const char* Usage();
std::string VersionText();
