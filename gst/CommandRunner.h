// Runs a program (no shell) and takes the first line of its standard output,
// within a time limit: used to answer part-location questions from a command.
#pragma once

#include <string>
#include <vector>

enum class CommandOutcome {
    Answered,  ///< exited with status 0; *line holds its first output line ("" when none)
    Failed,    ///< could not be started, or exited non-zero or by a signal
    TimedOut,  ///< still running at the deadline: killed and reaped
};

// program is looked up on PATH when it holds no '/'. At most 64 KiB of output
// is kept; stderr is left to the process's own.
CommandOutcome RunForFirstLine(const std::string& program, const std::vector<std::string>& args,
                               int timeoutMs, std::string* line);
