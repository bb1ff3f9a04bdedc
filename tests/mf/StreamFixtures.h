// Shared by the byte-stream unit tests: playlists over the join fixtures, a
// recording host (the part-location callbacks), packet counts by ffprobe.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Zelvora/mf/MultipartStreamCore.h"
#include "tests/support/TempDir.h"

// A LOCAL playlist of the given files in dir.
std::string LocalPlaylist(const TempDir& dir, const std::string& name,
                          const std::vector<std::string>& parts);
// The three join parts (2 s each, one codec configuration).
std::vector<std::string> ThreeParts();

// Task-memory copy of text, as a host returns it.
char* TaskString(const std::string& text);

struct Question {
    std::string tag;
    std::string reason;
    int32_t index = 0;
    uint32_t count = 0;
    std::string location;
};

// The host's side of the callbacks: records every question; answers through
// the optional functions (null answer: keep the location).
struct RecordingHost {
    std::vector<Question> asked;
    std::function<char*(const Question&)> plain;
    std::function<int32_t(const Question&, PartUrlReply*)> ex;

    static RecordingHost& Current();  // reset by Install
    static PartUrlCallbacks Install(bool withPlain, bool withEx);
    std::vector<std::string> Reasons() const;  // "REASON index" per question
};

// A stream core whose local playlist carries a tag (and, optionally, a copy
// path), as a network playlist's header would: Open reads the playlist and
// opens it with both set.
class TaggedCore : public MultipartStreamCore {
public:
    TaggedCore(const std::string& playlist, std::string tag, std::string copyPath = "");
    bool Open(const PartUrlCallbacks& callbacks, bool deletePlaylist);

private:
    std::string playlist_;
    std::string tag_;
    std::string copyPath_;
};

// Reads the core to its end in chunk-byte reads.
std::string ReadAll(MultipartStreamCore& core, uint32_t chunk);

// Packets of streams 0 and 1 in a media file, as ffprobe counts them.
struct PacketCounts {
    int video = -1;
    int audio = -1;
};
PacketCounts CountPackets(const std::string& path);

// The container duration of a media file as ffprobe reads it, in 100 ns
// units (0 when it states none).
uint64_t ProbedDuration(const std::string& path);
