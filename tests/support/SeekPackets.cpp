/*
 * Reads packets through libavformat into plain structs and compares what was served after a seek,
 * by payload and by time, with the parts it should come from. ReadPackets does the demuxing;
 * ReadPacketBytes reaches it through a temporary file, and PacketsAfter reads twice to separate
 * the packets after a head from those inside it. CheckLanding passes video and audio separately to
 * CheckStream, which finds the first served packet in the landing part and walks on from there to
 * the end of the last part. Differences come back as text, so an empty string means a match.
 */
#include "tests/support/SeekPackets.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tests/support/TempDir.h"

MediaPackets ReadPackets(const std::string& path) {
    MediaPackets out;
    AVFormatContext* format = nullptr;
    // A failed open frees the context itself, so nothing is closed here; once the open has
    // succeeded, the early return below must close it.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return out;
    if (avformat_find_stream_info(format, nullptr) < 0) {
        avformat_close_input(&format);
        return out;
    }
    // With no such stream the result is a negative error code, which matches no stream_index, so
    // that list just stays empty.
    int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // Container times are in microseconds: 1500000 becomes 1.5. An unknown value leaves the 0 from
    // the struct.
    if (format->start_time != AV_NOPTS_VALUE) out.start = format->start_time / 1000000.0;
    if (format->duration != AV_NOPTS_VALUE) out.duration = format->duration / 1000000.0;
    AVPacket* packet = av_packet_alloc();
    while (packet && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == video || packet->stream_index == audio) {
            int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            MediaPacket p;
            // The payload is copied because av_packet_unref below gives up the packet's data
            // before the next read.
            p.data.assign(reinterpret_cast<const char*>(packet->data),
                          static_cast<size_t>(packet->size));
            // Ticks times the stream's time base give seconds: 40 ticks at 1/1000 are 0.04 s.
            p.seconds = ts * av_q2d(format->streams[packet->stream_index]->time_base);
            p.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            (packet->stream_index == video ? out.video : out.audio).push_back(std::move(p));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    out.opened = true;
    return out;
}

MediaPackets ReadPacketBytes(const std::string& bytes) {
    // The directory goes away on return, by which time ReadPackets has copied the payloads and
    // closed the file.
    TempDir dir;
    return ReadPackets(dir.Write("stream.mkv", bytes));
}

namespace {

// Part time to joined time, as the pump rebases: (time - start) + base.
double Joined(const MediaPackets& part, double base, double seconds) {
    // A time before the part's start is only moved by base, not rebased. With start 0.5 and base
    // 10, 1.5 becomes 11.0 and 0.2 becomes 10.2.
    return seconds >= part.start ? seconds - part.start + base : seconds + base;
}

// landing.part must be a valid index, which CheckLanding ensures. A wrong keyframe or landing time
// is noted and the walk goes on; the first mismatch in the walk ends it, because the packets after
// a missing one would be reported as well.
std::string CheckStream(const char* name, const std::vector<MediaPacket>& after,
                        const std::vector<MediaPackets>& parts, const SeekLanding& landing,
                        bool video) {
    std::ostringstream why;
    if (after.empty()) return std::string(name) + ": nothing after the seek\n";
    const MediaPackets& first = parts[landing.part];
    const std::vector<MediaPacket>& list = video ? first.video : first.audio;
    // Where the first packet after the seek comes from in the landing part.
    size_t from = list.size();
    for (size_t i = 0; i < list.size(); ++i) {
        // Payload and time must both match, since equal payloads can occur more than once in a
        // stream. The 1.5 ms leave room for times rounded to whole milliseconds.
        if (list[i].data == after[0].data &&
            std::fabs(Joined(first, landing.base, list[i].seconds) - after[0].seconds) < 0.0015) {
            from = i;
            break;
        }
    }
    if (from == list.size())
        return std::string(name) + ": first packet is not one of the landing part's\n";
    if (video) {
        // Measured from the part's start, as landing.local is, so base plays no role. For a target
        // of 5.3 a landing at 5.0 passes, 5.31 is too late and 3.7 is too early, the lower limit
        // being 3.75.
        double at = list[from].seconds - first.start;
        if (!list[from].key) why << name << ": first packet is no keyframe\n";
        if (at > landing.local + 0.0005)
            why << name << ": lands at " << at << " after the target " << landing.local << "\n";
        if (at < landing.local - 1.55)
            why << name << ": lands at " << at << ", far before " << landing.local << "\n";
    }
    // Then every packet of the landing part and of the parts after it, in order.
    size_t k = 0;
    double base = landing.base;
    for (size_t p = landing.part; p < parts.size(); ++p) {
        const std::vector<MediaPacket>& src = video ? parts[p].video : parts[p].audio;
        // Only the landing part begins at from; later parts begin at their first packet. k is not
        // reset between parts, as it counts through the served packets.
        for (size_t i = (p == landing.part ? from : 0); i < src.size(); ++i, ++k) {
            if (k >= after.size()) {
                why << name << ": ends early in part " << p << " at packet " << i << "\n";
                return why.str();
            }
            if (after[k].data != src[i].data) {
                why << name << ": packet " << i << " of part " << p << " differs\n";
                return why.str();
            }
            // Exact within the landing part; later parts start where the
            // packets before them ended, which may differ a little from the
            // sum of the container durations.
            double expected = Joined(parts[p], base, src[i].seconds);
            double tolerance = p == landing.part ? 0.0015 : 0.1;
            if (std::fabs(after[k].seconds - expected) > tolerance) {
                why << name << ": packet " << i << " of part " << p << " at " << after[k].seconds
                    << " s, expected " << expected << " s\n";
                return why.str();
            }
        }
        // Moves to the next part's joined start: base 10 and a duration of 4 s give 14.
        base += parts[p].duration;
    }
    // k now equals the number of packets the parts call for, so a larger after has extra packets
    // at its end.
    if (k != after.size())
        why << name << ": " << after.size() - k << " packets more than the parts hold\n";
    return why.str();
}

}  // namespace

std::string CheckLanding(const MediaPackets& after, const std::vector<MediaPackets>& parts,
                         const SeekLanding& landing) {
    // Both checks come first because CheckStream indexes parts without checking. A stream missing
    // from after is itself a difference, so audio and video must both be there.
    if (!after.opened) return "the stream cannot be read back\n";
    if (landing.part >= parts.size()) return "no such part\n";
    return CheckStream("video", after.video, parts, landing, true) +
           CheckStream("audio", after.audio, parts, landing, false);
}

MediaPackets PacketsAfter(const std::string& head, const std::string& rest) {
    MediaPackets inHead = ReadPacketBytes(head);
    // rest is not read alone, since it need not begin with a container header. If head holds 10
    // video packets and the whole 25, the last 15 are returned.
    MediaPackets all = ReadPacketBytes(head + rest);
    // Keeps the erase ranges below inside the lists. If the combined read failed, its lists are
    // empty and opened is false, so the result is unopened either way.
    if (!inHead.opened || inHead.video.size() > all.video.size() ||
        inHead.audio.size() > all.audio.size())
        return MediaPackets{};
    all.video.erase(all.video.begin(),
                    all.video.begin() + static_cast<ptrdiff_t>(inHead.video.size()));
    all.audio.erase(all.audio.begin(),
                    all.audio.begin() + static_cast<ptrdiff_t>(inHead.audio.size()));
    return all;
}
