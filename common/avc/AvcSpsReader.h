// Reader of the H.264 sequence parameter set, up to and including the VUI
// timing information. Shared by the muxer's track setup and the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/avc/AvcSpsInfo.h"

// The payload of a NAL unit with every 0x03 dropped that follows two 0x00
// bytes of the input (emulation prevention).
std::vector<uint8_t> RemoveEmulationPrevention(const uint8_t* bytes, size_t count);

// Reads one SPS NAL unit (its header byte first, emulation prevention bytes
// still in place) into *info. Returns true when everything the reader looks at
// was read. Returns false for fewer than 4 bytes, a NAL unit type other than 7,
// data that ends early, or sizes that cannot be (cropping larger than the
// picture); *info then keeps what was read before the stop, and width and
// height are only set once the whole picture size and cropping were read.
bool ReadAvcSps(const uint8_t* nal, size_t size, AvcSpsInfo* info);

// Reads the first SPS of an AVC decoder configuration record (version byte 1,
// SPS length big-endian at bytes 6-7, SPS from byte 8). Returns false, leaving
// *info untouched, when the record is not version 1 or the SPS would run past
// its end; otherwise the result of ReadAvcSps.
bool ReadAvcConfigSps(const uint8_t* record, size_t size, AvcSpsInfo* info);
