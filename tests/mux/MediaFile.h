// Real media through libavformat for the muxer tests: an opened file with its
// streams and packets, a Matroska stream read back, and mkvinfo's view.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

// Opens path and reads its stream information; null on failure.
inline FormatPtr OpenMedia(const std::string& path) {
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) < 0) {
        return nullptr;
    }
    FormatPtr owned(f);
    if (avformat_find_stream_info(f, nullptr) < 0) {
        return nullptr;
    }
    return owned;
}

struct MediaPacket {
    int stream = 0;
    int64_t pts = 0;  ///< AV_NOPTS_VALUE when absent
    int64_t dts = 0;
    AVRational timeBase{0, 1};
    bool key = false;
    std::string data;
};

// Up to limit packets (all when limit < 0), in file order.
inline std::vector<MediaPacket> ReadPackets(AVFormatContext* f, int limit) {
    std::vector<MediaPacket> out;
    AVPacket* p = av_packet_alloc();
    while ((limit < 0 || static_cast<int>(out.size()) < limit) && av_read_frame(f, p) >= 0) {
        MediaPacket m;
        m.stream = p->stream_index;
        m.pts = p->pts;
        m.dts = p->dts;
        m.timeBase = f->streams[p->stream_index]->time_base;
        m.key = (p->flags & AV_PKT_FLAG_KEY) != 0;
        m.data.assign(reinterpret_cast<const char*>(p->data), p->size);
        out.push_back(std::move(m));
        av_packet_unref(p);
    }
    av_packet_free(&p);
    return out;
}

// Output and exit status of a command run through the shell.
struct CommandResult {
    int status = -1;
    std::string output;
};

inline CommandResult RunCommand(const std::string& command) {
    CommandResult r;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return r;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        r.output.append(buffer, n);
    }
    r.status = pclose(pipe);
    return r;
}
