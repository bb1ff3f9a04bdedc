// Makes the media seeds of the fuzz targets from small media files (see
// make-seeds): fuzz-seeds CORPUS_DIR FILE... writes, for each file,
//   join_part/NAME-FLAGS   the file behind a flags byte (files up to 8 KiB)
//   avc_sps/NAME           the first SPS of an H.264 stream's configuration
//   aac_config/NAME        its AudioSpecificConfig and AVC configuration
//   decoder/NAME-STREAM    a decoder input with the stream's first packets
// Only a developer runs it; its output is committed.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "tests/fuzz/DecoderInput.h"

namespace {

// Compared with the size of the media file alone; the flags byte comes on top, so a seed can reach
// 8193 bytes.
constexpr size_t kMaxJoinSeed = 8192;
constexpr size_t kMaxPacketBytes = 4096;  // per decoder seed

// Replaces a file that already has this name. The folder must exist beforehand, since ofstream
// creates none.
void Write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    std::printf("%s (%zu bytes)\n", path.c_str(), bytes.size());
}

// Copies by length, so zero bytes inside the configuration survive; a stream without one gives an
// empty string.
std::string Extradata(const AVCodecParameters* par) {
    return par->extradata ? std::string(reinterpret_cast<const char*>(par->extradata),
                                         static_cast<size_t>(par->extradata_size))
                          : std::string();
}

// Low byte first, the order in which FuzzInput::U16 reads it back: 1280 is 0x0500 and becomes 00
// 05. Bits above the lowest 16 are dropped.
void PutU16(std::string* out, size_t value) {
    out->push_back(static_cast<char>(value & 0xFF));
    out->push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Drops the folders and turns dots into dashes, so "media/a.b.mp4" becomes "a-b-mp4". Files with
// the same name in different folders therefore share their seed names.
std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (char& c : name) {
        if (c == '.') c = '-';
    }
    return name;
}

// The position found here is stored as the first byte of a decoder seed, so reordering kCodecs
// changes the meaning of seeds already written. -1 stands for a codec outside the table.
int CodecIndex(AVCodecID id) {
    for (size_t i = 0; i < std::size(decoder_input::kCodecs); ++i) {
        if (decoder_input::kCodecs[i].id == id) return static_cast<int>(i);
    }
    return -1;
}

// A decoder input for the file's best stream of a kind: its parameters,
// configuration and first packets.
std::string DecoderSeed(const std::string& file, AVMediaType kind) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return "";
    // Fills in stream parameters the header may lack. Packets read for this are buffered and
    // handed out again by av_read_frame, so the seed still begins with the first ones.
    avformat_find_stream_info(format, nullptr);
    int index = av_find_best_stream(format, kind, -1, -1, nullptr, 0);
    // The index is tested first because it is negative when the file has no stream of this kind.
    int codec = index < 0 ? -1 : CodecIndex(format->streams[index]->codecpar->codec_id);
    if (codec < 0) {
        avformat_close_input(&format);
        return "";
    }
    const AVCodecParameters* par = format->streams[index]->codecpar;
    std::string seed;
    seed.push_back(static_cast<char>(codec));
    seed.push_back(static_cast<char>(decoder_input::kDrain));
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
        PutU16(&seed, static_cast<size_t>(par->width));
        PutU16(&seed, static_cast<size_t>(par->height));
    } else {
        // The layout defines the channel count as 1 + value % 8, so one less is stored: stereo is
        // written as 1.
        PutU16(&seed, static_cast<size_t>(par->ch_layout.nb_channels - 1));
        // A rate missing from kRates keeps index 0 and is replayed as 8000; 44100 is stored as 5.
        size_t rate = 0;
        for (size_t i = 0; i < std::size(decoder_input::kRates); ++i) {
            if (decoder_input::kRates[i] == par->sample_rate) rate = i;
        }
        PutU16(&seed, rate);
    }
    std::string config = Extradata(par);
    // Written even when the configuration is empty, as the reader needs the length to find where
    // the packets start.
    PutU16(&seed, config.size());
    seed += config;
    size_t packetBytes = 0;
    AVPacket* packet = av_packet_alloc();
    // The total is checked before each read, so the last packet may carry it past the limit: at
    // 4000 bytes another packet of 3000 is still taken whole.
    while (packetBytes < kMaxPacketBytes && av_read_frame(format, packet) >= 0) {
        // The length field has 16 bits, so a packet of 65536 bytes or more is left out. Packets
        // skipped here do not count toward the limit.
        if (packet->stream_index == index && packet->size < 0x10000) {
            uint8_t flags = (packet->flags & AV_PKT_FLAG_KEY) ? decoder_input::kCleanPoint : 0;
            seed.push_back(static_cast<char>(flags));
            PutU16(&seed, static_cast<size_t>(packet->size));
            seed.append(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
            packetBytes += static_cast<size_t>(packet->size);
        }
        // Each packet read holds a reference, including the skipped ones, and must give it up
        // before the next read.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return seed;
}

// Writes the join, SPS and AAC seeds from one opened context, then lets DecoderSeed open the file
// again for each kind. A file FFmpeg cannot open yields no seeds at all.
void MakeSeeds(const std::string& corpus, const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = BaseName(file);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return;
    avformat_find_stream_info(format, nullptr);
    int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // The index tests come first and keep a negative index away from the streams array.
    const bool joinable = video >= 0 && audio >= 0 &&
                          format->streams[video]->codecpar->codec_id == AV_CODEC_ID_H264 &&
                          format->streams[audio]->codecpar->codec_id == AV_CODEC_ID_AAC;
    if (!bytes.empty() && bytes.size() <= kMaxJoinSeed) {
        // Plain; for parts that join, also two parts with container durations
        // and a restart, and a time seek with broken transfers resumed.
        for (uint8_t flags : {0x00, 0x0B, 0x94}) {
            // Zero has to stay first in the list: a file that does not join still gets its plain
            // seed, and the loop ends at the next value.
            if (flags && !joinable) break;
            char suffix[8];
            std::snprintf(suffix, sizeof suffix, "-%02x", flags);
            Write(corpus + "/join_part/" + name + suffix, std::string(1, static_cast<char>(flags)) + bytes);
        }
    }
    std::string avcc = video >= 0 && format->streams[video]->codecpar->codec_id == AV_CODEC_ID_H264
                           ? Extradata(format->streams[video]->codecpar)
                           : "";
    // Eight bytes are needed to read the length of the first SPS at offsets 6 and 7, high byte
    // first. With 00 19 there the SPS has 25 bytes, and the configuration must hold at least 33.
    if (avcc.size() >= 8 && avcc[0] == 1) {
        // The casts stop a char of 0x80 or above from being widened as a negative number.
        size_t length = (static_cast<uint8_t>(avcc[6]) << 8) | static_cast<uint8_t>(avcc[7]);
        if (8 + length <= avcc.size()) Write(corpus + "/avc_sps/" + name, avcc.substr(8, length));
        std::string asc = audio >= 0 && format->streams[audio]->codecpar->codec_id == AV_CODEC_ID_AAC
                              ? Extradata(format->streams[audio]->codecpar)
                              : "";
        // The size goes into a single byte in front, so it must stay below 256. A configuration of
        // two bytes gives 02, those two bytes and then the AVC configuration.
        if (!asc.empty() && asc.size() < 256)
            Write(corpus + "/aac_config/" + name, std::string(1, static_cast<char>(asc.size())) + asc + avcc);
    }
    avformat_close_input(&format);
    for (AVMediaType kind : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
        std::string seed = DecoderSeed(file, kind);
        // Empty when the file has no stream of this kind or its codec is not in kCodecs.
        if (!seed.empty())
            Write(corpus + "/decoder/" + name + (kind == AVMEDIA_TYPE_VIDEO ? "-video" : "-audio"), seed);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Needs the corpus folder and at least one file; the files start at argv[2].
    if (argc < 3) {
        std::fprintf(stderr, "usage: fuzz-seeds CORPUS_DIR FILE...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) MakeSeeds(argv[1], argv[i]);
    return 0;
}
