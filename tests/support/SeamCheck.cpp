#include "tests/support/SeamCheck.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

struct Packet {
    int stream = 0;       ///< 0 video, 1 audio
    double time = 0;      ///< presentation, seconds
    double duration = 0;  ///< seconds
    bool hidden = false;  ///< the container hides it (edit list, discard mark)
    bool cut = false;     ///< FFmpeg marks it damaged: cut short by the end of the data
    std::string payload;  ///< in the compared form
};

struct Read {
    bool opened = false;
    std::vector<Packet> packets;
    double frame[2] = {0, 0};  ///< typical duration per stream, seconds
};

// Bytes of the NAL unit lengths; 0 for start codes.
int LengthSize(const AVCodecParameters* par) {
    if (par->extradata && par->extradata_size >= 5 && par->extradata[0] == 1)
        return (par->extradata[4] & 3) + 1;
    return 0;
}

// The NAL units of an access unit except SPS, PPS and delimiters, each with
// a 4-byte length.
std::string VideoForm(const uint8_t* data, size_t size, int lengthSize) {
    std::vector<std::pair<const uint8_t*, size_t>> units;
    if (lengthSize == 0) {
        size_t i = 0, begin = std::string::npos;
        auto flush = [&](size_t end) {
            if (begin == std::string::npos) return;
            while (end > begin && data[end - 1] == 0) --end;
            if (end > begin) units.emplace_back(data + begin, end - begin);
        };
        while (i + 3 <= size) {
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
                flush(i);
                begin = i + 3;
                i += 3;
            } else {
                ++i;
            }
        }
        flush(size);
    } else {
        size_t at = 0;
        while (at + lengthSize <= size) {
            size_t n = 0;
            for (int k = 0; k < lengthSize; ++k) n = (n << 8) | data[at + k];
            at += lengthSize;
            if (n > size - at) break;
            units.emplace_back(data + at, n);
            at += n;
        }
    }
    std::string out;
    for (auto [unit, n] : units) {
        int type = n ? unit[0] & 0x1F : 0;
        if (type == 7 || type == 8 || type == 9) continue;
        for (int k = 3; k >= 0; --k) out.push_back(static_cast<char>(n >> (8 * k)));
        out.append(reinterpret_cast<const char*>(unit), n);
    }
    return out;
}

std::string AudioForm(const uint8_t* data, size_t size) {
    if (size >= 7 && data[0] == 0xFF && (data[1] & 0xF6) == 0xF0) {
        size_t header = (data[1] & 1) ? 7 : 9;
        return std::string(reinterpret_cast<const char*>(data + header), size - header);
    }
    return std::string(reinterpret_cast<const char*>(data), size);
}

// allSamples: MP4 with every sample its tables hold (FFmpeg's simple edit
// handling), none dropped and none marked hidden.
Read ReadFile(const std::string& path, bool allSamples = false) {
    Read r;
    AVFormatContext* fmt = nullptr;
    AVDictionary* options = nullptr;
    if (allSamples) av_dict_set(&options, "advanced_editlist", "0", 0);
    const int opened = avformat_open_input(&fmt, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return r;
    avformat_find_stream_info(fmt, nullptr);
    int chosen[2] = {-1, -1};
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters* par = fmt->streams[i]->codecpar;
        if (par->codec_id == AV_CODEC_ID_H264 && chosen[0] < 0) chosen[0] = static_cast<int>(i);
        if (par->codec_id == AV_CODEC_ID_AAC && chosen[1] < 0) chosen[1] = static_cast<int>(i);
    }
    if (chosen[0] < 0 || chosen[1] < 0) {
        avformat_close_input(&fmt);
        return r;
    }
    r.opened = true;
    const int lengthSize = LengthSize(fmt->streams[chosen[0]]->codecpar);
    std::map<int64_t, int> durations[2];  // microseconds -> count
    AVPacket* p = av_packet_alloc();
    double next[2] = {NAN, NAN};
    while (av_read_frame(fmt, p) >= 0) {
        int s = p->stream_index == chosen[0] ? 0 : p->stream_index == chosen[1] ? 1 : -1;
        if (s >= 0) {
            const AVRational tb = fmt->streams[p->stream_index]->time_base;
            Packet k;
            k.stream = s;
            int64_t ts = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
            k.time = ts == AV_NOPTS_VALUE ? next[s] : ts * av_q2d(tb);
            k.duration = p->duration > 0 ? p->duration * av_q2d(tb) : 0;
            k.hidden = (p->flags & AV_PKT_FLAG_DISCARD) != 0;
            k.cut = (p->flags & AV_PKT_FLAG_CORRUPT) != 0;
            k.payload =
                s == 0 ? VideoForm(p->data, p->size, lengthSize) : AudioForm(p->data, p->size);
            if (k.duration > 0) ++durations[s][std::llround(k.duration * 1e6)];
            r.packets.push_back(std::move(k));
            if (!std::isnan(r.packets.back().time))
                next[s] = r.packets.back().time + std::max(r.packets.back().duration, 0.0);
        }
        av_packet_unref(p);
    }
    av_packet_free(&p);
    for (int s = 0; s < 2; ++s) {
        int best = 0;
        for (auto [us, n] : durations[s])
            if (n > best) {
                best = n;
                r.frame[s] = us / 1e6;
            }
    }
    const AVCodecParameters* audio = fmt->streams[chosen[1]]->codecpar;
    if (r.frame[1] == 0 && audio->sample_rate > 0) r.frame[1] = 1024.0 / audio->sample_rate;
    for (Packet& k : r.packets)
        if (k.duration <= 0) k.duration = r.frame[k.stream];
    avformat_close_input(&fmt);
    return r;
}

// A part as a player finds it: every packet it holds at the times its edit
// lists give them, those FFmpeg hides (marks, or drops applying an edit
// list) marked hidden.
Read ReadPart(const std::string& path) {
    Read all = ReadFile(path, true);
    Read shown = ReadFile(path, false);
    if (!all.opened || !shown.opened) return shown;
    size_t next[2] = {0, 0};
    std::vector<const Packet*> seen[2];
    for (const Packet& k : shown.packets) seen[k.stream].push_back(&k);
    for (Packet& k : all.packets) {
        size_t& at = next[k.stream];
        if (at < seen[k.stream].size() && seen[k.stream][at]->payload == k.payload) {
            k.hidden = seen[k.stream][at]->hidden;
            k.duration = seen[k.stream][at]->duration;  // as an edit list ends it
            ++at;
        } else {
            k.hidden = true;
        }
    }
    return all;
}

// How many of part's first packets of stream repeat the last packets of
// before: the longest such run that reaches the end of before.
size_t RepeatedRun(const Read& before, const Read& part, int stream) {
    std::vector<const std::string*> a, b;
    for (const Packet& k : before.packets)
        if (k.stream == stream) a.push_back(&k.payload);
    for (const Packet& k : part.packets)
        if (k.stream == stream) b.push_back(&k.payload);
    if (a.empty() || b.empty()) return 0;
    for (size_t j = a.size(); j-- > 0;) {
        if (*a[j] != *b[0]) continue;
        size_t n = a.size() - j;
        if (n > b.size()) return 0;
        for (size_t i = 0; i < n; ++i)
            if (*a[j + i] != *b[i]) return 0;
        return n;
    }
    return 0;
}

std::string Ms(double seconds) {
    std::ostringstream o;
    o.precision(1);
    o << std::fixed << seconds * 1000.0 << " ms";
    return o.str();
}

}  // namespace

std::string ComparablePayload(const std::string& payload, bool video) {
    const auto* data = reinterpret_cast<const uint8_t*>(payload.data());
    if (!video) return AudioForm(data, payload.size());
    // 4-byte lengths that tile the payload exactly: length-prefixed, even
    // when a length (256 to 511) begins like a start code.
    size_t at = 0;
    while (at + 4 <= payload.size()) {
        const size_t n = (size_t{data[at]} << 24) | (size_t{data[at + 1]} << 16) |
                         (size_t{data[at + 2]} << 8) | data[at + 3];
        if (n == 0 || n > payload.size() - at - 4) break;
        at += 4 + n;
    }
    const bool lengths = at == payload.size() && at > 0;
    bool startCodes = !lengths && payload.size() >= 3 && data[0] == 0 && data[1] == 0 &&
                      (data[2] == 1 || (payload.size() >= 4 && data[2] == 0 && data[3] == 1));
    return VideoForm(data, payload.size(), startCodes ? 0 : 4);
}

SeamFindings CheckJoinedParts(const std::vector<std::string>& partPaths,
                              const std::string& joinedPath, bool holeLimits) {
    SeamFindings f;
    Read joined = ReadFile(joinedPath);
    if (!joined.opened) {
        f.faults.push_back("the joined stream does not open with an H.264 and an AAC track");
        return f;
    }
    std::vector<const Packet*> out[2];
    for (const Packet& k : joined.packets) out[k.stream].push_back(&k);
    size_t next[2] = {0, 0};
    const char* names[2] = {"video", "audio"};
    double lastAudio = -1e30;
    for (const Packet* k : out[1]) {
        if (k->time <= lastAudio) {
            f.faults.push_back("audio runs backwards at " + Ms(k->time));
            break;
        }
        lastAudio = k->time;
    }
    // At a part's start, this many audio frames may give way to the audio before.
    constexpr size_t kAudioGiveWay = 4;
    Read before;
    std::vector<std::pair<double, double>>
        shownBefore[2];  // time, end of the part before's packets
    for (size_t part = 0; part < partPaths.size(); ++part) {
        Read own = ReadPart(partPaths[part]);
        std::string where = "part " + std::to_string(part) + " ";
        if (!own.opened) {
            f.faults.push_back(where + "does not open");
            return f;
        }
        JoinedPart j;
        j.videoFrameMs = own.frame[0] * 1000.0;
        j.audioFrameMs = own.frame[1] * 1000.0;
        const size_t repeated[2] = {part ? RepeatedRun(before, own, 0) : 0,
                                    part ? RepeatedRun(before, own, 1) : 0};
        size_t index[2] = {0, 0};
        bool any = false;
        double first[2] = {INFINITY, INFINITY}, end[2] = {-INFINITY, -INFINITY};
        std::vector<std::pair<double, double>> shown[2];
        for (const Packet& k : own.packets) {
            const int s = k.stream;
            const size_t at = index[s]++;
            if (next[s] < out[s].size() && out[s][next[s]]->payload == k.payload) {
                const Packet& got = *out[s][next[s]++];
                ++j.packets[s];
                double shift = got.time - k.time;
                j.shiftMin = any ? std::min(j.shiftMin, shift) : shift;
                j.shiftMax = any ? std::max(j.shiftMax, shift) : shift;
                any = true;
                first[s] = std::min(first[s], got.time);
                end[s] = std::max(end[s], got.time + k.duration);
                shown[s].emplace_back(got.time, got.time + k.duration);
            } else if (k.cut) {
                ++j.cutLeftOut;
            } else if (k.hidden) {
                ++j.hiddenLeftOut;
            } else if (at < repeated[s]) {
                ++j.repeatsLeftOut;
            } else if (s == 1 && part > 0 && j.packets[1] == 0 && j.audioLeftOut < kAudioGiveWay) {
                ++j.audioLeftOut;
            } else {
                f.faults.push_back(where + names[s] + " packet at " + Ms(k.time) +
                                   " is missing or out of order");
                return f;
            }
        }
        for (int s = 0; s < 2; ++s) {
            j.first[s] = first[s];
            j.end[s] = end[s];
        }
        // One shift for every packet of the part: it moved as a whole, and
        // its A/V offset is kept (block times are whole milliseconds).
        if (any && j.shiftMax - j.shiftMin > 0.002)
            f.faults.push_back(where + "moved by " + Ms(j.shiftMin) + " to " + Ms(j.shiftMax) +
                               ": its A/V offset is not kept");
        if (part == 0) {
            double start = std::min(first[0], first[1]);
            if (std::fabs(start) > 0.001) f.faults.push_back("the stream starts at " + Ms(start));
        } else {
            for (int s = 0; s < 2; ++s) {
                // Against the end of the part before's frames shown before
                // this part's first (frames of two parts cut from one
                // encode may interleave).
                double ended = -INFINITY;
                for (auto [t, e] : shownBefore[s])
                    if (t < first[s] + 0.0005) ended = std::max(ended, e);
                j.holeMs[s] = (first[s] - ended) * 1000.0;
                // Presentation times of a part never reach back into the part before.
                if (s == 0 && j.holeMs[0] < -1.0)
                    f.faults.push_back(where + "video starts " + Ms(-j.holeMs[0] / 1000.0) +
                                       " before the part before ended");
                if (!holeLimits) continue;
                double limit = (s == 0 ? own.frame[0] : own.frame[1]) * 1000.0 + 1.0;
                if (std::fabs(j.holeMs[s]) > limit)
                    f.faults.push_back(where + names[s] + " hole of " + Ms(j.holeMs[s] / 1000.0) +
                                       ", more than a frame");
            }
        }
        f.parts.push_back(j);
        for (int s = 0; s < 2; ++s) shownBefore[s] = std::move(shown[s]);
        before = std::move(own);
    }
    for (int s = 0; s < 2; ++s) {
        if (next[s] != out[s].size())
            f.faults.push_back(std::string(names[s]) + ": " +
                               std::to_string(out[s].size() - next[s]) +
                               " packets more than the parts hold");
    }
    return f;
}
