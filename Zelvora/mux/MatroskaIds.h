// Matroska element IDs and the fixed values this system writes.
#pragma once

#include <cstdint>

namespace mkv {
// IDs include the length marker in their first byte, so they are written and compared as they
// stand; the leading bits tell the length, here 4 bytes for 0x1A.
constexpr uint32_t kEbml = 0x1A45DFA3;
constexpr uint32_t kEbmlVersion = 0x4286;
constexpr uint32_t kEbmlReadVersion = 0x42F7;
constexpr uint32_t kEbmlMaxIdLength = 0x42F2;
constexpr uint32_t kEbmlMaxSizeLength = 0x42F3;
constexpr uint32_t kDocType = 0x4282;
constexpr uint32_t kDocTypeVersion = 0x4287;
constexpr uint32_t kDocTypeReadVersion = 0x4285;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kInfo = 0x1549A966;
constexpr uint32_t kTimecodeScale = 0x2AD7B1;
constexpr uint32_t kDuration = 0x4489;
constexpr uint32_t kSegmentUid = 0x73A4;
constexpr uint32_t kMuxingApp = 0x4D80;
constexpr uint32_t kWritingApp = 0x5741;
constexpr uint32_t kTracks = 0x1654AE6B;
constexpr uint32_t kTrackEntry = 0xAE;
constexpr uint32_t kTrackNumber = 0xD7;
constexpr uint32_t kTrackUid = 0x73C5;
constexpr uint32_t kFlagLacing = 0x9C;
constexpr uint32_t kMinCache = 0x6DE7;
constexpr uint32_t kDefaultDuration = 0x23E383;
constexpr uint32_t kTrackType = 0x83;
constexpr uint32_t kCodecId = 0x86;
constexpr uint32_t kCodecPrivate = 0x63A2;
constexpr uint32_t kCodecDecodeAll = 0xAA;
constexpr uint32_t kVideo = 0xE0;
constexpr uint32_t kPixelWidth = 0xB0;
constexpr uint32_t kPixelHeight = 0xBA;
constexpr uint32_t kAudio = 0xE1;
constexpr uint32_t kSamplingFrequency = 0xB5;
constexpr uint32_t kChannels = 0x9F;
constexpr uint32_t kBitDepth = 0x6264;
constexpr uint32_t kCluster = 0x1F43B675;
// A cluster's start in ticks; its blocks store only signed 16-bit offsets from it.
constexpr uint32_t kTimecode = 0xE7;
constexpr uint32_t kSimpleBlock = 0xA3;

// Tick 5000 is therefore 5 seconds. The header's Duration, written as seconds times 1000, depends
// on this value.
constexpr uint64_t kMillisecondScale = 1000000;  ///< ns per timecode unit
// Written without the terminating zero, so 8 bytes.
constexpr char kDocTypeName[] = "matroska";
constexpr char kAppName[] = "Vossimer 20150831";
constexpr uint8_t kSegmentUidBytes[16] = {0xFA, 0x8F, 0xE8, 0xA2, 0xD7, 0x3A, 0x49, 0x88,
                                          0x29, 0xE1, 0x3B, 0x87, 0x43, 0x8E, 0x73, 0xB6};
constexpr char kCodecH264[] = "V_MPEG4/ISO/AVC";
constexpr char kCodecAac[] = "A_AAC";

// Size hints: the placeholder width each master gets.
constexpr uint64_t kHintTwoBytes = 512;
// One more than the 14 value bits of a two-byte size can hold (16383).
constexpr uint64_t kHintThreeBytes = 0x4000;
// Needs 32 bits; a four-byte size has 28, a five-byte one 35.
constexpr uint64_t kHintFiveBytes = 0xFFFFFFFF;
// For masters with short content: a one-byte size reaches only 126, as 127 is all ones and means
// unknown.
constexpr uint64_t kHintOneByte = 64;
}  // namespace mkv
