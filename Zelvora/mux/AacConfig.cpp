#include "Zelvora/mux/AacConfig.h"

namespace {
// The MPEG-4 audio sampling-frequency table; indices 13..15 have no rate.
constexpr uint32_t kSamplingFrequencies[16] = {96000, 88200, 64000, 48000, 44100, 32000,
                                               24000, 22050, 16000, 12000, 11025, 8000,
                                               7350,  0,     0,     0};
constexpr uint32_t kBitDepth = 16;
constexpr uint32_t kSbrSyncExtension = 0x2B7;
constexpr uint32_t kSbrObjectType = 5;
constexpr uint32_t kEscapedObjectType = 31;
constexpr uint32_t kAacLowComplexity = 2;
}  // namespace

bool ReadAacConfig(const uint8_t* bytes, size_t size, AacAudioParams* params) {
    if (bytes == nullptr || size < 2 || params == nullptr) {
        return false;
    }
    const uint32_t channelConfig = (bytes[1] >> 3) & 0x0F;
    const uint32_t frequencyIndex = ((bytes[0] & 7u) << 1) | (bytes[1] >> 7);
    *params = AacAudioParams{};
    params->bitDepth = kBitDepth;
    if (channelConfig >= 1 && channelConfig <= 8) {
        // Configuration 7 is the 7.1 layout: eight channels.
        params->channels = channelConfig == 7 ? 8 : channelConfig;
        params->samplingFrequency = kSamplingFrequencies[frequencyIndex];
    }
    return true;
}

uint32_t AacObjectType(const uint8_t* bytes, size_t size) {
    if (bytes == nullptr || size < 1) return 0;
    uint32_t type = bytes[0] >> 3;
    if (type != kEscapedObjectType) return type;
    if (size < 2) return 0;
    return 32 + (((bytes[0] & 7u) << 3) | (bytes[1] >> 5));
}

std::vector<uint8_t> TrackAacConfig(const uint8_t* bytes, size_t size) {
    std::vector<uint8_t> out(bytes, bytes + size);
    // AAC-LC with the frequency given by index (not the 24-bit escape): the
    // GASpecificConfig ends within the first two bytes (the flags of the
    // second byte's low three bits), so bytes 2..4 can only hold the
    // extension: 11 bits of sync word, 5 of object type, 1 presence flag.
    if (size != 5 || AacObjectType(bytes, size) != kAacLowComplexity) return out;
    const uint32_t frequencyIndex = ((bytes[0] & 7u) << 1) | (bytes[1] >> 7);
    if (frequencyIndex == 15 || (bytes[1] & 7) != 0) return out;
    const uint32_t sync = (uint32_t{bytes[2]} << 3) | (bytes[3] >> 5);
    const uint32_t extensionType = bytes[3] & 0x1F;
    const bool sbrPresent = (bytes[4] & 0x80) != 0;
    if (sync == kSbrSyncExtension && extensionType == kSbrObjectType && !sbrPresent) out.resize(2);
    return out;
}

bool ReadAdtsHeader(const uint8_t* bytes, size_t size, AdtsHeader* header) {
    if (bytes == nullptr || size < 7 || bytes[0] != 0xFF || (bytes[1] & 0xF6) != 0xF0) return false;
    AdtsHeader h;
    const bool protectionAbsent = (bytes[1] & 1) != 0;
    h.headerSize = protectionAbsent ? 7 : 9;
    h.objectType = (bytes[2] >> 6) + 1u;
    h.frequencyIndex = (bytes[2] >> 2) & 0x0F;
    h.channelConfig = ((bytes[2] & 1u) << 2) | (bytes[3] >> 6);
    h.frameSize = ((bytes[3] & 3u) << 11) | (uint32_t{bytes[4]} << 3) | (bytes[5] >> 5);
    h.rawBlocks = (bytes[6] & 3u) + 1;
    if (h.frameSize < h.headerSize) return false;
    *header = h;
    return true;
}

std::vector<uint8_t> AacConfigFromAdts(const AdtsHeader& header) {
    const uint32_t bits = (header.objectType << 11) | (header.frequencyIndex << 7) |
                          (header.channelConfig << 3);
    return {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
}
