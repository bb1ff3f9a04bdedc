/*
 * Spawns a program with its standard output on a pipe, collects that output, then waits for the
 * exit status. One deadline on the steady clock covers both phases, so a program that closes its
 * output but keeps running is still bounded. The output string is written only on Answered.
 */
#include "gst/CommandRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace {

constexpr size_t kMaxOutput = 64 * 1024;

// Blocks until the child is collected. Callers send SIGKILL first, which a program cannot catch or
// ignore.
void Reap(pid_t pid, int* status) {
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

CommandOutcome RunForFirstLine(const std::string& program, const std::vector<std::string>& args,
                               int timeoutMs, std::string* line) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return CommandOutcome::Failed;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or read below would never report end of output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return CommandOutcome::Failed;
    }

    using Clock = std::chrono::steady_clock;
    // With a timeoutMs of 0 or less the loop ends on its first pass and the program is killed.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string out;
    bool timedOut = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            timedOut = true;
            break;
        }
        char buffer[4096];
        // poll also wakes for a hang-up, and read then returns 0. Output beyond the cap is still
        // read, so the program does not block on a full pipe.
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of output (or an error): wait for the exit below
        if (out.size() < kMaxOutput) out.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (timedOut) {
        kill(pid, SIGKILL);
        Reap(pid, &status);
        return CommandOutcome::TimedOut;
    }
    // The output closed; a program that keeps running past the deadline is
    // still ended rather than waited for.
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        // For example ECHILD, when the process ignores SIGCHLD and the exit status is lost.
        if (done < 0 && errno != EINTR) return CommandOutcome::Failed;
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            Reap(pid, &status);
            return CommandOutcome::TimedOut;
        }
        usleep(2000);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return CommandOutcome::Failed;
    // Output "abc\r\nxyz" is cut to "abc\r" here and to "abc" below.
    size_t end = out.find('\n');
    if (end != std::string::npos) out.resize(end);
    if (!out.empty() && out.back() == '\r') out.pop_back();
    *line = std::move(out);
    return CommandOutcome::Answered;
}
