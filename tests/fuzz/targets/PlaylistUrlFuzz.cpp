// The rules that turn the text after "plist://" into a playlist path, over
// any text: read as UTF-16 units as they come (unpaired surrogates too) and
// as UTF-8. A playlist inside an application data folder is deleted after
// the open, so whatever path it resolves to must lie inside that folder.
#include <string>
#include <string_view>

#include "Zelvora/Core/PlaylistUrl.h"
#include "platform/file/File.h"
#include "platform/text/Utf.h"
#include "tests/fuzz/FuzzTargets.h"

namespace {

const char16_t* FolderPath(AppDataFolder folder) {
    switch (folder) {
        case AppDataFolder::Temporary: return u"/fuzz/appdata/TempState";
        case AppDataFolder::Roaming: return u"/fuzz/appdata/RoamingState";
        case AppDataFolder::Local: return u"/fuzz/appdata/LocalState";
    }
    return u"";
}

bool Lookup(AppDataFolder folder, std::u16string* path) {
    *path = FolderPath(folder);
    return true;
}

// Every component of the native path below folder is a plain name.
bool InsideFolder(const std::string& native, const std::string& folder) {
    if (native.compare(0, folder.size() + 1, folder + "/") != 0) return false;
    size_t start = folder.size() + 1;
    while (start <= native.size()) {
        size_t end = native.find('/', start);
        if (end == std::string::npos) end = native.size();
        std::string_view part(native.data() + start, end - start);
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

void Check(const std::u16string& text) {
    ResolvedPlaylist resolved;
    if (ResolvePlaylistPath(text.c_str(), Lookup, &resolved) != PathRefusal::None) return;
    FUZZ_CHECK(resolved.path.size() < 260);
    FUZZ_CHECK(resolved.path.find(u'\0') == std::u16string::npos);
    if (!resolved.deletePlaylist) return;
    std::string native = NativePath(resolved.path);
    bool inside = false;
    for (AppDataFolder folder :
         {AppDataFolder::Temporary, AppDataFolder::Roaming, AppDataFolder::Local}) {
        inside = inside || InsideFolder(native, NativePath(std::u16string(FolderPath(folder))));
    }
    FUZZ_CHECK(inside);
}

}  // namespace

int FuzzPlaylistUrl(const uint8_t* data, size_t size) {
    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2) {
        auto unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == 0) break;
        units.push_back(unit);
    }
    Check(units);
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::u16string fromUtf8 = ToUtf16(bytes.substr(0, bytes.find('\0')));
    Check(fromUtf8.substr(0, fromUtf8.find(u'\0')));
    return 0;
}
