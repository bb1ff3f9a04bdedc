// The media buffer of an output sample whose payload is a decoded picture's
// NV12 block (DirectNv12Frames): it holds a reference to the block instead of
// a copy of its bytes. The decoder may still read the block's luma while it
// keeps the picture as a reference, so the payload is for reading;
// ContiguousCopyFrom, the one explicit write, first gives the buffer its own
// copy when the block is shared.
#pragma once

extern "C" {
#include <libavutil/buffer.h>
}

#include "platform/mf/MfBuffer.h"

// Takes over block (one reference); length: the payload's bytes, at most the
// block's size; pitch: the luma pitch. The current length starts at length.
HRESULT CreateFrameMediaBuffer(AVBufferRef* block, DWORD length, LONG pitch,
                               IMFMediaBuffer** buffer);
