// The joined stream as the join engine itself produces it, for comparison
// with what the library serves: the header, the bytes muxed during the open
// (together the head), then engine reads of a fixed size until the end.
#pragma once

#include <cstdint>
#include <string>

struct EngineBytes {
    std::string head;  ///< header plus what the open had muxed
    std::string all;   ///< head, then every engine read
};

// Empty result when the playlist cannot be opened.
EngineBytes EngineReference(const std::string& playlistPath, uint32_t readSize);
