// What the H.264 sequence parameter set reader extracts. A field the reader
// did not reach keeps the default given here.
#pragma once

#include <cstdint>

struct AvcSpsInfo {
    uint32_t profileIdc = 0;
    uint32_t levelIdc = 0;
    uint32_t maxNumRefFrames = 0;
    uint32_t bitDepthLuma = 0;  ///< bits; only for profiles that code it
    uint32_t log2MaxFrameNum = 0;
    uint32_t log2MaxPicOrderCntLsb = 0;  ///< only for pic_order_cnt_type 0
    uint32_t width = 0;                  ///< luma pixels after cropping
    uint32_t height = 0;                 ///< luma pixels after cropping
    uint32_t sarWidth = 1;
    uint32_t sarHeight = 1;
    uint32_t twiceNumUnitsInTick = 0;  ///< 2 * num_units_in_tick, wraps at 32 bits
    uint32_t timeScale = 0;            ///< ticks per second
    uint32_t chromaFormatIdc = 1;      ///< 1 (4:2:0) when not coded
    uint32_t fixedFrameRate = 0;
    uint32_t frameMbsOnly = 0;
    uint32_t mbAdaptiveFrameField = 0;
};
