// The host side of libtarnick for the decoder elements: one transform per
// element, input media types built from GStreamer caps, and samples made
// from buffers.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <string>

#include "platform/com/ComPtr.h"
#include "tarnick/Tarnick.h"

struct TarnickTransform {
    ComPtr<IDecoderTransform> transform;
    ComPtr<IDecoderProcessor> processor;
};

// A new transform from the library (loaded once: library property, else
// $TARNICK_LIBRARY, else the installed one, else beside the plugin's folder).
bool CreateTarnickTransform(const std::string& library, TarnickTransform* out, std::string* error);

// The input media type for caps, or null with *error saying why.
ComPtr<IMFMediaType> MediaTypeFromCaps(const GstCaps* caps, std::string* error);

// An input sample holding buffer's bytes; time and duration in ns
// (GST_CLOCK_TIME_NONE when unknown).
ComPtr<IMFSample> SampleFromBuffer(GstBuffer* buffer, GstClockTime time, GstClockTime duration,
                                   bool syncPoint);

constexpr uint64_t kNsPer100Ns = 100;
