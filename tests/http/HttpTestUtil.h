// Helpers shared by the HTTP tests.
#pragma once

#include <cstdint>
#include <string>

// Deterministic bytes; different seeds give different contents.
inline std::string PatternBytes(size_t size, uint32_t seed = 1) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}
