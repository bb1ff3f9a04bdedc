// Channel count and sampling frequency from an AAC AudioSpecificConfig.
#pragma once

#include <cstddef>
#include <cstdint>

struct AacAudioParams {
    uint32_t channels = 0;           ///< 0 when the configuration does not say
    uint32_t samplingFrequency = 0;  ///< Hz; 0 for an index without a table entry
    uint32_t bitDepth = 0;           ///< bits; 16 once a configuration was read
};

// Reads the first two bytes (object type, frequency index, channel
// configuration). False when fewer than 2 bytes are given. Channel
// configurations 1..8 yield their channel count and the table frequency;
// others leave both 0.
bool ReadAacConfig(const uint8_t* bytes, size_t size, AacAudioParams* params);
