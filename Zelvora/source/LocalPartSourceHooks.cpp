// The opening hook of the local part source table.
#include <new>
#include <utility>

#include "Zelvora/Core/LocalPartSourceTable.h"
#include "Zelvora/source/LocalFileDataSource.h"
#include "platform/file/File.h"
#include "platform/text/Utf.h"

namespace {
constexpr size_t kMaxPathUnits = 260;  ///< terminator included
}

bool LocalPartSourceTable::OpenPartSource(int32_t index) {
    PartSourceEntry* slot = SlotAt(index);
    if (!slot || !slot->InUse()) return false;
    if (slot->source) return true;
    char16_t path[kMaxPathUnits];
    if (Utf8ToUtf16(slot->location, path, kMaxPathUnits) < 0) return false;
    FileHandle file = FileHandle::Open(std::u16string_view(path), FileHandle::Mode::ReadExisting);
    if (!file.IsValid()) return false;
    slot->source.reset(new (std::nothrow) LocalFileDataSource(std::move(file)));
    return slot->source != nullptr;
}
