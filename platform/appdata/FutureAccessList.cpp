/*
 * Keeps a token-to-folder table in a text file that grows by appending. Adding a token writes one
 * more line at the end, and a lookup reads the whole file into memory and scans it from front to
 * back, so a new grant replaces an older one without a rewrite. Adding creates the base directory
 * first; a lookup does not.
 */
#include "platform/appdata/FutureAccessList.h"

#include "platform/appdata/AppData.h"
#include "platform/file/File.h"

namespace {

constexpr char kListName[] = "FutureAccessList";
constexpr uint32_t kReadChunk = 16 * 1024;

bool ReadAll(FileHandle& file, std::string* text) {
    for (;;) {
        size_t used = text->size();
        // Makes room for one chunk behind the bytes already read; the resize after the read trims
        // it to what arrived. A read of 0 bytes marks the end.
        text->resize(used + kReadChunk);
        uint32_t got = 0;
        if (!file.Read(text->data() + used, kReadChunk, &got)) return false;
        text->resize(used + got);
        if (got == 0) return true;
    }
}

}  // namespace

std::string FutureAccessListPath() {
    std::string base = AppDataBaseDirectory();
    if (base.empty()) return std::string();
    return (base == "/" ? std::string() : base) + "/" + kListName;
}

bool LookUpAccessToken(std::string_view token, std::string* folder) {
    if (token.empty()) return false;
    std::string path = FutureAccessListPath();
    if (path.empty()) return false;
    FileHandle file = FileHandle::Open(std::string_view(path), FileHandle::Mode::ReadExisting);
    std::string text;
    if (!file.IsValid() || !ReadAll(file, &text)) return false;
    bool found = false;
    std::string_view rest(text);
    while (!rest.empty()) {
        size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        // A last line without LF is still handled: rest becomes empty and the loop ends after it.
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos || line.substr(0, tab) != token) continue;
        std::string_view granted = line.substr(tab + 1);
        // The scan goes on after a match, so the last line of the token decides: /a followed by /b
        // gives /b, and a last entry that is not absolute turns the result to false.
        found = !granted.empty() && granted.front() == '/';
        if (found) folder->assign(granted);
    }
    return found;
}

bool AddAccessToken(std::string_view token, std::string_view folder) {
    // These characters delimit the file's fields and lines. A folder may hold a TAB, since a
    // lookup splits at the first one only.
    if (token.empty() || token.find_first_of("\t\r\n") != std::string_view::npos) return false;
    if (folder.empty() || folder.front() != '/' ||
        folder.find_first_of("\r\n") != std::string_view::npos) {
        return false;
    }
    std::string base;
    if (!CreateAppDataBaseDirectory(&base)) return false;
    std::string path = FutureAccessListPath();
    FileHandle file = FileHandle::Open(std::string_view(path), FileHandle::Mode::OpenAlways);
    if (!file.IsValid() || !file.Seek(0, FileHandle::Origin::End)) return false;
    std::string line;
    line.append(token).append("\t").append(folder).append("\n");
    return file.Write(line.data(), static_cast<uint32_t>(line.size()));
}
