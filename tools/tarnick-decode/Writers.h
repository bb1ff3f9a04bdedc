// The forms tarnick-decode writes a decoded stream in: the raw payloads, one
// checksum line per output, YUV4MPEG2 video, WAVE audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Options.h"
#include "OutputFile.h"
#include "StreamFormat.h"

// One output of the transform: its payload and times (100 ns units).
struct DecodedOutput {
    const uint8_t* data = nullptr;
    size_t size = 0;
    int64_t time = 0;
    int64_t duration = 0;
};

class PayloadWriter {
public:
    virtual ~PayloadWriter() = default;
    // Each returns false with the reason in Error().
    virtual bool Begin() { return true; }
    virtual bool Write(const DecodedOutput& output) = 0;
    virtual bool Finish() { return true; }
    const std::string& Error() const { return error_; }

protected:
    // Writes n bytes to file; false with error_ set.
    bool Put(OutputFile* file, const void* data, size_t n);

    std::string error_;
};

// y4mChroma: the YUV4MPEG2 chroma siting tag for the stream ("420jpeg",
// "420mpeg2", "420paldv").
std::unique_ptr<PayloadWriter> MakeWriter(const Options& options, const StreamFormat& format,
                                          const std::string& y4mChroma, OutputFile* file);
