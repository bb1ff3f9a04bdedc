// FFmpeg's log lines about broken input are expected by the thousand while
// fuzzing; they would only bury the fuzzer's own report.
#pragma once

extern "C" {
#include <libavutil/log.h>
}

inline void QuietFfmpeg() {
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
}
