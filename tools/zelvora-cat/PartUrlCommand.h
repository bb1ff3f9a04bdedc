// Answers the library's part-location questions by running a command: the
// program gets tag, reason, part index, part count and current location as
// its arguments (no shell), and the first line of its output is the new
// location (no output: the location stays). The command has 10 s; only its
// first line is read, and only up to the location limit (2047 bytes).
#pragma once

#include <cstddef>
#include <string>

#include "zelvora/stream.h"

struct PartUrlCommand {
    std::string program;
    bool verbose = false;  ///< say on stderr what each question got
};

// A zelvora_location_fn; user is the PartUrlCommand (read only, so the
// library's threads may ask at any time).
int AnswerFromCommand(void* user, const zelvora_part_question* question, char* location,
                      size_t size);
