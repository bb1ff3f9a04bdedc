#include "PartUrlCommand.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/CommandRunner.h"

namespace {

// Written once before the callback can run, read-only afterwards.
struct CommandSettings {
    std::string program;
    bool verbose = false;
};
CommandSettings& Settings() {
    static CommandSettings settings;
    return settings;
}

std::atomic<int32_t> gAskedIndex{0};
std::atomic<uint32_t> gAskedCount{0};

void NoteAsked(int32_t partIndex, uint32_t partCount) {
    gAskedIndex.store(partIndex);
    gAskedCount.store(partCount);
}

}  // namespace

void LastAskedPart(int32_t* index, uint32_t* count) {
    *index = gAskedIndex.load();
    *count = gAskedCount.load();
}

int32_t PartUrlObserverCallback(const char*, const char*, int32_t partIndex, uint32_t partCount,
                                const char*, PartUrlReply*) {
    NoteAsked(partIndex, partCount);
    return 0;
}

void SetPartUrlCommand(std::string program, bool verbose) {
    Settings().program = std::move(program);
    Settings().verbose = verbose;
}

int32_t PartUrlCommandCallback(const char* tag, const char* reason, int32_t partIndex,
                               uint32_t partCount, const char* currentLocation,
                               PartUrlReply* reply) {
    NoteAsked(partIndex, partCount);
    const CommandSettings& settings = Settings();
    std::vector<std::string> args = {tag ? tag : "", reason ? reason : "",
                                     std::to_string(partIndex), std::to_string(partCount),
                                     currentLocation ? currentLocation : ""};
    std::string line;
    CommandOutcome outcome =
        RunForFirstLine(settings.program, args, kCommandTimeoutMs, kMaxAnswerBytes, &line);
    const bool answered = outcome == CommandOutcome::Answered;
    if (settings.verbose) {
        std::fprintf(stderr, "zelvora-cat: %s for part %d of %u -> %s\n", reason ? reason : "?",
                     partIndex, partCount,
                     outcome == CommandOutcome::TimedOut ? "command killed after 10 s"
                     : outcome == CommandOutcome::TooLong
                         ? "answer longer than 2047 bytes, not taken"
                     : !answered    ? "command failed"
                     : line.empty() ? "unchanged"
                                    : line.c_str());
    }
    if (!answered || line.empty()) return 0;
    auto* copy = static_cast<char*>(ZelvoraTaskMemAlloc(line.size() + 1));
    if (!copy) return 0;
    std::memcpy(copy, line.c_str(), line.size() + 1);
    reply->location = copy;
    return 1;
}
