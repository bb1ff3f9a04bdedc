// What FFmpeg logs at its default level (warnings and errors), caught for
// the time the object lives instead of printed. FFmpeg's log callback is the
// process's: one capture at a time, on a test's own thread.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

class FfmpegLogCapture {
public:
    FfmpegLogCapture() {
        Active() = this;
        av_log_set_callback(&FfmpegLogCapture::Take);
    }
    ~FfmpegLogCapture() {
        av_log_set_callback(av_log_default_callback);
        Active() = nullptr;
    }
    FfmpegLogCapture(const FfmpegLogCapture&) = delete;
    FfmpegLogCapture& operator=(const FfmpegLogCapture&) = delete;

    // Every warning and error so far, one line each.
    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    static FfmpegLogCapture*& Active() {
        static FfmpegLogCapture* active = nullptr;
        return active;
    }
    static void Take(void*, int level, const char* format, va_list args) {
        FfmpegLogCapture* self = Active();
        if (!self || level > av_log_get_level() || level > AV_LOG_WARNING) return;
        char line[1024];
        std::vsnprintf(line, sizeof line, format, args);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->text_ += line;
    }

    std::mutex mutex_;
    std::string text_;
};
