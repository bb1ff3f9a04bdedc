// A part-location command and everything it starts end together: on its time
// limit, on a too long answer, when it fails, when it answers and leaves
// children behind, and when the host (zelvora-cat) is interrupted while it runs.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/TempDir.h"
#include "tools/common/CommandRunner.h"

extern char** environ;

namespace {

// A sleep that names itself: its duration is unique to one case, so that the
// test finds exactly the processes its command started.
std::string Marker(int n) {
    return "7777." + std::to_string(::getpid()) + std::to_string(n);
}

// Live processes running "sleep MARKER" (zombies do not count: they run nothing).
int LiveSleeps(const std::string& marker) {
    int found = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return -1;
    while (dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = ReadFileBytes("/proc/" + pid + "/cmdline");
        if (cmdline != "sleep" + std::string(1, '\0') + marker + std::string(1, '\0')) continue;
        std::string stat = ReadFileBytes("/proc/" + pid + "/stat");
        size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')
            continue;
        ++found;
    }
    ::closedir(proc);
    return found;
}

// Killed processes end a moment after the kill: waits for that, boundedly.
// The sleeps a command starts run for over two hours unless ended.
int SleepsLeftAfterAWhile(const std::string& marker) {
    int left = LiveSleeps(marker);
    for (int i = 0; i < 400 && left != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        left = LiveSleeps(marker);
    }
    return left;
}

std::string Script(const TempDir& dir, const std::string& name, const std::string& body) {
    std::string path = dir.Write(name, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(PartUrlCommandGroup, EveryWayACommandEndsEndsWhatItStarted) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string body;  // after the sleeps it starts
        CommandOutcome outcome;
        int timeoutMs;
    } cases[] = {
        // The limit passes while the command still runs.
        {"never answers", "exec sleep 10000\n", CommandOutcome::TimedOut, 300},
        {"answers and waits on", "echo http://h/new.flv\nwait\n", CommandOutcome::TimedOut, 300},
        // Ended by the host before the limit: no wait for the limit needed.
        {"writes without end", "exec tr '\\000' x < /dev/zero\n", CommandOutcome::TooLong, 60000},
        {"fails", "exit 3\n", CommandOutcome::Failed, 60000},
        {"answers and leaves its children", "echo http://h/new.flv\n", CommandOutcome::Answered,
         60000},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string marker = Marker(n++);
        const std::string script = Script(
            dir, "command.sh", "sleep " + marker + " &\n(sleep " + marker + " &)\n" + c.body);
        std::string line;
        const CommandOutcome outcome = RunForFirstLine(script, {"tag", "OPEN", "0", "1", "x"},
                                                       c.timeoutMs, kMaxAnswerBytes, &line);
        EXPECT_EQ(outcome, c.outcome);
        if (outcome == CommandOutcome::Answered) {
            EXPECT_EQ(line, "http://h/new.flv");
        }
        EXPECT_EQ(SleepsLeftAfterAWhile(marker), 0) << "the command's children outlived it";
    }
}

// zelvora-cat asks its command "OPEN" while it opens a network playlist with
// a tag; interrupted then, it ends the command's group before it ends.
TEST(PartUrlCommandGroup, AnInterruptedZelvoraCatEndsItsCommand) {
    TempDir dir;
    const std::string marker = Marker(99);
    const std::string ready = dir.File("ready");
    const std::string script = Script(dir, "command.sh",
                                      "sleep " + marker + " &\nsleep " + marker + " &\n" +
                                          "echo started > '" + ready + "'\nwait\n");
    const std::string playlist = dir.Write(
        "tagged.plist", "2000\n\n\n0\n\n\n\n\n\n\ntag\n\n1000|2000\nhttp://127.0.0.1:1/p.flv\n");
    const std::string cat = TEST_BIN_DIR "/zelvora-cat";
    const std::string url = "plist://" + playlist;
    const std::string out = dir.File("out.mkv");
    std::vector<char*> argv = {const_cast<char*>(cat.c_str()),
                               const_cast<char*>("--part-url-command"),
                               const_cast<char*>(script.c_str()),
                               const_cast<char*>("-o"),
                               const_cast<char*>(out.c_str()),
                               const_cast<char*>(url.c_str()),
                               nullptr};
    for (int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        ::unlink(ready.c_str());
        pid_t pid = -1;
        ASSERT_EQ(::posix_spawn(&pid, cat.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        // The command runs once it has written the file.
        for (int i = 0; i < 1200 && ReadFileBytes(ready).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_EQ(ReadFileBytes(ready), "started\n");
        EXPECT_EQ(LiveSleeps(marker), 2);
        ASSERT_EQ(::kill(pid, signalNumber), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
        EXPECT_EQ(SleepsLeftAfterAWhile(marker), 0) << "the command's group outlived zelvora-cat";
    }
}

}  // namespace
