// What a zelvora_stream handle is: a join engine held by composition, with
// what the host gave at the open (the part-location callback and its user
// pointer) and what the C API answers beside the engine (the edge's own
// refusals, a failed time seek).
#pragma once

#include <cstdint>
#include <string>

#include "Zelvora/Core/JoinEngine.h"
#include "zelvora/stream.h"

struct zelvora_stream final {
    zelvora_stream() = default;
    zelvora_stream(const zelvora_stream&) = delete;
    zelvora_stream& operator=(const zelvora_stream&) = delete;

    // The engine's listener: the host's callback answers its location
    // questions; losses and seams are read when the host asks.
    class Events final : public JoinListener {
    public:
        explicit Events(zelvora_stream* owner) : owner_(owner) {}
        bool AnswerLocation(const LocationQuestion& question, LocationAnswer* answer) override;

    private:
        zelvora_stream* const owner_;
    };

    // Bytes the callback gets for its answer: a part's record holds a
    // location of up to 2047 bytes and its terminator.
    static constexpr size_t kLocationBytes = 2048;

    zelvora_location_fn partLocation = nullptr;
    void* user = nullptr;
    bool openTried = false;  ///< zelvora_open ran (once per stream)
    bool opened = false;     ///< and succeeded
    // Why the open was refused before the engine saw it (a URL that is no
    // playlist URL, a path that does not fit); kind None when the engine
    // has the refusal.
    StreamFailure edgeRefusal;
    int edgeStatus = 0;        ///< the status of edgeRefusal
    std::string playlistPath;  ///< UTF-8, as resolved from the URL
    uint64_t bytesRead = 0;    ///< every byte zelvora_read returned
    // The stream's exact length, learned when a read from its first byte
    // reached its clean end (the stream is reproducible); -1 until then.
    int64_t length = -1;
    Events events{this};
    JoinEngine engine{&events};
};
