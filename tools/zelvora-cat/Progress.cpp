/*
 * Counts the bytes written, feeds them to a StreamClock to learn the stream's time, and redraws
 * one line on stderr in place. Wrote takes in data, Update works out the figures and limits how
 * often they are drawn, and Line only formats what it is given. A negative position or time left,
 * and a duration or part count of zero, mean unknown and drop their piece of the line.
 */
#include "Progress.h"

#include <cmath>
#include <cstdio>

namespace {

// 7.4 s, 1:05, 1:02:03.
std::string TimeText(double seconds) {
    char text[32];
    if (seconds < 60.0) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else {
        // The fraction is cut, not rounded: 3723.9 becomes 3723, shown as 1:02:03.
        auto whole = static_cast<long long>(seconds);
        if (whole < 3600) {
            std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
        } else {
            std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                          whole % 60);
        }
    }
    return text;
}

}  // namespace

Progress::Progress(bool enabled) : enabled_(enabled), start_(Clock::now()), last_(start_) {}

void Progress::Wrote(const uint8_t* data, size_t size) {
    bytes_ += size;
    if (!enabled_) return;
    clock_.Take(data, size);
    // Set once, as the base for the pace. If the first piece with blocks holds several, this is
    // the time of its last one.
    if (firstPosition_ < 0.0 && clock_.Position() >= 0.0) {
        firstPosition_ = clock_.Position();
        firstSeen_ = Clock::now();
    }
}

std::string Progress::Line(uint64_t bytes, double elapsedSeconds, double position, double duration,
                           double etaSeconds, int32_t part, uint32_t parts) {
    char text[160];
    std::string line;
    if (position >= 0.0) {
        line = TimeText(position);
        if (duration > 0.0) {
            const double percent = std::fmin(100.0, 100.0 * position / duration);
            std::snprintf(text, sizeof text, " of %s (%.0f%%)", TimeText(duration).c_str(),
                          percent);
            line += text;
        }
        line += ", ";
    }
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    line += text;
    // Parts count from 0 inside and from 1 on screen: part 2 of 5 reads "part 3/5".
    if (parts) line += ", part " + std::to_string(part + 1) + "/" + std::to_string(parts);
    const double rate =
        elapsedSeconds > 0 ? static_cast<double>(bytes) / elapsedSeconds / (1024.0 * 1024.0) : 0.0;
    std::snprintf(text, sizeof text, ", %.1f MiB/s", rate);
    line += text;
    if (etaSeconds >= 0.0) line += ", " + TimeText(etaSeconds) + " left";
    return line;
}

void Progress::Update(int32_t part, uint32_t parts, bool final) {
    if (!enabled_) return;
    auto now = Clock::now();
    // last_ begins at the start time, so nothing is drawn in the first 250 ms unless final is set.
    if (!final && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double position = clock_.Position();
    const double duration = clock_.Duration();
    // Time left from the pace of the stream's time since its first block.
    double eta = -1.0;
    const double since = std::chrono::duration<double>(now - firstSeen_).count();
    // Position past the first one keeps the pace above zero for the division below, and a full
    // second steadies it. From 10 s to 70 s in 20 s is a pace of 3; with a duration of 100 s, 30 /
    // 3 leaves 10 s.
    if (!final && duration > 0.0 && firstPosition_ >= 0.0 && position > firstPosition_ &&
        since >= 1.0) {
        const double pace = (position - firstPosition_) / since;  // stream seconds per second
        eta = std::fmax(0.0, duration - position) / pace;
    }
    std::string line = Line(bytes_, elapsed, position, duration, eta, part, parts);
    // Spaces wipe what a longer line before left.
    const size_t drawn = line.size();
    // The length is taken before padding: after 40 characters, a line of 35 gets five spaces, yet
    // 35 is remembered.
    if (drawn < drawn_) line.append(drawn_ - drawn, ' ');
    drawn_ = drawn;
    std::fprintf(stderr, "\r%s%s", line.c_str(), final ? "\n" : "");
}
