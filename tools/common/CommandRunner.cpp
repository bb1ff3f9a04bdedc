#include "tools/common/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

void Reap(pid_t pid, int* status) {
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// Kills the command and waits for it: nothing of it is left behind.
CommandOutcome Stop(pid_t pid, CommandOutcome outcome) {
    int status = 0;
    kill(pid, SIGKILL);
    Reap(pid, &status);
    return outcome;
}

int MillisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

CommandOutcome RunForFirstLine(const std::string& program, const std::vector<std::string>& args,
                               int timeoutMs, size_t maxLineBytes, std::string* line) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return CommandOutcome::Failed;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // The command must see the default SIGPIPE, whatever the host ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return CommandOutcome::Failed;
    }

    std::string out;
    bool lineEnded = false;
    for (;;) {
        int left = MillisecondsLeft(deadline);
        if (left == 0) {
            close(fds[0]);
            return Stop(pid, CommandOutcome::TimedOut);
        }
        pollfd p{fds[0], POLLIN, 0};
        int ready = poll(&p, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;  // the deadline check above ends it
        // Never more than the line, its CR LF and nothing else is read.
        char buffer[4096];
        size_t want = std::min(sizeof buffer, maxLineBytes + 2 - out.size());
        ssize_t n = read(fds[0], buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of output (or an error): wait for the exit below
        out.append(buffer, static_cast<size_t>(n));
        size_t end = out.find('\n');
        if (end != std::string::npos) {
            out.resize(end);
            lineEnded = true;
            break;
        }
        // Room for the longest line and a CR; anything more is too long.
        if (out.size() > maxLineBytes + 1) {
            close(fds[0]);
            return Stop(pid, CommandOutcome::TooLong);
        }
    }
    close(fds[0]);
    // A line end may leave a CR of a CR LF behind.
    if (!out.empty() && out.back() == '\r') out.pop_back();
    if (out.size() > maxLineBytes) return Stop(pid, CommandOutcome::TooLong);
    // The output is closed; the command is waited for until the deadline.
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return CommandOutcome::Failed;
        if (MillisecondsLeft(deadline) == 0) return Stop(pid, CommandOutcome::TimedOut);
        usleep(2000);
    }
    const bool exitedWell = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Writing on after its first line ends a command by SIGPIPE: we closed
    // the output on purpose, so its line stands.
    const bool cutOff = lineEnded && WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE;
    if (!exitedWell && !cutOff) return CommandOutcome::Failed;
    *line = std::move(out);
    return CommandOutcome::Answered;
}
