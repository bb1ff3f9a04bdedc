/*
 * Gives the part source table its local file variant. OpenPart in the base class calls the opening
 * hook here, which leaves a source in the slot and does not change the slot's state; the base
 * class then opens that source and moves the state. When no file can be had, the reason is kept in
 * the slot's openFailure, since there is no source to ask.
 */
#include "Zelvora/source/LocalPartSourceTable.h"

#include <cerrno>
#include <new>
#include <string_view>
#include <utility>

#include "Zelvora/source/AccessTokenFile.h"
#include "Zelvora/source/LocalFileDataSource.h"
#include "platform/file/File.h"
#include "platform/text/Utf.h"

namespace {
constexpr size_t kMaxPathUnits = 260;  ///< terminator included
constexpr char16_t kQdxMarker[] = u".qdx";
}  // namespace

LocalPartSourceTable::LocalPartSourceTable() = default;

// Closing has to happen here: once the base destructor runs, virtual calls no longer reach this
// class's ClosePartSource.
LocalPartSourceTable::~LocalPartSourceTable() {
    for (int32_t i = 0; i < GetMaxParts(); ++i) {
        if (GetPartSource(i)) ClosePart(i);
    }
}

bool LocalPartSourceTable::OpenPartSource(int32_t index) {
    PartSourceEntry* slot = SlotAt(index);
    if (!slot || !slot->InUse()) return false;
    if (slot->source) return true;
    char16_t path[kMaxPathUnits];
    slot->openFailure = {};
    const int units = Utf8ToUtf16(slot->location, path, kMaxPathUnits);
    // Any negative result is recorded as ENAMETOOLONG, and the access token is not tried.
    if (units < 0) {
        slot->openFailure = {.kind = PartFailure::FileOpen, .systemError = ENAMETOOLONG};
        return false;
    }
    const std::u16string_view widePath(path, static_cast<size_t>(units));
    FileHandle file = FileHandle::Open(widePath, FileHandle::Mode::ReadExisting);
    if (!file.IsValid()) {
        // The error of the path itself tells the user most; the token's walk
        // only looks for the file somewhere else.
        slot->openFailure = {.kind = PartFailure::FileOpen, .systemError = file.LastError()};
        if (slot->accessToken.empty()) return false;
        const bool isQdx = widePath.find(kQdxMarker) != std::u16string_view::npos;
        file = OpenFileByAccessToken(path, slot->accessToken.c_str(), isQdx);
        if (!file.IsValid()) return false;
        // The token found the file, so the path's error no longer applies.
        slot->openFailure = {};
    }
    slot->source.reset(new (std::nothrow) LocalFileDataSource(std::move(file)));
    return slot->source != nullptr;
}

bool LocalPartSourceTable::ClosePartSource(int32_t index) {
    return DestroyPartSource(index);
}
