#include "Zelvora/mux/AacConfig.h"

namespace {
// The MPEG-4 audio sampling-frequency table; indices 13..15 have no rate.
constexpr uint32_t kSamplingFrequencies[16] = {96000, 88200, 64000, 48000, 44100, 32000,
                                               24000, 22050, 16000, 12000, 11025, 8000,
                                               7350,  0,     0,     0};
constexpr uint32_t kBitDepth = 16;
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
