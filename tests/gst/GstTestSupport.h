// Real GStreamer for the plugin's tests: the build tree's plugin on
// GST_PLUGIN_PATH with a registry in a temporary folder, pipelines run to
// their end, shell commands with the same environment.
#pragma once

#include <gst/gst.h>

#include <string>
#include <vector>

// What a pipeline run ended with.
struct RunOutcome {
    bool eos = false;
    std::string error;                   ///< the first error message with its debug text
    std::string errorMessage;            ///< the first error's message slot alone
    std::string errorDebug;              ///< and its debug slot
    int errorHttpStatus = 0;             ///< its details' "http-status-code", 0 when none
    std::vector<std::string> errors;     ///< every error posted, also after the first (drained
                                         ///< once the pipeline is stopped)
    std::vector<std::string> warnings;   ///< warning messages
    std::vector<int> bufferingPercents;  ///< every buffering message, in order
    std::vector<std::string> factories;  ///< of every element in the pipeline when it ended
};

// Sets the pipeline PLAYING and waits for EOS or an error (at most timeoutSeconds).
RunOutcome RunToEnd(GstElement* pipeline, int timeoutSeconds = 60);
// Waits for ASYNC_DONE (or an error, which fails the wait).
bool WaitAsyncDone(GstElement* pipeline, std::string* error, int timeoutSeconds = 60);

// A shell command's standard output (stderr joins it when the command says 2>&1).
std::string Capture(const std::string& command);
std::string Quote(const std::string& s);
// Per stream type ("video"/"audio"): the pts (seconds) and key flag of every
// packet of a media file, in order, as ffprobe reads them.
struct ProbedPacket {
    double pts;
    bool key;
};
std::vector<ProbedPacket> ProbePackets(const std::string& path, const char* streamType);
