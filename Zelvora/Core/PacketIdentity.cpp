/*
 * Reduces a packet to a 64-bit hash of its payload and keeps a bounded history of such hashes. The
 * history is a queue in arrival order plus a multiset of the same identities. Adding and clearing
 * change both together, so a lookup can reject an absent identity without a scan.
 */
#include "Zelvora/Core/PacketIdentity.h"

#include <limits>
#include <vector>

#include "Zelvora/mux/AacConfig.h"
#include "Zelvora/mux/AvcNal.h"

namespace {

constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

uint64_t Mix(uint64_t hash, const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * kFnvPrime;
    return hash;
}

}  // namespace

uint64_t PacketIdentity(const uint8_t* data, size_t size, bool video, int lengthSize) {
    uint64_t hash = kFnvOffset;
    if (!video) {
        avc::NalSpan whole{data, size};
        AdtsHeader adts;
        // The size check keeps the subtraction from wrapping.
        if (ReadAdtsHeader(data, size, &adts) && adts.headerSize <= size)
            whole = {data + adts.headerSize, size - adts.headerSize};
        return Mix(hash, whole.data, whole.size);
    }
    std::vector<avc::NalSpan> units;
    if (lengthSize == 0 || !avc::SplitLengthPrefixed(data, size, lengthSize, &units))
        units = avc::SplitAnnexB(data, size);
    // Without units the raw bytes are hashed, or such packets would all share the bare offset
    // value.
    if (units.empty()) return Mix(hash, data, size);
    for (const avc::NalSpan& unit : units) {
        const uint8_t type = unit.Type();
        if (type == avc::kNalSps || type == avc::kNalPps || type == avc::kNalAccessUnitDelimiter)
            continue;
        // The length keeps unit boundaries in the hash: units AB, C and A, BC would otherwise
        // match.
        const uint8_t length[4] = {
            static_cast<uint8_t>(unit.size >> 24), static_cast<uint8_t>(unit.size >> 16),
            static_cast<uint8_t>(unit.size >> 8), static_cast<uint8_t>(unit.size)};
        hash = Mix(Mix(hash, length, sizeof length), unit.data, unit.size);
    }
    return hash;
}

void PacketLog::Add(const CarriedPacket& packet) {
    packets.push_back(packet);
    set.insert(packet.identity);
    if (packets.size() > kKept) {
        // Erasing by iterator removes one copy; erasing by value would also drop duplicates still
        // queued.
        set.erase(set.find(packets.front().identity));
        packets.pop_front();
    }
}

size_t PacketLog::FindLast(uint64_t identity) const {
    if (!Holds(identity)) return kNone;
    for (size_t i = packets.size(); i-- > 0;)
        if (packets[i].identity == identity) return i;
    return kNone;
}

double PacketLog::ShownEndBefore(double time) const {
    double latest = std::numeric_limits<double>::quiet_NaN();
    for (const CarriedPacket& p : packets) {
        // The negated comparison is also true while latest is NaN, so the first match is taken.
        if (p.shown && p.time < time && !(p.end <= latest)) latest = p.end;
    }
    return latest;
}

void PacketLog::Clear() {
    packets.clear();
    set.clear();
}
