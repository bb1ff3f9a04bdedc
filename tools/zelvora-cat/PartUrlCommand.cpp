#include "PartUrlCommand.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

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

bool RunForFirstLine(const std::string& program, const char* const* args, std::string* firstLine) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const char* const* a = args; *a; ++a) argv.push_back(const_cast<char*>(*a));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    size_t end = out.find('\n');
    if (end != std::string::npos) out.resize(end);
    if (!out.empty() && out.back() == '\r') out.pop_back();
    *firstLine = std::move(out);
    return true;
}

int32_t PartUrlCommandCallback(const char* tag, const char* reason, int32_t partIndex,
                               uint32_t partCount, const char* currentLocation,
                               PartUrlReply* reply) {
    NoteAsked(partIndex, partCount);
    const CommandSettings& settings = Settings();
    std::string index = std::to_string(partIndex);
    std::string count = std::to_string(partCount);
    const char* args[] = {tag ? tag : "",
                          reason ? reason : "",
                          index.c_str(),
                          count.c_str(),
                          currentLocation ? currentLocation : "",
                          nullptr};
    std::string line;
    bool ran = RunForFirstLine(settings.program, args, &line);
    if (settings.verbose) {
        std::fprintf(stderr, "zelvora-cat: %s for part %d of %u -> %s\n", reason ? reason : "?",
                     partIndex, partCount,
                     !ran           ? "command failed"
                     : line.empty() ? "unchanged"
                                    : line.c_str());
    }
    if (!ran || line.empty()) return 0;
    auto* copy = static_cast<char*>(ZelvoraTaskMemAlloc(line.size() + 1));
    if (!copy) return 0;
    std::memcpy(copy, line.c_str(), line.size() + 1);
    reply->location = copy;
    return 1;
}
