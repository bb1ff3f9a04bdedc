// AAC configuration: channel count and sampling frequency from an
// AudioSpecificConfig, the configuration a track header should carry, and the
// ADTS header that MPEG-TS parts put before every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// The audio object type of an AudioSpecificConfig (escaped types read in
// full); 0 when there are not enough bytes.
uint32_t AacObjectType(const uint8_t* bytes, size_t size);

// The configuration a track header carries for bytes: the same bytes, except
// that a trailing extension which only says "no SBR" (sync word 0x2B7, SBR
// object type, presence flag 0) is dropped. It tells a decoder nothing, and
// some Matroska readers take its presence for SBR and report twice the rate.
std::vector<uint8_t> TrackAacConfig(const uint8_t* bytes, size_t size);

// One ADTS header.
struct AdtsHeader {
    uint32_t headerSize = 0;  ///< 7, or 9 with a CRC
    uint32_t frameSize = 0;   ///< header and payload, bytes
    uint32_t objectType = 0;  ///< profile + 1
    uint32_t frequencyIndex = 0;
    uint32_t channelConfig = 0;
    uint32_t rawBlocks = 1;  ///< raw data blocks in the frame
};

// Reads the ADTS header at the start of bytes; false without the sync word or
// with fewer than 7 bytes.
bool ReadAdtsHeader(const uint8_t* bytes, size_t size, AdtsHeader* header);

// The two-byte AudioSpecificConfig an ADTS header describes.
std::vector<uint8_t> AacConfigFromAdts(const AdtsHeader& header);
