// Runs a program (no shell) and takes the first line of its standard output,
// within a time limit and a length limit: how the hosts answer part-location
// questions from a command.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class CommandOutcome {
    Answered,  ///< *line holds its first output line ("" when it printed none)
    Failed,    ///< could not be started, or exited non-zero or by a signal of its own
    TimedOut,  ///< still running at the deadline: killed and reaped
    TooLong,   ///< its first line grew past the length limit: killed and reaped
};

// Longest answer taken, bytes without the line end: a location must be
// shorter than 2048 bytes to be applied.
inline constexpr size_t kMaxAnswerBytes = 2047;
// Time a command may take when the host sets no other limit, milliseconds.
inline constexpr int kCommandTimeoutMs = 10000;

// program is looked up on PATH when it holds no '/'. At most one line of at
// most maxLineBytes is read: once the first line end arrives the output is
// closed (a command writing on then ends by SIGPIPE, which still counts as
// answered), and a longer first line ends the command at once. A command
// that exits non-zero fails; one still running timeoutMs after its start is
// killed. The command leads a process group of its own, and that whole
// group is ended when the command ends or is killed: nothing it started is
// left running, nothing unreaped. Its input is /dev/null, its stderr the
// process's own.
CommandOutcome RunForFirstLine(const std::string& program, const std::vector<std::string>& args,
                               int timeoutMs, size_t maxLineBytes, std::string* line);

// Kills the process groups of the commands running now, and makes every
// later RunForFirstLine fail without starting its command. Async-signal-safe:
// a host calls it when SIGINT or SIGTERM ends it, since the commands' groups
// do not get the terminal's signals.
void EndRunningCommands();
