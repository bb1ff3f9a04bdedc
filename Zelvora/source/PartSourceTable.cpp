/*
 * Keeps the slots of a stream's parts and checks each operation before anything changes. An
 * operation looks up its slot, tests the state, asks the virtual hook of the deriving table, and
 * only then writes the new state or entry, so a refusal leaves the slot's settings and state as
 * they were. New settings are first built in a separate entry and moved into the slot at the end.
 */
#include "Zelvora/source/PartSourceTable.h"

#include <cstring>
#include <new>
#include <utility>

namespace {

// The text of a fixed field, or false when it has no terminator in its size.
template <size_t N>
bool FieldText(const char (&field)[N], std::string* out) {
    // The search stops at the field's size, so a field without a terminator is never read past its
    // end. A 128-byte field holds at most 127 characters of text.
    size_t length = strnlen(field, N);
    if (length == N) return false;
    out->assign(field, length);
    return true;
}

// Builds the strings and timeout of a slot from a record: InvalidRecord for a
// missing record, an empty location, an unterminated field or no memory.
PartTableResult EntryFromRecord(const PartSourceRecord* record, PartSourceEntry* entry) {
    if (!record) return PartTableResult::InvalidRecord;
    try {
        // A failure can leave entry partly filled; both callers pass a local one and drop it.
        if (!FieldText(record->location, &entry->location) || entry->location.empty() ||
            !FieldText(record->accessToken, &entry->accessToken) ||
            !FieldText(record->referer, &entry->referer) ||
            !FieldText(record->cookie, &entry->cookie) ||
            !FieldText(record->userAgent, &entry->userAgent)) {
            return PartTableResult::InvalidRecord;
        }
        // Copied up to its terminator with no size limit, so the caller's text has to stay valid
        // only during this call. Null leaves the string empty, which stands for "none".
        if (record->extraHeaders) entry->extraHeaders = record->extraHeaders;
    } catch (const std::bad_alloc&) {
        return PartTableResult::InvalidRecord;
    }
    entry->timeoutSeconds = record->timeoutSeconds;
    return PartTableResult::Success;
}

}  // namespace

PartSourceTable::PartSourceTable() = default;

// Sources still held (also one kept in a Closed slot after a failed Open) go
// with their slots.
PartSourceTable::~PartSourceTable() = default;

PartSourceEntry* PartSourceTable::SlotAt(int32_t index) {
    if (index < 0 || index >= kMaxParts) return nullptr;
    return &slots_[static_cast<size_t>(index)];
}

PartTableResult PartSourceTable::Initialize(std::unique_ptr<CacheDirectory> cacheDirectory) {
    // Stored before the hook runs, because the hook gets only a borrowed pointer. The table keeps
    // the directory even when the hook refuses.
    cacheDirectory_ = std::move(cacheDirectory);
    return InitializeSources(cacheDirectory_.get()) ? PartTableResult::Success
                                                    : PartTableResult::Refused;
}

PartTableResult PartSourceTable::Uninitialize() {
    // The hook runs first, while the cache directory it may still be using exists.
    UninitializeSources();
    cacheDirectory_.reset();
    return PartTableResult::Success;
}

// The search for a slot comes before the record is looked at, so a full table answers OutOfRange
// even for a bad record. With slots 0 and 2 in use, the new part goes to slot 1. On failure *index
// is not written.
PartTableResult PartSourceTable::AddPart(const PartSourceRecord* record, int32_t* index) {
    int32_t free = -1;
    for (int32_t i = 0; i < kMaxParts; ++i) {
        if (!slots_[static_cast<size_t>(i)].InUse()) {
            free = i;
            break;
        }
    }
    if (free < 0) return PartTableResult::OutOfRange;
    PartSourceEntry entry;
    if (PartTableResult r = EntryFromRecord(record, &entry); r != PartTableResult::Success) return r;
    entry.state = PartState::Closed;
    // The hook gets the new entry as an argument, since the slot at this index is still unused.
    if (!AddPartSource(entry, free)) return PartTableResult::Refused;
    slots_[static_cast<size_t>(free)] = std::move(entry);
    if (index) *index = free;
    return PartTableResult::Success;
}

PartTableResult PartSourceTable::RemovePart(int32_t index) {
    PartSourceEntry* slot = SlotAt(index);
    if (!slot) return PartTableResult::OutOfRange;
    // A part has to be closed before it can be removed. Removing an unused slot passes this test
    // and succeeds if the hook agrees.
    if (slot->state == PartState::Opened || slot->state == PartState::Paused)
        return PartTableResult::Refused;
    if (!RemovePartSource(index)) return PartTableResult::Refused;
    *slot = PartSourceEntry();
    return PartTableResult::Success;
}

PartTableResult PartSourceTable::UpdatePart(int32_t index, const PartSourceRecord* record) {
    PartSourceEntry* slot = SlotAt(index);
    if (!slot) return PartTableResult::OutOfRange;
    PartSourceEntry entry;
    if (PartTableResult r = EntryFromRecord(record, &entry); r != PartTableResult::Success) return r;
    if (!UpdatePartSource(index, entry)) return PartTableResult::Refused;
    entry.state = slot->state;
    // The live source moves into the new entry first; otherwise the assignment below would destroy
    // it. openFailure is not carried over, so an earlier opening failure is forgotten.
    entry.source = std::move(slot->source);
    *slot = std::move(entry);
    return PartTableResult::Success;
}

// Counts by scanning, because removed parts leave gaps: the count is not the highest index plus
// one.
int32_t PartSourceTable::GetPartCount() {
    int32_t count = 0;
    for (const PartSourceEntry& slot : slots_) {
        if (slot.InUse()) ++count;
    }
    return count;
}

// The slot keeps ownership; the pointer is good only until the source is destroyed, for instance
// by closing the part.
PartDataSource* PartSourceTable::GetPartSource(int32_t index) {
    PartSourceEntry* slot = SlotAt(index);
    return slot ? slot->source.get() : nullptr;
}

PartSourceFailure PartSourceTable::LastFailureOf(int32_t index) {
    PartSourceEntry* slot = SlotAt(index);
    if (!slot) return {};
    // A source that exists answers for itself; openFailure counts only while there is none.
    return slot->source ? slot->source->LastFailure() : slot->openFailure;
}

PartState PartSourceTable::GetPartState(int32_t index) {
    PartSourceEntry* slot = SlotAt(index);
    return slot ? slot->state : PartState::Empty;
}

PartTableResult PartSourceTable::OpenPart(int32_t index) {
    PartSourceEntry* slot = SlotAt(index);
    if (!slot) return PartTableResult::OutOfRange;
    // Only Opened returns early. A Paused part goes through the hook and the source's Open again,
    // and becomes Opened if both succeed.
    if (slot->state == PartState::Opened) return PartTableResult::Success;
    if (!OpenPartSource(index)) return PartTableResult::OpenFailed;
    // A source the hook created stays in the slot when Open fails; the next
    // OpenPart opens it again.
    if (!slot->source || slot->source->Open() != PartStatus::Success)
        return PartTableResult::NoSource;
    slot->state = PartState::Opened;
    return PartTableResult::Success;
}

// An unused slot never changes state: closing it has nothing to do, pausing or
// resuming it is refused (it would otherwise read Paused or Opened without a part).
PartTableResult PartSourceTable::ClosePart(int32_t index) {
    PartSourceEntry* slot = SlotAt(index);
    if (!slot) return PartTableResult::OutOfRange;
    // A Closed slot returns Success without calling the hook, so a source kept there after a
    // failed Open stays for the next OpenPart.
    if (slot->state != PartState::Closed && slot->InUse()) {
        if (!ClosePartSource(index)) return PartTableResult::Refused;
        slot->state = PartState::Closed;
    }
    return PartTableResult::Success;
}

PartTableResult PartSourceTable::PausePart(int32_t index) {
    PartSourceEntry* slot = SlotAt(index);
    if (!slot) return PartTableResult::OutOfRange;
    if (!slot->InUse()) return PartTableResult::Refused;
    // Pausing a part that is already Paused succeeds without calling the hook again.
    if (slot->state != PartState::Paused) {
        if (!PausePartSource(index)) return PartTableResult::Refused;
        slot->state = PartState::Paused;
    }
    return PartTableResult::Success;
}

PartTableResult PartSourceTable::ResumePart(int32_t index) {
    PartSourceEntry* slot = SlotAt(index);
    if (!slot) return PartTableResult::OutOfRange;
    if (!slot->InUse()) return PartTableResult::Refused;
    if (slot->state != PartState::Opened) {
        if (!ResumePartSource(index)) return PartTableResult::Refused;
        slot->state = PartState::Opened;
    }
    return PartTableResult::Success;
}

bool PartSourceTable::DestroyPartSource(int32_t index) {
    PartSourceEntry* slot = SlotAt(index);
    if (!slot) return false;
    // Leaves the state alone; ClosePart sets it once the hook has returned true. A slot without a
    // source counts as success too.
    slot->source.reset();
    return true;
}

// The default hooks accept everything except opening and closing, so a deriving table has to
// supply those two before a part can be opened.
bool PartSourceTable::InitializeSources(CacheDirectory*) {
    return true;
}
void PartSourceTable::UninitializeSources() {}
bool PartSourceTable::AddPartSource(const PartSourceEntry&, int32_t) {
    return true;
}
bool PartSourceTable::RemovePartSource(int32_t) {
    return true;
}
bool PartSourceTable::UpdatePartSource(int32_t, const PartSourceEntry&) {
    return true;
}
bool PartSourceTable::OpenPartSource(int32_t) {
    return false;
}
bool PartSourceTable::ClosePartSource(int32_t) {
    return false;
}
bool PartSourceTable::PausePartSource(int32_t) {
    return true;
}
bool PartSourceTable::ResumePartSource(int32_t) {
    return true;
}
