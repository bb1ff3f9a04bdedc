// Where the written Matroska stream stands in time, learnt from its own
// bytes as they pass: the Segment's Duration, each Cluster's Timecode and the
// relative time of each block. Nothing is held back or changed; only element
// headers and the few small values read are kept between pieces.
#pragma once

#include <cstddef>
#include <cstdint>

class StreamClock {
public:
    // Takes the next size bytes of the stream (any split into pieces).
    void Take(const uint8_t* data, size_t size);
    // Time of the last block seen, seconds; negative before the first one.
    double Position() const;
    // The Segment's Duration, seconds; 0 when the stream states none.
    double Duration() const;

private:
    enum class State { Header, Value, Skip };
    void OnHeader();
    void OnValue();

    State state_ = State::Header;
    uint8_t header_[12] = {};  ///< an element's ID and size field being gathered
    size_t headerBytes_ = 0;
    uint32_t id_ = 0;
    uint8_t value_[8] = {};  ///< the start of a value that is read
    size_t valueWanted_ = 0;
    size_t valueBytes_ = 0;
    uint64_t skipLeft_ = 0;       ///< payload bytes still to pass by
    uint64_t scaleNs_ = 1000000;  ///< TimecodeScale: ns per tick
    double durationTicks_ = 0.0;
    int64_t clusterTicks_ = 0;
    int64_t lastTicks_ = -1;  ///< block time, ticks; -1 before the first block
    bool sawBlock_ = false;
};
