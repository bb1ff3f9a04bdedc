// Debug output sink: silent unless ZELVORA_DEBUG_OUTPUT is set in the
// environment (then each text goes to stderr); tests can capture it.
#pragma once

#include <functional>
#include <string>

void OutputDebugStringW(const char16_t* text);
void OutputDebugStringA(const char* text);

// While alive, every debug text (as UTF-8) is passed to the callback instead of
// (not in addition to) the default sink. Captures nest; the newest one wins.
class DebugOutputCapture {
public:
    explicit DebugOutputCapture(std::function<void(const std::string&)> sink);
    ~DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

private:
    friend struct DebugSinkAccess;
    std::function<void(const std::string&)> sink_;
    DebugOutputCapture* previous_;
};
