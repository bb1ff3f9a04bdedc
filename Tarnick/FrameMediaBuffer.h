// The media buffer of an output sample whose payload is a decoded picture's
// NV12 block: the platform's buffer over the block, holding a reference to
// it instead of a copy of its bytes. The decoder may still read the block's
// luma while it keeps the picture as a reference; the buffer therefore lets
// a host read the block as it is and copies it before the first write while
// the decoder (or anyone) still holds it.
#pragma once

extern "C" {
#include <libavutil/buffer.h>
}

#include "platform/mf/MfBuffer.h"

// Takes over block (one reference); length: the payload's bytes, at most the
// block's size; pitch: the luma pitch. The current length starts at length.
HRESULT CreateFrameMediaBuffer(AVBufferRef* block, DWORD length, LONG pitch,
                               IMFMediaBuffer** buffer);
