#include "PartList.h"

#include <fcntl.h>
#include <limits.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr char kScheme[] = "plist://";

// The folder for the playlist: $TMPDIR when the library takes it as a plain
// absolute path (a second character '_' would read as a drive letter, and a
// long one could pass the URL's path limit), else /tmp.
std::string TemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && tmp[0] == '/' && tmp[1] != '_' && std::strlen(tmp) < 160 &&
        !std::strchr(tmp, '\\')) {
        return tmp;
    }
    return "/tmp";
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool IsPlaylistUrl(const std::string& text) {
    return strncasecmp(text.c_str(), kScheme, sizeof kScheme - 1) == 0;
}

bool LocalPlaylistText(const std::vector<std::string>& parts, std::string* out,
                       std::string* error) {
    std::string cwd;
    std::string text = "LOCAL\n";
    for (const std::string& part : parts) {
        if (part.empty()) {
            *error = "an empty part name";
            return false;
        }
        // A line break would end the location early; the library reads a
        // backslash as a folder separator, so the name would mean another file.
        if (part.find_first_of("\n\\") != std::string::npos) {
            *error = "a part name with a line break or a backslash cannot be joined: " + part;
            return false;
        }
        if (part.find("://") != std::string::npos) {
            *error = UrlPartRefusal(part);
            return false;
        }
        std::string path = part;
        if (path.front() != '/') {
            if (cwd.empty()) {
                char buffer[PATH_MAX];
                if (!getcwd(buffer, sizeof buffer)) {
                    *error = std::string("cannot find the current folder: ") + std::strerror(errno);
                    return false;
                }
                cwd = buffer;
                if (cwd.back() != '/') cwd += '/';
            }
            path = cwd + path;
        }
        // Quoted, the location keeps whatever it starts or ends with: the
        // reader takes off the first and the last character.
        text += '"' + path + "\"\n";
    }
    *out = std::move(text);
    return true;
}

std::string UrlPartRefusal(const std::string& part) {
    const bool http = strncasecmp(part.c_str(), "http://", 7) == 0 ||
                      strncasecmp(part.c_str(), "https://", 8) == 0;
    if (!http) return "a part is a local file, or an http or https URL in a playlist: " + part;
    const std::string path = part.substr(0, part.find_first_of("?#"));
    if (path.size() >= 5 && strcasecmp(path.c_str() + path.size() - 5, ".m3u8") == 0)
        return "HLS playlists cannot be opened by this version: " + part;
    // The join needs every network part's size and duration before it starts.
    return "a part over HTTP needs a playlist that states its size and duration "
           "(zelvora-cat --make-playlist URL... > list.plist makes one): " +
           part;
}

bool TemporaryPlaylist::Write(const std::vector<std::string>& parts, std::string* error) {
    std::string text;
    if (!LocalPlaylistText(parts, &text, error)) return false;
    std::string name = TemporaryFolder() + "/zelvora-cat-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back(0);
    int fd = mkstemp(buffer.data());
    if (fd < 0) {
        *error = "cannot make a temporary playlist in " + TemporaryFolder() + ": " +
                 std::strerror(errno);
        return false;
    }
    path_ = buffer.data();
    bool written = WriteAll(fd, text);
    int savedErrno = errno;
    if (close(fd) != 0 && written) {
        written = false;
        savedErrno = errno;
    }
    if (!written) {
        *error = "cannot write the temporary playlist " + path_ + ": " + std::strerror(savedErrno);
        Remove();
        return false;
    }
    url_ = kScheme + path_;
    return true;
}

void TemporaryPlaylist::Remove() {
    if (!path_.empty()) unlink(path_.c_str());
    path_.clear();
}
