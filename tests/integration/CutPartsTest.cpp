// Parts cut short, joined by zelvora-cat from local files and over HTTP
// (a real nginx serving the cut file, the playlist stating the part's whole
// size): every part whose data was cut inside a packet, or before what its
// index holds, is a loss naming the part (exit 1); a part read whole with
// intact framing joins (exit 0), what its header or the playlist overstate
// noted in the seam report; no packet its own framing says is cut is
// written. Packet counts: per part, the seam report accounts for every
// packet plain libavformat reads of the file, written or left out by reason.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/integration/ZelvoraHost.h"
#include "tests/support/LoopbackEnv.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

const std::string kCat = TEST_BIN_DIR "/zelvora-cat";

std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

struct CatRun {
    int status = -1;
    std::string err;
    std::string report;
};

CatRun RunCat(const std::string& url, const TempDir& dir) {
    CatRun r;
    const std::string report = dir.File("report.json"), err = dir.File("err.txt");
    std::remove(report.c_str());
    const std::string command = Quote(kCat) + " --report " + Quote(report) + " -o " +
                                Quote(dir.File("joined.mkv")) + " " + Quote(url) + " 2> " +
                                Quote(err);
    const int status = std::system(command.c_str());
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = ReadFileBytes(err);
    r.report = ReadFileBytes(report);
    return r;
}

// What plain libavformat reads of a file's first H.264 and first AAC
// stream: every packet (MP4: every sample its tables hold), and those it
// marks damaged.
struct Read {
    size_t packets = 0;
    size_t damaged = 0;
    std::vector<int64_t> sampleEnds;  ///< where each packet's bytes end (MP4 samples)
};

Read ReadPart(const std::string& path) {
    Read r;
    AVFormatContext* format = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "advanced_editlist", "0", 0);
    const int opened = avformat_open_input(&format, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return r;
    avformat_find_stream_info(format, nullptr);
    int video = -1, audio = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecID id = format->streams[i]->codecpar->codec_id;
        if (id == AV_CODEC_ID_H264 && video < 0) video = static_cast<int>(i);
        if (id == AV_CODEC_ID_AAC && audio < 0) audio = static_cast<int>(i);
    }
    AVPacket* p = av_packet_alloc();
    while (av_read_frame(format, p) >= 0) {
        if (p->stream_index == video || p->stream_index == audio) {
            ++r.packets;
            if (p->flags & AV_PKT_FLAG_CORRUPT) ++r.damaged;
            if (p->pos >= 0) r.sampleEnds.push_back(p->pos + p->size);
        }
        av_packet_unref(p);
    }
    av_packet_free(&p);
    avformat_close_input(&format);
    return r;
}

// The id of a file's first AAC stream (an MPEG-TS part: its PID).
int AudioPid(const std::string& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return -1;
    avformat_find_stream_info(format, nullptr);
    int pid = -1;
    for (unsigned i = 0; i < format->nb_streams && pid < 0; ++i)
        if (format->streams[i]->codecpar->codec_id == AV_CODEC_ID_AAC) pid = format->streams[i]->id;
    avformat_close_input(&format);
    return pid;
}

// Offsets where a whole FLV tag (with the size field that follows it) ends.
std::vector<int64_t> FlvTagEnds(const std::string& bytes) {
    std::vector<int64_t> ends;
    size_t at = 13;  // file header and the first previous-tag size
    while (at + 11 <= bytes.size()) {
        const auto b = [&](size_t i) {
            return static_cast<size_t>(static_cast<uint8_t>(bytes[at + i]));
        };
        const size_t data = (b(1) << 16) | (b(2) << 8) | b(3);
        at += 11 + data + 4;
        if (at <= bytes.size()) ends.push_back(static_cast<int64_t>(at));
    }
    return ends;
}

// The entry of ends nearest to target.
int64_t Nearest(const std::vector<int64_t>& ends, int64_t target) {
    int64_t best = -1;
    for (int64_t e : ends)
        if (best < 0 || std::llabs(e - target) < std::llabs(best - target)) best = e;
    return best;
}

// Per record of the seam report: packets written, and packets left out.
struct Accounted {
    std::vector<size_t> written, leftOut, cut;
    std::vector<std::string> notes;
};

Accounted ReadReport(const std::string& json) {
    Accounted a;
    const std::regex record(
        "\\{\"part\":[0-9]+,.*?\"leftOut\":\\[([^\\]]*)\\],.*?\"packets\":([0-9]+),.*?\"notes\":\\["
        "([^\\]]*)\\]");
    const std::regex packets("\\{\"packets\":([0-9]+),\"reason\":\"([^\"]*)\"\\}");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), record);
         it != std::sregex_iterator(); ++it) {
        const std::string left = (*it)[1];
        size_t sum = 0, cut = 0;
        for (auto p = std::sregex_iterator(left.begin(), left.end(), packets);
             p != std::sregex_iterator(); ++p) {
            const size_t n = std::stoul((*p)[1]);
            sum += n;
            if ((*p)[2] == "cut short") cut += n;
        }
        a.written.push_back(std::stoul((*it)[2]));
        a.leftOut.push_back(sum);
        a.cut.push_back(cut);
        a.notes.push_back((*it)[3]);
    }
    return a;
}

enum class Cut { None, Inside, Boundary, PesBoundary, EmptyVideo };

struct Case {
    const char* name;
    std::vector<std::string> parts;  ///< the middle one is cut
    Cut cut;
    double at;            ///< where, as a share of the part's size
    int status;           ///< zelvora-cat's exit status
    const char* reason;   ///< the loss's reason begins so; null: no loss
    const char* note;     ///< a note the cut part's seam record holds; null: none expected
    int httpStatus = -1;  ///< the exit status over HTTP where it differs (-1: the same)
    const char* httpReason = nullptr;
};

std::vector<Case> Cases() {
    const std::vector<std::string> flv = {"join-part0.flv", "join-part1.flv", "join-part2.flv"};
    const std::vector<std::string> mp4 = {"join-part0.mp4", "join-part1.mp4", "join-part2.mp4"};
    const std::vector<std::string> ts = {"seams-ts-0.ts", "seams-ts-1.ts", "seams-ts-2.ts"};
    const char* kCutPacket = "the part's data is cut short inside a packet";
    return {
        {"FLV whole", flv, Cut::None, 0, 0, nullptr, nullptr},
        {"FLV cut at 31%", flv, Cut::Inside, 0.31, 1, kCutPacket, nullptr},
        {"FLV cut at 57%", flv, Cut::Inside, 0.57, 1, kCutPacket, nullptr},
        {"FLV cut 5000 bytes short", flv, Cut::Inside, -5000, 1, kCutPacket, nullptr},
        // Whole tags: nothing in the part says it was longer but its header's duration.
        {"FLV cut after a tag", flv, Cut::Boundary, 0.6, 0, nullptr, "the part's header states"},
        {"MP4 whole", mp4, Cut::None, 0, 0, nullptr, nullptr},
        {"MP4 cut at 43%", mp4, Cut::Inside, 0.43, 1, kCutPacket, nullptr},
        {"MP4 cut 5000 bytes short", mp4, Cut::Inside, -5000, 1, kCutPacket, nullptr},
        // Its sample tables name the samples the data no longer holds.
        {"MP4 cut after a sample", mp4, Cut::Boundary, 0.6, 1, "the part's data ends at byte",
         nullptr},
        {"MP4 whose video track holds no sample", mp4, Cut::EmptyVideo, 0, 1,
         "the part's video stream holds no packet", nullptr},
        {"MPEG-TS whole", ts, Cut::None, 0, 0, nullptr, nullptr},
        {"MPEG-TS cut at 47%", ts, Cut::Inside, 0.47, 1,
         "the part's data ends inside a transport stream packet", nullptr},
        {"MPEG-TS cut 5000 bytes short", ts, Cut::Inside, -5000, 1, nullptr, nullptr},
        // Whole transport packets, but an audio packet states its length.
        {"MPEG-TS cut after a transport packet", ts, Cut::Boundary, 0.6, 1, kCutPacket, nullptr},
        // Whole transport packets and whole audio packets: only the video
        // packet in progress is cut, and nothing in the part says so; over
        // HTTP the playlist states the whole size (see CheckCase).
        {"MPEG-TS cut before an audio packet", ts, Cut::PesBoundary, 0.6, 0, nullptr, nullptr, 1,
         "the part's data ends before the size the playlist states"},
    };
}

// The part as the case cuts it.
std::string CutPart(const Case& c, const std::string& file) {
    std::string bytes = ReadFileBytes(MediaPath(file));
    const auto size = static_cast<int64_t>(bytes.size());
    int64_t keep = c.at < 0 ? size + static_cast<int64_t>(c.at) : static_cast<int64_t>(size * c.at);
    switch (c.cut) {
        case Cut::None:
            return bytes;
        case Cut::Inside: {
            // Not on a boundary (a transport packet's, or any of FFmpeg's packets').
            const Read whole = ReadPart(MediaPath(file));
            auto onBoundary = [&](int64_t at) {
                if (file.find(".ts") != std::string::npos) return at % 188 == 0;
                for (int64_t e : whole.sampleEnds)
                    if (e == at) return true;
                for (int64_t e : FlvTagEnds(bytes))
                    if (e == at) return true;
                return false;
            };
            while (onBoundary(keep)) ++keep;
            return bytes.substr(0, static_cast<size_t>(keep));
        }
        case Cut::Boundary:
            if (file.find(".ts") != std::string::npos) keep -= keep % 188;
            if (file.find(".flv") != std::string::npos) keep = Nearest(FlvTagEnds(bytes), keep);
            if (file.find(".mp4") != std::string::npos)
                keep = Nearest(ReadPart(MediaPath(file)).sampleEnds, keep);
            return bytes.substr(0, static_cast<size_t>(keep));
        case Cut::PesBoundary: {
            // The transport packet nearest the target that begins an audio
            // packet (its PID is the AAC stream's id in FFmpeg).
            const int audioPid = AudioPid(MediaPath(file));
            std::vector<int64_t> starts;
            for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
                const auto b1 = static_cast<uint8_t>(bytes[at + 1]),
                           b2 = static_cast<uint8_t>(bytes[at + 2]);
                const int pid = ((b1 & 0x1F) << 8) | b2;
                if (bytes[at] == 0x47 && (b1 & 0x40) && pid == audioPid)
                    starts.push_back(static_cast<int64_t>(at));
            }
            keep = Nearest(starts, keep);
            return bytes.substr(0, static_cast<size_t>(keep));
        }
        case Cut::EmptyVideo: {
            // The video track's sample count set to 0 (its 'stsz' box).
            const size_t stsz = bytes.find("stsz");
            if (stsz != std::string::npos && stsz + 16 <= bytes.size())
                for (size_t k = 12; k < 16; ++k) bytes[stsz + k] = 0;
            return bytes;
        }
    }
    return bytes;
}

class CutParts : public ::testing::Test {
protected:
    static void SetUpTestSuite() { KeepLoopbackOffProxies(); }
};

void CheckCase(const Case& c, bool network, NginxServer* nginx, const TempDir& root) {
    SCOPED_TRACE(std::string(c.name) + (network ? ", over HTTP" : ", local"));
    TempDir dir;
    const std::string cutName = std::string("cut-") + (network ? "http-" : "local-") + c.parts[1];
    const std::string cut = root.Write(cutName, CutPart(c, c.parts[1]));
    std::vector<std::string> files = {MediaPath(c.parts[0]), cut, MediaPath(c.parts[2])};
    std::string url;
    if (network) {
        // Sizes as the playlist states them: the parts' whole sizes.
        std::string text = "6000\n\n\n1\n\n\nNULL\n\n\n\n\n\n";
        for (size_t k = 0; k < files.size(); ++k) {
            const std::string served = k == 1 ? cutName : c.parts[k];
            if (k != 1) root.Write(served, ReadFileBytes(files[k]));
            text += std::to_string(ReadFileBytes(MediaPath(c.parts[k])).size()) + "|2000\n" +
                    nginx->Url(served) + "\n";
        }
        url = "plist://" + dir.Write("net.plist", text);
    } else {
        url = "plist://" + WriteLocalPlaylist(dir.Path(), "local.plist", files);
    }
    const CatRun run = RunCat(url, dir);
    const bool otherOverHttp = network && c.httpStatus >= 0;
    const int status = otherOverHttp ? c.httpStatus : c.status;
    const char* reason = otherOverHttp ? c.httpReason : c.reason;
    EXPECT_EQ(run.status, status) << run.err;
    if (reason) {
        EXPECT_NE(run.err.find("part 2 of 3 ("), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
    }
    const Accounted a = ReadReport(run.report);
    ASSERT_EQ(a.written.size(), 3u) << run.report;
    // Every packet of every part is accounted for: written, or left out
    // with its reason; what FFmpeg marks damaged is never written.
    size_t written = 0;
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE("part " + std::to_string(k));
        const Read own = ReadPart(k == 1 ? cut : files[k]);
        EXPECT_EQ(a.written[k] + a.leftOut[k], own.packets) << run.report;
        EXPECT_GE(a.cut[k], own.damaged) << run.report;
        written += a.written[k];
    }
    const Read joined = ReadPart(dir.File("joined.mkv"));
    EXPECT_EQ(joined.packets, written);
    EXPECT_EQ(joined.damaged, 0u);
    if (c.note) {
        EXPECT_NE(a.notes[1].find(c.note), std::string::npos) << run.report;
    }
    if (c.cut != Cut::None && network && status == 0) {
        EXPECT_NE(a.notes[1].find("the playlist states"), std::string::npos) << run.report;
    }
    if (c.cut == Cut::None) {
        EXPECT_EQ(a.notes[1], "") << run.report;
    }
}

TEST_F(CutParts, LocalAndOverHttp) {
    TempDir root;
    NginxServer nginx(root.Path());
    ASSERT_TRUE(nginx.Start()) << nginx.Error();
    for (const Case& c : Cases()) {
        CheckCase(c, false, &nginx, root);
        CheckCase(c, true, &nginx, root);
    }
}

}  // namespace
