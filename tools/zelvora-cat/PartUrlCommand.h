// Answers the library's part-location questions by running a command: the
// program gets tag, reason, part index, part count and current location as
// its arguments (no shell), and the first line of its output is the new
// location (no output: the location stays). The command has 10 s; only its
// first line is read, and only up to the location limit (2047 bytes).
#pragma once

#include <cstdint>
#include <string>

#include "zelvora/Zelvora.h"

// Sets the program once, before the callback is installed.
void SetPartUrlCommand(std::string program, bool verbose);

// The part the library last asked about and the playlist's part count, as
// learnt from its questions (0/0 until the first one).
void LastAskedPart(int32_t* index, uint32_t* count);

// A PartUrlCallbackEx that only notes the part (installed when no command is
// given): the location always stays.
int32_t PartUrlObserverCallback(const char* tag, const char* reason, int32_t partIndex,
                                uint32_t partCount, const char* currentLocation,
                                PartUrlReply* reply);

// The PartUrlCallbackEx to install on the scheme handler.
int32_t PartUrlCommandCallback(const char* tag, const char* reason, int32_t partIndex,
                               uint32_t partCount, const char* currentLocation,
                               PartUrlReply* reply);

