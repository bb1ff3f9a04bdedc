#include "Writers.h"

#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

bool PayloadWriter::Put(OutputFile* file, const void* data, size_t n) {
    if (file->Write(data, n)) return true;
    error_ = "cannot write the output: ";
    error_ += file->Error();
    return false;
}

namespace {

class RawWriter final : public PayloadWriter {
public:
    explicit RawWriter(OutputFile* file) : file_(file) {}
    bool Write(const DecodedOutput& o) override { return Put(file_, o.data, o.size); }

private:
    OutputFile* file_;
};

class Md5Writer final : public PayloadWriter {
public:
    explicit Md5Writer(OutputFile* file) : file_(file) {}
    bool Write(const DecodedOutput& o) override {
        uint8_t sum[16];
        av_md5_sum(sum, o.data, o.size);
        char line[96];
        int n = std::snprintf(line, sizeof(line), "%lld %lld ", static_cast<long long>(o.time),
                              static_cast<long long>(o.duration));
        for (int i = 0; i < 16; ++i) n += std::snprintf(line + n, 3, "%02x", sum[i]);
        line[n++] = '\n';
        return Put(file_, line, static_cast<size_t>(n));
    }

private:
    OutputFile* file_;
};

// YUV4MPEG2: a header line, then per frame "FRAME\n" and the planes Y, U, V
// (the NV12 chroma pairs split apart; ceil(w / 2) x ceil(h / 2) each).
class Y4mWriter final : public PayloadWriter {
public:
    Y4mWriter(const StreamFormat& f, std::string chroma, OutputFile* file)
        : f_(f), chroma_(std::move(chroma)), file_(file) {}

    bool Begin() override {
        // Without a known rate players still need one; 25 is FFmpeg's guess too.
        uint32_t rn = f_.rateNumerator ? f_.rateNumerator : 25;
        uint32_t rd = f_.rateNumerator ? f_.rateDenominator : 1;
        char header[160];
        int n = std::snprintf(header, sizeof(header), "YUV4MPEG2 W%d H%d F%u:%u I%c A%u:%u C%s\n",
                              f_.width, f_.height, rn, rd, f_.progressive ? 'p' : '?',
                              f_.aspectNumerator, f_.aspectDenominator, chroma_.c_str());
        return Put(file_, header, static_cast<size_t>(n));
    }

    bool Write(const DecodedOutput& o) override {
        const size_t luma = static_cast<size_t>(f_.width) * f_.height;
        const size_t cw = static_cast<size_t>(f_.width + 1) / 2;
        const size_t ch = static_cast<size_t>(f_.height + 1) / 2;
        if (o.size != luma + 2 * cw * ch) {
            error_ = "a frame of ";
            error_ += std::to_string(o.size);
            error_ += " bytes is no NV12 of the stream's size";
            return false;
        }
        planes_.resize(2 * cw * ch);
        uint8_t* u = planes_.data();
        uint8_t* v = u + cw * ch;
        const uint8_t* uv = o.data + luma;
        for (size_t i = 0; i < cw * ch; ++i) {
            u[i] = uv[2 * i];
            v[i] = uv[2 * i + 1];
        }
        return Put(file_, "FRAME\n", 6) && Put(file_, o.data, luma) &&
               Put(file_, planes_.data(), planes_.size());
    }

private:
    StreamFormat f_;
    std::string chroma_;
    OutputFile* file_;
    std::vector<uint8_t> planes_;  ///< U then V of the frame being written
};

// A WAVE header being built: little-endian fields and four-letter tags.
class RiffHeader {
public:
    void Tag(const char* tag) {
        std::memcpy(bytes_ + size_, tag, 4);
        size_ += 4;
    }
    void Le(uint32_t value, int width) {
        for (int i = 0; i < width; ++i) bytes_[size_++] = static_cast<uint8_t>(value >> (8 * i));
    }
    size_t Size() const { return size_; }
    const uint8_t* Bytes() const { return bytes_; }

private:
    uint8_t bytes_[64] = {};  ///< room for the longest header, 58 bytes
    size_t size_ = 0;
};

// RIFF WAVE: "fmt " (PCM, or IEEE float with a "fact" chunk), then "data".
// The sizes are unknown until the end: a file gets them then; a pipe keeps
// 0xFFFFFFFF ("to the end of the stream"), which readers take as such. A
// pipe's float audio has no "fact" chunk: its count of sample frames is not
// known when the header goes out, and readers take any count there as the
// length (0xFFFFFFFF frames made 97,391 s of 44.1 kHz).
class WavWriter final : public PayloadWriter {
public:
    WavWriter(const StreamFormat& f, OutputFile* file) : f_(f), file_(file) {}

    bool Begin() override {
        RiffHeader h;
        h.Tag("RIFF");
        h.Le(kUnknown, 4);
        h.Tag("WAVE");
        h.Tag("fmt ");
        h.Le(f_.isFloat ? 18 : 16, 4);
        h.Le(f_.isFloat ? 3 : 1, 2);  // IEEE float or PCM
        h.Le(f_.channels, 2);
        h.Le(f_.sampleRate, 4);
        h.Le(f_.sampleRate * f_.blockAlign, 4);
        h.Le(f_.blockAlign, 2);
        h.Le(f_.bitsPerSample, 2);
        if (f_.isFloat) h.Le(0, 2);  // no extension
        if (f_.isFloat && file_->CanWriteAt()) {
            h.Tag("fact");
            h.Le(4, 4);
            factAt_ = h.Size();
            h.Le(0, 4);  // sample frames, written at the end; 0 reads as "not said"
        }
        h.Tag("data");
        dataSizeAt_ = h.Size();
        h.Le(kUnknown, 4);
        headerBytes_ = h.Size();
        return Put(file_, h.Bytes(), h.Size());
    }

    bool Write(const DecodedOutput& o) override {
        dataBytes_ += o.size;
        return Put(file_, o.data, o.size);
    }

    bool Finish() override {
        auto patch = [&](size_t at, uint64_t value) {
            RiffHeader le;
            le.Le(static_cast<uint32_t>(value), 4);
            return file_->WriteAt(at, le.Bytes(), le.Size());
        };
        // Not seekable (a pipe): the sizes stay unknown.
        if (!file_->CanWriteAt()) return true;
        const uint64_t frames = f_.blockAlign ? dataBytes_ / f_.blockAlign : 0;
        if (factAt_ && frames <= kUnknown && !patch(factAt_, frames)) return PatchFailed();
        uint64_t riff = headerBytes_ - 8 + dataBytes_;
        if (riff > kUnknown) return true;  // too long for its sizes: they stay unknown
        if (!patch(4, riff) || !patch(dataSizeAt_, dataBytes_)) return PatchFailed();
        return true;
    }

private:
    bool PatchFailed() {
        error_ = "cannot write the WAVE sizes: ";
        error_ += file_->Error();
        return false;
    }

    static constexpr uint32_t kUnknown = 0xFFFFFFFF;
    StreamFormat f_;
    OutputFile* file_;
    size_t factAt_ = 0;
    size_t dataSizeAt_ = 0;
    size_t headerBytes_ = 0;
    uint64_t dataBytes_ = 0;
};

}  // namespace

std::unique_ptr<PayloadWriter> MakeWriter(const Options& options, const StreamFormat& format,
                                          const std::string& y4mChroma, OutputFile* file) {
    if (options.md5) return std::make_unique<Md5Writer>(file);
    switch (options.format) {
        case OutputFormat::Y4m:
            return std::make_unique<Y4mWriter>(format, y4mChroma, file);
        case OutputFormat::Wav:
            return std::make_unique<WavWriter>(format, file);
        case OutputFormat::Raw:
            break;
    }
    return std::make_unique<RawWriter>(file);
}
