/*
 * Loads the library at run time, looks up its checking function and gathers what that function
 * reports through callbacks into a PlaylistReading. The constructor leaves either a usable
 * function pointer or an error text, and Read returns that text as the reason when there is no
 * function. StartsLikeAPlaylist needs no library: it judges a file by its first bytes alone.
 */
#include "PlaylistCheck.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kCheckExport[] = "zelvora_playlist_check";
constexpr size_t kReasonBytes = 1024;

void OnHeader(void* user, const zelvora_playlist_header* header) {
    auto* r = static_cast<PlaylistReading*>(user);
    r->header = *header;
    r->cacheDirectory = header->cache_directory;
    r->cookie = header->cookie;
    r->referer = header->referer;
    r->userAgent = header->user_agent;
    r->tag = header->tag;
    r->copyPath = header->copy_path;
    // The copies own the strings now; the record's pointers end with the call.
    r->header.cache_directory = r->header.cookie = r->header.referer = r->header.user_agent =
        r->header.tag = r->header.copy_path = nullptr;
}

void OnPart(void* user, const zelvora_playlist_part* part) {
    auto* r = static_cast<PlaylistReading*>(user);
    // The braces fill Part by position, so their order must follow its fields; the location
    // becomes the part's own string.
    r->parts.push_back({part->line, part->size, part->duration_ms, part->location});
}

void OnNote(void* user, uint32_t line, const char* text) {
    static_cast<PlaylistReading*>(user)->notes.push_back({line, text});
}

}  // namespace

PlaylistChecker::PlaylistChecker(const std::string& libraryPath) {
    // The library stays loaded for the process, as zelvora-cat's other use of it does.
    void* handle = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message when read, so one call is kept and tested; a second could
        // return null.
        const char* reason = dlerror();
        error_ = std::string("cannot load the library: ") + (reason ? reason : libraryPath);
        return;
    }
    check_ = reinterpret_cast<CheckFn>(dlsym(handle, kCheckExport));
    if (!check_)
        error_ = "the library " + libraryPath + " cannot check playlists (no " + kCheckExport + ")";
}

PlaylistReading PlaylistChecker::Read(const std::string& path) const {
    PlaylistReading reading;
    if (!check_) {
        reading.reason = error_;
        return reading;
    }
    zelvora_playlist_visitor visitor{};
    visitor.struct_size = sizeof visitor;
    visitor.user = &reading;
    visitor.header = OnHeader;
    visitor.part = OnPart;
    visitor.note = OnNote;
    char reason[kReasonBytes] = {};
    const int result = check_(path.c_str(), &visitor, &reading.line, reason, sizeof reason);
    reading.accepted = result == ZELVORA_PLAYLIST_ACCEPTED;
    reading.reason = reason;
    return reading;
}

bool StartsLikeAPlaylist(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before fstat can turn
    // it down.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    char head[64] = {};
    // Anything but a regular file yields -1 and so leaves by the same test as a failed read or an
    // empty file.
    ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, head, sizeof head - 1) : -1;
    close(fd);
    if (n <= 0) return false;
    std::string first(head, static_cast<size_t>(n));
    if (first.compare(0, 3, "\xEF\xBB\xBF") == 0) first.erase(0, 3);
    // With no line break in the 63 bytes read, all of them count as the first line.
    first = first.substr(0, first.find_first_of("\r\n"));
    if (strcasecmp(first.c_str(), "LOCAL") == 0 ||
        strcasecmp(first.c_str(), "LOCAL_WITH_ACCESS_TOKEN") == 0)
        return true;
    // The empty test matters: an empty line has no non-digit either and would pass as a number.
    // "12" passes, "12a" does not.
    return !first.empty() && first.find_first_not_of("0123456789") == std::string::npos;
}
