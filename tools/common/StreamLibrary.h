// libzelvora's C API (zelvora/stream.h) as the host programs load it: with
// dlopen when they need it, so that a program that is given no playlist runs
// without the library.
#pragma once

#include <string>

#include "zelvora/stream.h"

// The C API's functions, looked up in the loaded library.
struct StreamApi {
    decltype(&zelvora_new) create = nullptr;
    decltype(&zelvora_open) open = nullptr;
    decltype(&zelvora_read) read = nullptr;
    decltype(&zelvora_seek) seek = nullptr;
    decltype(&zelvora_seek_time) seekTime = nullptr;
    decltype(&zelvora_duration) duration = nullptr;
    decltype(&zelvora_length) length = nullptr;
    decltype(&zelvora_cancel) cancel = nullptr;
    decltype(&zelvora_loss) loss = nullptr;
    decltype(&zelvora_seam_report) seamReport = nullptr;
    decltype(&zelvora_stats) stats = nullptr;
    decltype(&zelvora_copy_failure) copyFailure = nullptr;
    decltype(&zelvora_close) close = nullptr;
    decltype(&zelvora_strerror) strerror = nullptr;
};

class StreamLibrary {
public:
    // Loads the library at path with its symbols kept local and looks the
    // C API up. The library stays mapped for the rest of the process.
    explicit StreamLibrary(const std::string& path);
    StreamLibrary(const StreamLibrary&) = delete;
    StreamLibrary& operator=(const StreamLibrary&) = delete;

    bool Loaded() const { return loaded_; }
    // "cannot load the library: ..." or "the library PATH lacks its exports".
    const std::string& Error() const { return error_; }
    const StreamApi& Api() const { return api_; }

private:
    StreamApi api_;
    bool loaded_ = false;
    std::string error_;
};

// The stream's loss or refusal as the one line the hosts print: "part 2 of
// 3 (LOCATION): REASON", with ", at byte N of M" when the part's data
// stopped partway (not for a part refused for its content), REASON alone
// when no part is concerned (the playlist); "" when there is none. Control
// bytes of the location are escaped as the reason's are.
std::string StreamLossText(const zelvora_loss_info& info);
// Control bytes as \xHH, as the library escapes a loss's reason.
std::string EscapeControlBytes(const char* text);
// The same from the stream itself; "" when it records no loss.
std::string StreamLossText(const StreamApi& api, zelvora_stream* stream);
