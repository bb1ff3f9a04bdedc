#include "tools/common/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// How often a command that writes nothing is checked for having exited, ms.
constexpr int kExitCheckMs = 50;

// Process groups of the commands running now (0: a free slot), for
// EndRunningCommands, which may run in a signal handler: lock-free atomics
// only. A group is entered before the command can be waited for and left
// before its leader is reaped, so a slot never names a group whose number
// could have been given to another process.
constexpr size_t kGroupSlots = 16;
std::atomic<pid_t> gGroups[kGroupSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free);
// Set by EndRunningCommands: the host is ending, no command starts any more.
std::atomic<bool> gEnding{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void EnterGroup(pid_t group) {
    for (std::atomic<pid_t>& slot : gGroups) {
        pid_t expected = 0;
        if (slot.compare_exchange_strong(expected, group)) return;
    }
    // All slots taken: the command still ends with its question, only an
    // interrupted host cannot end it.
}

void LeaveGroup(pid_t group) {
    for (std::atomic<pid_t>& slot : gGroups) {
        pid_t expected = group;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

void Reap(pid_t pid, int* status) {
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// Ends the command's whole process group (the command is its leader, so the
// group is pid) and reaps the command: nothing it started is left running.
void EndGroup(pid_t pid, int* status) {
    kill(-pid, SIGKILL);
    LeaveGroup(pid);
    Reap(pid, status);
}

CommandOutcome Stop(pid_t pid, CommandOutcome outcome) {
    int status = 0;
    EndGroup(pid, &status);
    return outcome;
}

// Whether the command has exited, without reaping it: while it is a zombie
// its number stays taken, so its group can still be ended safely.
bool HasExited(pid_t pid) {
    siginfo_t info{};
    for (;;) {
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == pid;
        if (errno != EINTR) return true;  // nothing to wait for: treat as ended
    }
}

int MillisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

CommandOutcome RunForFirstLine(const std::string& program, const std::vector<std::string>& args,
                               int timeoutMs, size_t maxLineBytes, std::string* line) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (gEnding.load()) return CommandOutcome::Failed;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return CommandOutcome::Failed;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // The command has no input: in a group of its own it would stop on a
    // read from the terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The command must see the default SIGPIPE, whatever the host ignores,
    // and leads a process group of its own, so that whatever it starts
    // (a shell's children) ends with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    // Nor does it inherit a signal mask: the asking thread may block the
    // signals its host takes on a thread of its own.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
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
    EnterGroup(pid);
    // Entered before the check: either EndRunningCommands sees the group, or
    // this sees that the host is ending.
    if (gEnding.load()) {
        close(fds[0]);
        return Stop(pid, CommandOutcome::Failed);
    }

    std::string out;
    bool lineEnded = false;
    for (;;) {
        int left = MillisecondsLeft(deadline);
        if (left == 0) {
            close(fds[0]);
            return Stop(pid, CommandOutcome::TimedOut);
        }
        // Short polls: a command that has exited may have left children
        // holding its output open, and its answer is complete all the same.
        pollfd p{fds[0], POLLIN, 0};
        int ready = poll(&p, 1, std::min(left, kExitCheckMs));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            // Whatever it wrote before it exited would have been readable.
            if (HasExited(pid)) break;
            continue;  // the deadline check above ends it
        }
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
    // What it left running in its group ends with it.
    int status = 0;
    while (!HasExited(pid)) {
        if (MillisecondsLeft(deadline) == 0) return Stop(pid, CommandOutcome::TimedOut);
        usleep(2000);
    }
    EndGroup(pid, &status);
    const bool exitedWell = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Writing on after its first line ends a command by SIGPIPE: we closed
    // the output on purpose, so its line stands.
    const bool cutOff = lineEnded && WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE;
    if (!exitedWell && !cutOff) return CommandOutcome::Failed;
    *line = std::move(out);
    return CommandOutcome::Answered;
}

void EndRunningCommands() {
    gEnding.store(true);
    for (std::atomic<pid_t>& slot : gGroups) {
        const pid_t group = slot.load();
        if (group > 0) kill(-group, SIGKILL);
    }
}
