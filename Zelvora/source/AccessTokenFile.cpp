#include "Zelvora/source/AccessTokenFile.h"

#include <string_view>
#include <vector>

#include "platform/appdata/StorageFolder.h"
#include "platform/debug/DebugOutput.h"
#include "platform/text/Utf.h"

namespace {

// A fixed debug line: its wording stays whatever the function is called.
constexpr char16_t kFailed[] = u"WrlHelper::TryGetFileHandleWithAccessToken() failed\n";

constexpr size_t kMaxTokenUnits = 127;  ///< the terminator makes 128
constexpr size_t kFileNameLimit = 128;  ///< names must be shorter (UTF-16 units)
constexpr size_t kQdxFolderLimit = 32;  ///< A and B of the isQdx layout
constexpr size_t kQdxTopLimit = 64;     ///< C of the isQdx layout
constexpr size_t kFolderLimitA = 16;    ///< A of the other layout
constexpr size_t kFolderLimitBC = 32;   ///< B and C of the other layout

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// The file name and up to three folder components above it (A, B, C), taken
// from the end. Index 0 of the path is never a separator. A component exists
// only with a separator before it.
struct PathTail {
    std::u16string_view file;
    std::u16string_view folders[3];  ///< A, B, C
    int folderCount = 0;
    bool hasFile = false;
};

PathTail SplitTail(std::u16string_view path) {
    PathTail tail;
    size_t end = path.size();  // one past the current component
    int found = 0;
    for (size_t i = path.size(); i-- > 1 && found < 4;) {
        if (!IsSeparator(path[i])) continue;
        std::u16string_view component = path.substr(i + 1, end - i - 1);
        if (found == 0) {
            tail.file = component;
            tail.hasFile = true;
        } else {
            tail.folders[found - 1] = component;
            tail.folderCount = found;
        }
        ++found;
        end = i;
    }
    return tail;
}

bool MatchesSeriesFolder(std::u16string_view c) {
    return c.size() >= 4 && c[0] == u's' && c[1] == u's' && c[3] >= u'0' && c[3] <= u'9';
}

}  // namespace

FileHandle OpenFileByAccessToken(const char16_t* path, const char* accessToken, bool isQdx) {
    if (!path || !accessToken) return FileHandle();
    std::u16string token;
    StorageFolder root;
    if (Utf8ToUtf16(accessToken, &token, kMaxTokenUnits))
        root = StorageFolder::FromAccessToken(accessToken);
    if (!root.IsValid()) {
        OutputDebugStringW(kFailed);
        return FileHandle();
    }

    PathTail tail = SplitTail(std::u16string_view(path, WideLength(path)));
    if (!tail.hasFile || tail.file.size() >= kFileNameLimit || tail.folderCount < 2)
        return FileHandle();
    const std::u16string_view a = tail.folders[0];
    const std::u16string_view b = tail.folders[1];
    const bool hasC = tail.folderCount >= 3;
    const std::u16string_view c = tail.folders[2];

    std::vector<std::u16string_view> walk;  // folders below root, top first
    if (isQdx) {
        if (!hasC || a.size() >= kQdxFolderLimit || b.size() >= kQdxFolderLimit ||
            c.size() >= kQdxTopLimit) {
            return FileHandle();
        }
        walk = {c, b, a};
    } else {
        if (a.size() >= kFolderLimitA || b.size() >= kFolderLimitBC ||
            (hasC && c.size() >= kFolderLimitBC)) {
            return FileHandle();
        }
        if (hasC && MatchesSeriesFolder(c)) walk.push_back(c);
        walk.push_back(b);
        walk.push_back(a);
    }
    // The walk may never leave the granted folder.
    for (std::u16string_view name : walk) {
        if (name == u"." || name == u"..") return FileHandle();
    }
    if (tail.file == u"." || tail.file == u"..") return FileHandle();

    StorageFolder folder = std::move(root);
    for (std::u16string_view name : walk) {
        folder = folder.GetFolder(name);
        if (!folder.IsValid()) {
            OutputDebugStringW(kFailed);
            return FileHandle();
        }
    }
    FileHandle file = folder.OpenFileForRead(tail.file);
    if (!file.IsValid()) OutputDebugStringW(kFailed);
    return file;
}
