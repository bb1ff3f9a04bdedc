/*
 * Reads joined Matroska bytes and media files back into comparable packets, and checks the layout
 * of the joined bytes by hand. ReadJoined runs libavformat over an in-memory string through
 * ReadMem and SeekMem, while ReadFilePackets does the same job for a file on disk, so a test can
 * match the two lists packet by packet. CheckClusters uses no demuxer: it walks the elements
 * itself with ReadVint, so it sees structure that libavformat would tolerate silently.
 */
#include "tests/join/JoinedStream.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "tests/support/TempDir.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// Borrows the string, which must outlive the AVIOContext that reads it. pos never exceeds
// bytes->size(); ReadMem relies on that for its unsigned subtraction.
struct MemoryReader {
    const std::string* bytes;
    size_t pos = 0;
};

int ReadMem(void* opaque, uint8_t* buf, int size) {
    auto* r = static_cast<MemoryReader*>(opaque);
    size_t n = std::min<size_t>(static_cast<size_t>(size), r->bytes->size() - r->pos);
    // libavformat expects AVERROR_EOF at the end of the data, not a count of 0.
    if (n == 0) return AVERROR_EOF;
    std::memcpy(buf, r->bytes->data() + r->pos, n);
    r->pos += n;
    return static_cast<int>(n);
}

int64_t SeekMem(void* opaque, int64_t offset, int whence) {
    auto* r = static_cast<MemoryReader*>(opaque);
    // A size query is answered without moving the position.
    if (whence == AVSEEK_SIZE) return static_cast<int64_t>(r->bytes->size());
    // An offset equal to the size is accepted; the next ReadMem then reports the end.
    if (whence != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > r->bytes->size())
        return -1;
    r->pos = static_cast<size_t>(offset);
    return offset;
}

std::string Extradata(const AVCodecParameters* par) {
    return par->extradata
               ? std::string(reinterpret_cast<const char*>(par->extradata), par->extradata_size)
               : "";
}

}  // namespace

ReadBack ReadJoined(const std::string& bytes) {
    ReadBack out;
    MemoryReader reader{&bytes};
    auto* buffer = static_cast<uint8_t*>(av_malloc(65536));
    AVIOContext* avio = avio_alloc_context(buffer, 65536, 0, &reader, ReadMem, nullptr, SeekMem);
    AVFormatContext* fmt = avformat_alloc_context();
    fmt->pb = avio;
    // The demuxer is named outright, so the bytes are opened as Matroska without probing for other
    // formats.
    if (avformat_open_input(&fmt, "", av_find_input_format("matroska"), nullptr) == 0) {
        out.opened = true;
        out.duration = fmt->duration == AV_NOPTS_VALUE ? 0.0 : fmt->duration / 1e6;
        // Streams are told apart by position, 0 as video and 1 as audio. With any other stream
        // count the codec fields keep their defaults, though packets are still collected.
        if (fmt->nb_streams == 2) {
            out.videoCodec = avcodec_get_name(fmt->streams[0]->codecpar->codec_id);
            out.audioCodec = avcodec_get_name(fmt->streams[1]->codecpar->codec_id);
            out.videoConfig = Extradata(fmt->streams[0]->codecpar);
            out.audioConfig = Extradata(fmt->streams[1]->codecpar);
        }
        AVPacket* p = av_packet_alloc();
        while (av_read_frame(fmt, p) >= 0) {
            SeenPacket s;
            s.stream = p->stream_index;
            // The timestamp is taken as milliseconds without consulting the stream's time base, so
            // this holds for a time base of 1/1000.
            s.ptsMs = p->pts;
            s.seconds = p->pts / 1000.0;
            s.key = (p->flags & AV_PKT_FLAG_KEY) != 0;
            s.data.assign(reinterpret_cast<const char*>(p->data), p->size);
            out.packets.push_back(std::move(s));
            av_packet_unref(p);
        }
        av_packet_free(&p);
        avformat_close_input(&fmt);
    } else {
        // avformat_open_input has already freed the context on failure and set fmt to null, so
        // this call does nothing then.
        avformat_free_context(fmt);
    }
    // A custom AVIOContext is not released by avformat_close_input. The buffer is freed through
    // avio because libavformat may have replaced the one allocated above.
    av_freep(&avio->buffer);
    avio_context_free(&avio);
    return out;
}

// A file that can't be opened gives default facts, and a missing stream leaves its config at the
// default.
PartFacts ReadPartFacts(const std::string& file) {
    PartFacts f;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, MediaPath(file).c_str(), nullptr, nullptr) < 0) return f;
    avformat_find_stream_info(fmt, nullptr);
    f.duration = fmt->duration / 1e6;
    int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int a = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (v >= 0) f.videoConfig = Extradata(fmt->streams[v]->codecpar);
    if (a >= 0) f.audioConfig = Extradata(fmt->streams[a]->codecpar);
    avformat_close_input(&fmt);
    return f;
}

std::vector<SeenPacket> ReadFilePackets(const std::string& file) {
    std::vector<SeenPacket> out;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, MediaPath(file).c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(fmt, nullptr);
    // The first H.264 and the first AAC stream are kept and renumbered 0 and 1 whatever their
    // order in the file, so they line up with the streams of ReadJoined. An index left at -1
    // matches no packet.
    int chosen[2] = {-1, -1};
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVCodecID id = fmt->streams[i]->codecpar->codec_id;
        if (id == AV_CODEC_ID_H264 && chosen[0] < 0) chosen[0] = static_cast<int>(i);
        if (id == AV_CODEC_ID_AAC && chosen[1] < 0) chosen[1] = static_cast<int>(i);
    }
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(fmt, p) >= 0) {
        if (p->stream_index == chosen[0] || p->stream_index == chosen[1]) {
            const AVStream* st = fmt->streams[p->stream_index];
            SeenPacket s;
            s.stream = p->stream_index == chosen[0] ? 0 : 1;
            // Seconds keep the precision of the stream's time base while ptsMs is rounded: 0.0417
            // s gives 42. A packet without a timestamp gets NaN here.
            s.seconds = p->pts == AV_NOPTS_VALUE ? std::nan("") : p->pts * av_q2d(st->time_base);
            s.ptsMs = p->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : std::llround(s.seconds * 1000.0);
            s.key = (p->flags & AV_PKT_FLAG_KEY) != 0;
            s.hidden = (p->flags & AV_PKT_FLAG_DISCARD) != 0;
            s.data.assign(reinterpret_cast<const char*>(p->data), p->size);
            out.push_back(std::move(s));
        }
        av_packet_unref(p);
    }
    av_packet_free(&p);
    avformat_close_input(&fmt);
    return out;
}

// The file name is fixed, so a second call with the same directory overwrites the first result.
std::string WriteJoined(const std::string& dir, const std::string& bytes) {
    std::string path = dir + "/joined.mkv";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

namespace {

// Reads an EBML ID (with its marker bits) or a size (without); -1 on error.
int64_t ReadVint(const std::string& b, size_t& pos, bool keepMarker, bool* unknown = nullptr) {
    // On error pos stays where it was and *unknown is not written. A valid value uses at most 64
    // bits with the top bit clear, so -1 can't be mistaken for one.
    if (pos >= b.size()) return -1;
    auto first = static_cast<uint8_t>(b[pos]);
    int len = 1;
    while (len <= 8 && !(first & (0x80 >> (len - 1)))) ++len;
    // The count of leading zero bits gives the length: 0x1F starts a 4-byte ID, 0x40 a 2-byte
    // number. A first byte of 0 ends the loop at 9 and is refused.
    if (len > 8 || pos + len > b.size()) return -1;
    // Without the marker, the bytes 0x40 0x02 give 2; with it they give 0x4002.
    uint64_t v = keepMarker ? first : (first & (0xFF >> len));
    // A size whose value bits are all ones means "unknown" in EBML, as in the single byte 0xFF.
    bool allOnes = (first & (0xFF >> len)) == (0xFF >> len);
    for (int i = 1; i < len; ++i) {
        auto byte = static_cast<uint8_t>(b[pos + i]);
        v = (v << 8) | byte;
        allOnes = allOnes && byte == 0xFF;
    }
    if (unknown) *unknown = allOnes;
    pos += len;
    return static_cast<int64_t>(v);
}

}  // namespace

// Returns an empty string when the layout holds, otherwise the first fault found. After a fault,
// *clusterCount holds the clusters accepted before it.
std::string CheckClusters(const std::string& b, size_t* clusterCount) {
    std::ostringstream why;
    size_t pos = 0;
    *clusterCount = 0;
    int64_t id = ReadVint(b, pos, true);
    int64_t size = ReadVint(b, pos, false);
    if (id != 0x1A45DFA3 || size < 0) return "no EBML header";
    pos += static_cast<size_t>(size);
    bool unknown = false;
    id = ReadVint(b, pos, true);
    size = ReadVint(b, pos, false, &unknown);
    // The Segment's size being unknown, its children are taken to run to the end of the bytes.
    if (id != 0x18538067 || !unknown) return "no Segment of unknown size";
    bool sawInfo = false, sawTracks = false;
    while (pos < b.size()) {
        size_t at = pos;
        id = ReadVint(b, pos, true);
        size = ReadVint(b, pos, false, &unknown);
        // Must come before the test of unknown, which a failed read leaves at its earlier value,
        // true after the Segment header.
        if (id < 0 || size < 0) {
            why << "broken element at " << at;
            return why.str();
        }
        if (unknown) {
            why << "element 0x" << std::hex << id << std::dec << " at " << at
                << " left with unknown size";
            return why.str();
        }
        if (pos + static_cast<size_t>(size) > b.size()) {
            why << "element at " << at << " runs past the end";
            return why.str();
        }
        if (id == 0x1549A966) sawInfo = true;
        if (id == 0x1654AE6B) sawTracks = true;
        if (id == 0x1F43B675) {
            // Both elements must already have been passed, since a reader needs the tracks before
            // the first block.
            if (!sawInfo || !sawTracks) return "cluster before Info and Tracks";
            size_t end = pos + static_cast<size_t>(size);
            int timecodes = 0, blocks = 0;
            while (pos < end) {
                int64_t child = ReadVint(b, pos, true);
                int64_t childSize = ReadVint(b, pos, false);
                if (child < 0 || childSize < 0) return "broken cluster child";
                if (child == 0xE7) ++timecodes;
                if (child == 0xA3) ++blocks;
                pos += static_cast<size_t>(childSize);
            }
            // A last child that overruns the cluster leaves pos beyond end, so the sizes must add
            // up exactly. One block per cluster is what lets callers compare the cluster count
            // with the packet count.
            if (pos != end || timecodes != 1 || blocks != 1) {
                why << "cluster at " << at << " holds " << timecodes << " timecodes and " << blocks
                    << " blocks";
                return why.str();
            }
            ++*clusterCount;
        } else {
            pos += static_cast<size_t>(size);
        }
    }
    return "";
}
