// Holds a message back until EOS has reached every sink fed by a set of
// source pads, then posts it: how zelvorasrc lets every good frame play
// before it posts the error of a loss. Data ahead of an EOS on a pad is
// handled before the EOS arrives there, so when each sink pad has seen it,
// every frame before it was rendered.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <vector>

class EosWatch;

// Finds the sink pads downstream of srcPads (through bins, ghost pads and
// any element with source pads), and posts message from poster once each of
// them has seen EOS; at once when there is none. Takes message.
std::shared_ptr<EosWatch> WatchEos(const std::vector<GstPad*>& srcPads, GstElement* poster,
                                   GstMessage* message);
// Drops the message if it was not posted yet and removes the watch's probes.
void CancelEosWatch(const std::shared_ptr<EosWatch>& watch);
