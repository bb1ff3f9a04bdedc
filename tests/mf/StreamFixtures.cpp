/*
 * Supplies the byte-stream tests with playlists, a recording callback host, a tagged core and
 * ffprobe measurements. Both host callbacks pass through Record, which appends the question to one
 * process-wide RecordingHost, and then ask that host's optional function for the answer. Install
 * replaces the whole host, so a test sets its answer functions after calling it.
 */
#include "tests/mf/StreamFixtures.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "Zelvora/Core/PlaylistReader.h"
#include "platform/text/Utf.h"

std::string LocalPlaylist(const TempDir& dir, const std::string& name,
                          const std::vector<std::string>& parts) {
    std::string text = "LOCAL\n";
    for (const std::string& p : parts) text += p + "\n";
    return dir.Write(name, text);
}

std::vector<std::string> ThreeParts() {
    return {MediaPath("join-part0.flv"), MediaPath("join-part1.flv"), MediaPath("join-part2.flv")};
}

// Copies the terminating zero along with the text. The block comes from CoTaskMemAlloc, so whoever
// ends up owning it must release it with CoTaskMemFree.
char* TaskString(const std::string& text) {
    auto* copy = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

namespace {

RecordingHost& HostState() {
    static RecordingHost host;
    return host;
}

std::mutex& HostMutex() {
    static std::mutex m;
    return m;
}

// Null strings are stored as empty ones. The lock covers only the append, and the caller gets its
// own copy, so an answer function runs unlocked and holds no reference into a vector that may
// reallocate.
Question Record(const char* tag, const char* reason, int32_t index, uint32_t count,
                const char* location) {
    Question q{tag ? tag : "", reason ? reason : "", index, count, location ? location : ""};
    std::lock_guard<std::mutex> lock(HostMutex());
    HostState().asked.push_back(q);
    return q;
}

char* PlainCallback(const char* tag, const char* reason, int32_t index, uint32_t count,
                    const char* location) {
    Question q = Record(tag, reason, index, count, location);
    return HostState().plain ? HostState().plain(q) : nullptr;
}

int32_t ExCallback(const char* tag, const char* reason, int32_t index, uint32_t count,
                   const char* location, PartUrlReply* reply) {
    Question q = Record(tag, reason, index, count, location);
    return HostState().ex ? HostState().ex(q, reply) : 0;
}

}  // namespace

RecordingHost& RecordingHost::Current() {
    return HostState();
}

// Clears the recorded questions and both answer functions left by an earlier test. A callback that
// is not asked for keeps its default in PartUrlCallbacks.
PartUrlCallbacks RecordingHost::Install(bool withPlain, bool withEx) {
    HostState() = RecordingHost{};
    PartUrlCallbacks callbacks;
    if (withPlain) callbacks.plain = PlainCallback;
    if (withEx) callbacks.ex = ExCallback;
    return callbacks;
}

std::vector<std::string> RecordingHost::Reasons() const {
    std::vector<std::string> out;
    for (const Question& q : asked) out.push_back(q.reason + " " + std::to_string(q.index));
    return out;
}

TaggedCore::TaggedCore(const std::string& playlist, std::string tag, std::string copyPath)
    : MultipartStreamCore(ToUtf16(playlist).c_str()),
      playlist_(playlist),
      tag_(std::move(tag)),
      copyPath_(std::move(copyPath)) {}

// Reads the playlist itself so that the tag and copy path can replace whatever the read put in the
// options; an empty copyPath_ replaces it too.
bool TaggedCore::Open(const PartUrlCallbacks& callbacks, bool deletePlaylist) {
    PlaylistOptions options;
    std::vector<PlaylistPart> parts;
    if (ReadPlaylist(ToUtf16(playlist_).c_str(), &options, &parts) != PlaylistError::None)
        return MultipartStreamCore::Open(callbacks, deletePlaylist);  // refused as it would be
    options.tag = tag_;
    options.copyPath = copyPath_;
    return MultipartStreamCore::Open(callbacks, std::move(options), std::move(parts),
                                     deletePlaylist);
}

// Only a zero count ends the loop. A short read just appends the n bytes it delivered.
std::string ReadAll(MultipartStreamCore& core, uint32_t chunk) {
    std::string all;
    std::string buffer(chunk, '\0');
    for (;;) {
        uint32_t n = core.ReadData(buffer.data(), chunk);
        if (n == 0) break;
        all.append(buffer.data(), n);
    }
    return all;
}

PacketCounts CountPackets(const std::string& path) {
    PacketCounts counts;
    std::string command =
        "ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 '" +
        path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return counts;
    // A value that cannot be scanned stays -1, so a file with a single stream gives its count and
    // -1.
    int values[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        if (std::fscanf(pipe, "%d", &values[i]) != 1) break;
    }
    pclose(pipe);
    counts.video = values[0];
    counts.audio = values[1];
    return counts;
}

uint64_t ProbedDuration(const std::string& path) {
    std::string command =
        "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return 0;
    double seconds = 0.0;
    // Output that is no number, such as N/A, counts as 0. Otherwise seconds are scaled and
    // rounded: 2.005 becomes 20050000.
    if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = 0.0;
    pclose(pipe);
    return static_cast<uint64_t>(std::llround(seconds * 1e7));
}
