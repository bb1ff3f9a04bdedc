// Derives the two output tracks of the part a stream begins with (H.264 video
// first, AAC audio second) from its described codec configuration.
#pragma once

#include "Zelvora/mux/PartCodecs.h"

class MatroskaSegmentWriter;

// Adds the video then the audio track to writer: the configuration record and
// AudioSpecificConfig as CodecPrivate, picture size, sampling frequency,
// channels, and the frame duration when the frame rate is known. False, with
// nothing added, when codecs lacks a picture size, channels or a frequency.
bool TrackSetup(const PartCodecs& codecs, MatroskaSegmentWriter* writer);
