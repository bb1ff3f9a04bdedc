// Collects what the libraries write to the debug sink while the object lives
// (instead of the default sink), so that a test can check the engine's fixed
// lines went there and nowhere else.
#pragma once

#include <mutex>
#include <string>

#include "platform/debug/DebugOutput.h"

class DebugLines {
public:
    DebugLines()
        : capture_([this](const std::string& text) {
              std::lock_guard<std::mutex> lock(mutex_);
              text_ += text;
          }) {}
    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::string text_;
    DebugOutputCapture capture_;  ///< last member: it goes first
};
