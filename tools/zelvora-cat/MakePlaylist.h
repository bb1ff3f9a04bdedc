// zelvora-cat --make-playlist [options] URL|FILE...: writes the playlist
// that joins the inputs in the order given. Files give the local form (one
// absolute path a line); http and https URLs give the network form, with
// each part's size measured over HTTP and its duration by FFmpeg. The
// playlist is read back with the library's own reader before it is written.
#pragma once

#include <string>
#include <vector>

#include "PlaylistCheck.h"

struct MakePlaylistOptions {
    bool reconnect = false;        ///< line 5: "Reconnect"
    int32_t lookAheadSeconds = 0;  ///< line 4
    std::string cookie;            ///< line 8, also sent while measuring
    std::string referer;           ///< line 9, also sent while measuring
    std::string userAgent;         ///< line 10, also sent while measuring
    bool verbose = false;          ///< let FFmpeg's messages through while measuring
};

// Makes the playlist's text. 0 on success; 1 with one line on stderr when an
// input cannot be measured or the playlist would be refused; 2 for inputs
// that cannot make one playlist (files and URLs mixed, header options with
// files). Nothing is written anywhere but stderr: the caller writes the text
// once it is complete, so that a failure leaves an earlier file as it was.
int MakePlaylist(const PlaylistChecker& checker, const MakePlaylistOptions& options,
                 const std::vector<std::string>& inputs, std::string* text);
