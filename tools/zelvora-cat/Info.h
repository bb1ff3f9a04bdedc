// zelvora-cat --info: what the stream says of itself once it is open, and
// what was written and the stream's statistics after, in words.
#pragma once

#include <cstdint>
#include <string>

#include "tools/common/StreamLibrary.h"

void PrintOpened(const StreamApi& api, zelvora_stream* stream, const std::string& url);
void PrintStatistics(const StreamApi& api, zelvora_stream* stream, uint64_t written);
