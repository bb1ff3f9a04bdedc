// The opening hook of the local part source table.
#include <new>
#include <string_view>
#include <utility>

#include "Zelvora/Core/LocalPartSourceTable.h"
#include "Zelvora/source/LocalFileDataSource.h"
#include "Zelvora/source/WrlHelper.h"
#include "platform/file/File.h"
#include "platform/text/Utf.h"

namespace {
constexpr size_t kMaxPathUnits = 260;  ///< terminator included
constexpr char16_t kQdxMarker[] = u".qdx";
}  // namespace

// Tries the stored path first and the access token only when that open fails. A slot that already
// has a source keeps it, position included.
bool LocalPartSourceTable::OpenPartSource(int32_t index) {
    PartSourceEntry* slot = SlotAt(index);
    if (!slot || !slot->InUse()) return false;
    if (slot->source) return true;
    char16_t path[kMaxPathUnits];
    const int units = Utf8ToUtf16(slot->location, path, kMaxPathUnits);
    if (units < 0) return false;
    const std::u16string_view widePath(path, static_cast<size_t>(units));
    FileHandle file = FileHandle::Open(widePath, FileHandle::Mode::ReadExisting);
    if (!file.IsValid()) {
        if (slot->accessToken.empty()) return false;
        // The marker counts anywhere in the path, not just at its end: "a.qdx.tmp" matches as
        // well. The comparison is case-sensitive.
        const bool isQdx = widePath.find(kQdxMarker) != std::u16string_view::npos;
        file = WrlHelper::TryGetFileHandleWithAccessToken(path, slot->accessToken.c_str(), isQdx);
        if (!file.IsValid()) return false;
    }
    // Without memory for the source, the slot stays empty and the hook reports false.
    slot->source.reset(new (std::nothrow) LocalFileDataSource(std::move(file)));
    return slot->source != nullptr;
}
