// The progress line zelvora-cat keeps on a terminal: bytes written and rate,
// the part being read, and, from the written stream itself, its time
// position, the percent of the joined duration and an estimate of the time
// left.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "StreamClock.h"

class Progress {
public:
    explicit Progress(bool enabled);
    // Takes the bytes just written (they are read, not kept).
    void Wrote(const uint8_t* data, size_t size);
    // Redraws the line, at most four times a second unless final (which ends
    // it); part (from 0) of parts is the part being read, 0 parts: unknown.
    void Update(int32_t part, uint32_t parts, bool final = false);

    // The line as it would be drawn now, for given figures (kept apart from
    // the clock and the terminal so that its wording can be checked).
    static std::string Line(uint64_t bytes, double elapsedSeconds, double position, double duration,
                            double etaSeconds, int32_t part, uint32_t parts);

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    Clock::time_point start_;
    Clock::time_point last_;
    uint64_t bytes_ = 0;
    StreamClock clock_;
    double firstPosition_ = -1.0;    ///< stream time at the first block seen, seconds
    Clock::time_point firstSeen_{};  ///< when it was seen
    size_t drawn_ = 0;               ///< length of the line last drawn
};
