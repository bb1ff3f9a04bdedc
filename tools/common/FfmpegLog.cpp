/*
 * Drops FFmpeg messages whose format holds one fixed phrase and passes the rest to FFmpeg's
 * default callback, which applies the level.
 */
#include "tools/common/FfmpegLog.h"

#include <cstdarg>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

namespace {

void ErrorsOnlyLog(void* context, int level, const char* format, va_list args) {
    if (format && std::strstr(format, "not on whitelist")) return;
    av_log_default_callback(context, level, format, args);
}

}  // namespace

void LogFfmpegErrorsOnly() {
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(ErrorsOnlyLog);
}
