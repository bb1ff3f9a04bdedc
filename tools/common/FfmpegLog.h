// What a host program lets FFmpeg log by default: errors only. The library
// probes parts with their decoders kept closed on purpose, and FFmpeg reports
// every refused decoder open at error level: that one is expected, so it is
// dropped too.
#pragma once

// Sets FFmpeg's log level and callback for the whole process (the library
// logs through the same shared libavutil).
void LogFfmpegErrorsOnly();
