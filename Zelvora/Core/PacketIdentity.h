// What a packet carries, whatever its container's framing, and the log of a
// part's packets: a part that begins with the packets the part before ended
// with (a stream copy cut at a non-key time holds again what the part before
// showed) is a repeat there; a packet the container hides that the part
// before did not carry fills the gap it left (a segmenter's cut in the middle
// of a GOP).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_set>

// A hash of a packet's content: H.264 as its NAL units without parameter
// sets and delimiters (start codes or lengths of lengthSize bytes alike),
// AAC without an ADTS header.
uint64_t PacketIdentity(const uint8_t* data, size_t size, bool video, int lengthSize);

// One packet a part carried: its identity, its presentation time and end on
// the joined timeline (NaN when it has none), whether it is in the joined
// stream (written by this part or, repeated, by the part before) and whether
// it is shown there.
struct CarriedPacket {
    uint64_t identity = 0;
    double time = 0.0;
    double end = 0.0;
    bool written = false;
    bool shown = false;
};

// A stream's last packets of a part, in decode order, at most kKept.
class PacketLog {
public:
    // Covers the pictures and audio frames a stream copy cut at a non-key
    // time holds again: some seconds at any usual rate.
    static constexpr size_t kKept = 4096;
    static constexpr size_t kNone = static_cast<size_t>(-1);

    void Add(const CarriedPacket& packet);
    size_t Size() const { return packets.size(); }
    const CarriedPacket& At(size_t i) const { return packets[i]; }
    // Index of the last packet with identity, or kNone.
    size_t FindLast(uint64_t identity) const;
    // The latest end of the packets shown that begin before time; NaN when
    // none does.
    double ShownEndBefore(double time) const;
    bool Holds(uint64_t identity) const { return set.count(identity) != 0; }
    void Clear();

private:
    std::deque<CarriedPacket> packets;
    std::unordered_multiset<uint64_t> set;
};
