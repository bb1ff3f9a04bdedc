// zelvora-cat PART...: local files named on the command line are joined as a
// local playlist naming them would join them. The playlist is written to a
// private temporary file for the open and removed after it (the library reads
// a playlist once, while it opens it).
#pragma once

#include <string>
#include <vector>

// Whether text is a "plist://" URL (the scheme in any case).
bool IsPlaylistUrl(const std::string& text);

// A LOCAL playlist of the parts, in order: one quoted absolute path a line
// (relative names taken from the current folder). False with *error set for
// a name a playlist line cannot carry (a line break, a backslash, a URL).
bool LocalPlaylistText(const std::vector<std::string>& parts, std::string* text,
                       std::string* error);
// Why a URL given as a part is refused, saying what to do instead.
std::string UrlPartRefusal(const std::string& part);

class TemporaryPlaylist {
public:
    TemporaryPlaylist() = default;
    ~TemporaryPlaylist() { Remove(); }
    TemporaryPlaylist(const TemporaryPlaylist&) = delete;
    TemporaryPlaylist& operator=(const TemporaryPlaylist&) = delete;

    // Writes a LOCAL playlist of the parts, in order (relative paths taken
    // from the current folder). False with *error set for a name a playlist
    // line cannot carry (a line break, a backslash, a URL) or a failed write.
    bool Write(const std::vector<std::string>& parts, std::string* error);
    // The "plist://" URL of the written playlist.
    const std::string& Url() const { return url_; }
    // The written playlist's path; "" before Write.
    const std::string& Path() const { return path_; }
    // Deletes the file (again harmless).
    void Remove();

private:
    std::string path_;
    std::string url_;
};
