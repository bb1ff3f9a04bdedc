// A "plist://" URL as tarnick-decode's input: libzelvora joins the playlist
// and FFmpeg reads the joined Matroska stream from it, front to back as
// from a pipe. The library is loaded only when such a URL is given, so that
// the program runs without it on plain files.
#pragma once

#include <string>

#include "tools/common/StreamLibrary.h"

struct AVIOContext;

class PlaylistInput {
public:
    PlaylistInput() = default;
    ~PlaylistInput();
    PlaylistInput(const PlaylistInput&) = delete;
    PlaylistInput& operator=(const PlaylistInput&) = delete;

    // Whether text is a "plist://" URL (the scheme in any case).
    static bool IsPlaylistUrl(const std::string& text);

    // Loads libzelvora (libraryPath; "" for the one beside the program) and
    // opens url; false with *error saying why ("cannot load the library:
    // ...", or the library's reason for refusing the playlist).
    bool Open(const std::string& url, const std::string& libraryPath, std::string* error);
    // The I/O context FFmpeg reads the stream through; the input must
    // outlive the format context that uses it.
    AVIOContext* Io() const { return io_; }
    // Why the stream stopped before its end, as the library tells it (the
    // part, the location, the reason); "" when it did not.
    std::string Loss() const;

private:
    static int Read(void* opaque, uint8_t* buffer, int size);

    StreamLibrary* library_ = nullptr;  ///< stays loaded for the process
    zelvora_stream* stream_ = nullptr;
    AVIOContext* io_ = nullptr;
    int64_t status_ = 0;  ///< the negative status a read returned; 0 while none did
};
