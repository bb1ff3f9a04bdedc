/*
 * Hands debug text to the newest live capture, else to stderr when the environment asks for it,
 * else drops it. Wide text is converted to UTF-8 and takes the narrow path, so both forms meet at
 * one lock. Captures stack through their previous_ links, with the newest in gCapture.
 */
#include "platform/debug/DebugOutput.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/text/Utf.h"

namespace {

// The sink is process-wide by nature (it stands in for the system debugger
// channel); the mutex serialises writers and capture changes.
std::mutex gSinkMutex;
DebugOutputCapture* gCapture = nullptr;

bool StderrEnabled() {
    // Looked up once, on first use; later changes to the environment have no effect.
    static const bool enabled = std::getenv("ZELVORA_DEBUG_OUTPUT") != nullptr;
    return enabled;
}

}  // namespace

// Only touched under gSinkMutex.
struct DebugSinkAccess {
    static void Deliver(DebugOutputCapture* c, const std::string& text);
};

void OutputDebugStringA(const char* text) {
    if (!text) return;
    std::string utf8(text);
    std::lock_guard<std::mutex> lock(gSinkMutex);
    if (gCapture) {
        // The callback runs with gSinkMutex held, so it must not emit debug text or create or
        // destroy a capture itself.
        DebugSinkAccess::Deliver(gCapture, utf8);
    } else if (StderrEnabled()) {
        std::fputs(utf8.c_str(), stderr);
    }
}

void OutputDebugStringW(const char16_t* text) {
    if (!text) return;
    OutputDebugStringA(ToUtf8(std::u16string_view(text, WideLength(text))).c_str());
}

DebugOutputCapture::DebugOutputCapture(std::function<void(const std::string&)> sink)
    : sink_(std::move(sink)) {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    previous_ = gCapture;
    gCapture = this;
}

DebugOutputCapture::~DebugOutputCapture() {
    std::lock_guard<std::mutex> lock(gSinkMutex);
    if (gCapture == this) gCapture = previous_;
}

void DebugSinkAccess::Deliver(DebugOutputCapture* c, const std::string& text) {
    if (c->sink_) c->sink_(text);
}
