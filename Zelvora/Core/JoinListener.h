// What the users of a join engine hear from it: the one listener an edge
// gives the engine. Every call comes on the thread that drives the engine,
// in the middle of the engine call that caused it; a listener must not call
// back into the engine except for the const queries named below.
#pragma once

#include <cstdint>
#include <string>

// A part-location question: asked only when the playlist has a tag.
struct LocationQuestion {
    const char* tag = nullptr;     ///< the playlist's tag
    const char* reason = nullptr;  ///< one of the reason words (zelvora/Words.h)
    uint32_t partIndex = 0;        ///< zero-based
    uint32_t partCount = 0;
    const char* location = nullptr;  ///< the part's location now
};

// The host's answer: a new location, with optional request settings for the
// part's source.
struct LocationAnswer {
    std::string location;         ///< the new location (applied as given, also when empty)
    std::string extraHeaders;     ///< extra request header lines; empty: none
    uint32_t timeoutSeconds = 0;  ///< network timeout, seconds; below 2 keeps the default
};

class JoinListener {
public:
    // A new location for a part. True applies answer's location (and its
    // request settings); false keeps the part where it is. May block: the
    // host owns the call, and a cancel takes effect once it returns.
    virtual bool AnswerLocation(const LocationQuestion& /*question*/, LocationAnswer* /*answer*/) {
        return false;
    }
    // The engine's loss record changed: a loss was recorded, or a restart
    // forgot it. The listener may read the record.
    virtual void OnLossChanged() {}
    // A part's record in the seam report is complete. The listener may read
    // the completed records and the open one.
    virtual void OnSeamRecorded() {}
    // A part was attached and is now read (part 0 after an open or restart).
    virtual void OnPartStarted(uint32_t /*partIndex*/, uint32_t /*partCount*/) {}
    // The playlist's copy file could not be created or written completely
    // (JoinEngine::CopyFailure says why); once per stream. The stream goes
    // on: this is no loss.
    virtual void OnCopyFailed() {}
    // The stream has ended; once per stream.
    virtual void OnEnd() {}

protected:
    ~JoinListener() = default;
};
