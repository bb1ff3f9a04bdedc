// Monotonic millisecond ticks (the system's stand-in for the uptime counter).
#pragma once

#include <cstdint>

uint64_t GetTickCount64();
