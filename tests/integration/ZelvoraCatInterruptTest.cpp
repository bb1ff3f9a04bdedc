// zelvora-cat interrupted by SIGINT or SIGTERM: while the library waits on a
// server that stalls for good, and while the program itself is blocked
// writing to a pipe nobody reads. Either way it ends by the signal (the
// shell's 130 or 143) with one line "interrupted", while the server still
// stalls, and what it wrote stays on disk. Checked by order, not by time;
// the time from the signal to the end is printed for the record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FaultServer.h"
#include "tests/support/Playlists.h"
#include "tests/support/SeekPackets.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kCat = TEST_BIN_DIR "/zelvora-cat";

struct Spawned {
    pid_t pid = -1;
    int stdoutRead = -1;  ///< the read end of its standard output, when a pipe
};

// Starts zelvora-cat with args; its stderr goes to errPath, its stdout to a
// pipe that nobody reads (pipeOut) or to /dev/null.
Spawned Start(const std::vector<std::string>& args, const std::string& errPath, bool pipeOut,
              const std::string& tmp = "") {
    Spawned s;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (pipeOut && pipe2(fds, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        s.stdoutRead = fds[0];
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.push_back(*e);
    }
    if (!tmp.empty()) env.push_back("TMPDIR=" + tmp);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv = {const_cast<char*>(kCat.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&s.pid, kCat.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        s.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (fds[1] >= 0) close(fds[1]);
    return s;
}

// Sends signalNumber and waits for the program's end; the time it took.
double InterruptAndWait(const Spawned& s, int signalNumber, int* status) {
    const Clock::time_point sent = Clock::now();
    EXPECT_EQ(kill(s.pid, signalNumber), 0);
    EXPECT_EQ(waitpid(s.pid, status, 0), s.pid);
    return std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
}

bool EmptyFolder(const std::string& path) {
    std::string listing;
    FILE* pipe = popen(("ls -A '" + path + "'").c_str(), "r");
    if (!pipe) return false;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) listing.append(buffer, n);
    pclose(pipe);
    return listing.empty();
}

const int kSignals[] = {SIGINT, SIGTERM};

TEST(ZelvoraCatInterrupt, EndsWhileTheServerStillStalls) {
    // Part 1 stalls for good: before its headers, or halfway through its body.
    struct Case {
        const char* where;
        bool beforeHeaders;
    } cases[] = {{"in the part's open", true}, {"in the part's body", false}};
    std::vector<std::string> files = {MediaPath("join-part0.flv"), MediaPath("join-part1.flv"),
                                      MediaPath("join-part2.flv")};
    for (const Case& c : cases) {
        for (int signalNumber : kSignals) {
            SCOPED_TRACE(std::string(c.where) + ", signal " + std::to_string(signalNumber));
            TempDir dir;
            FaultServer server;
            ASSERT_TRUE(server.Start());
            std::vector<PlaylistPartLine> lines;
            for (size_t i = 0; i < files.size(); ++i) {
                FaultRoute route;
                route.body = ReadFileBytes(files[i]);
                if (i == 1) {
                    route.stallForever = true;
                    route.stallBeforeHeaders = c.beforeHeaders;
                    if (!c.beforeHeaders)
                        route.stallAt = static_cast<int64_t>(route.body.size() / 2);
                }
                const std::string path = "/p" + std::to_string(i);
                lines.push_back(
                    {route.body.size(), ReadPackets(files[i]).duration, server.Url(path)});
                server.Set(path, route);
            }
            const std::string playlist =
                dir.Write("stall.plist", NetworkPlaylistText(lines, "", 0));
            const std::string out = dir.File("out.mkv");
            const std::string err = dir.File("err.txt");
            Spawned cat = Start({"-o", out, "plist://" + playlist}, err, false);
            ASSERT_GT(cat.pid, 0);
            ASSERT_TRUE(server.AwaitStalls("/p1", 1));
            // What part 0 gave is on disk before the signal.
            for (int i = 0; i < 400 && ReadFileBytes(out).empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            const std::string before = ReadFileBytes(out);
            ASSERT_FALSE(before.empty());
            int status = 0;
            const double ms = InterruptAndWait(cat, signalNumber, &status);
            std::printf("[ signal to exit ] %s, signal %d: %.0f ms\n", c.where, signalNumber, ms);
            // Ended while the server still holds the stall: it never releases
            // it on its own, and it is stopped only below.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
            EXPECT_EQ(ReadFileBytes(err), "zelvora-cat: interrupted\n");
            const std::string after = ReadFileBytes(out);
            EXPECT_GE(after.size(), before.size());
            EXPECT_EQ(after.compare(0, before.size(), before), 0);
            server.Stop();
        }
    }
}

// Blocked writing to a full pipe, the program cannot look at the cancel: the
// signal still ends it, and its temporary playlist of the parts is gone.
TEST(ZelvoraCatInterrupt, EndsWhileBlockedOnAFullPipe) {
    const std::vector<std::string> parts = {
        MediaPath("join-part0.flv"), MediaPath("join-part1.flv"), MediaPath("join-part2.flv")};
    // More than a pipe holds.
    ASSERT_GT(ReadFileBytes(parts[0]).size() * 3, 128u * 1024);
    for (int signalNumber : kSignals) {
        SCOPED_TRACE(signalNumber);
        TempDir dir;
        const std::string tmp = dir.File("tmp");
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        const std::string err = dir.File("err.txt");
        Spawned cat = Start(parts, err, true, tmp);
        ASSERT_GT(cat.pid, 0);
        // The pipe fills (pages partly filled by short writes count whole):
        // the program blocks in its next write.
        const int capacity = fcntl(cat.stdoutRead, F_GETPIPE_SZ);
        int held = 0;
        for (int i = 0, last = -1, same = 0; i < 1200 && same < 8; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            ioctl(cat.stdoutRead, FIONREAD, &held);
            same = held == last && held > capacity / 2 ? same + 1 : 0;
            last = held;
        }
        ASSERT_GT(held, capacity / 2);
        int status = 0;
        const double ms = InterruptAndWait(cat, signalNumber, &status);
        std::printf("[ signal to exit ] blocked on a full pipe, signal %d: %.0f ms\n", signalNumber,
                    ms);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        EXPECT_EQ(ReadFileBytes(err), "zelvora-cat: interrupted\n");
        EXPECT_TRUE(EmptyFolder(tmp));
        close(cat.stdoutRead);
    }
}

}  // namespace
