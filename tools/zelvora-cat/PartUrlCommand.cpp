/*
 * Asks the user's command where a part is now: builds five arguments from the question, runs the
 * program and copies the first line it prints into the caller's buffer. It returns 1 only when a
 * new location was stored; a failed, late, overlong or empty answer gives 0 and leaves the buffer
 * as it was.
 */
#include "PartUrlCommand.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/CommandRunner.h"

int AnswerFromCommand(void* user, const zelvora_part_question* question, char* location,
                      size_t size) {
    const auto* command = static_cast<const PartUrlCommand*>(user);
    const char* reason = question->reason ? question->reason : "";
    // A null tag or location becomes an empty argument, so the part index is the third argument
    // whatever is absent.
    std::vector<std::string> args = {
        question->tag ? question->tag : "", reason, std::to_string(question->part_index),
        std::to_string(question->part_count), question->location ? question->location : ""};
    std::string line;
    const CommandOutcome outcome =
        RunForFirstLine(command->program, args, kCommandTimeoutMs, kMaxAnswerBytes, &line);
    const bool answered = outcome == CommandOutcome::Answered;
    if (command->verbose) {
        std::fprintf(stderr, "zelvora-cat: %s for part %u of %u -> %s\n", reason[0] ? reason : "?",
                     question->part_index, question->part_count,
                     outcome == CommandOutcome::TimedOut ? "command killed after 10 s"
                     : outcome == CommandOutcome::TooLong
                         ? "answer longer than 2047 bytes, not taken"
                     : !answered    ? "command failed"
                     : line.empty() ? "unchanged"
                                    : line.c_str());
    }
    // The buffer holds at least 2048 bytes, the longest answer taken and its end.
    if (!answered || line.empty() || line.size() >= size) return 0;
    // The extra byte is the terminating zero, for which the size test above left room.
    std::memcpy(location, line.c_str(), line.size() + 1);
    return 1;
}
