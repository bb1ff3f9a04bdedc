// zelvora-cat --info: the stream's attributes before it is read, and what
// was written and the stream's statistics after, in words.
#pragma once

#include <cstdint>

#include "zelvora/Zelvora.h"

void PrintAttributes(IMFByteStream* stream);
void PrintStatistics(IMFByteStream* stream, uint64_t written);
// The stream's duration attribute in seconds; false when it has none.
bool StreamDuration(IMFByteStream* stream, double* seconds);
