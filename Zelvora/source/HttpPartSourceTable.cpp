/*
 * Turns the entries of a part table into live HTTP sources and takes them down again. Opening
 * copies a slot's strings and timeout into a settings object, adds the buffer pool, transfer
 * engine and cancel signal that the sources share, and stores the new source in the slot. Pausing,
 * resuming and updating then act on that stored source.
 */
#include "Zelvora/source/HttpPartSourceTable.h"

#include <algorithm>
#include <climits>
#include <new>

#include "Zelvora/source/HttpDataSource.h"
#include "Zelvora/source/HttpTransferEngine.h"
#include "Zelvora/source/SlotBufferPool.h"

namespace {

int32_t AsInt32(uint32_t value) { return static_cast<int32_t>(std::min<uint32_t>(value, INT32_MAX)); }

}  // namespace

HttpPartSourceTable::~HttpPartSourceTable() {
    // The sources go before the transfer thread they share.
    for (int32_t i = 0; i < SlotCount(); ++i) DestroyPartSource(i);
}

// A slot that already has a source answers true and keeps it, so strings changed in the slot since
// then are not picked up here.
bool HttpPartSourceTable::OpenPartSource(int32_t index) {
    PartSourceEntry* slot = SlotAt(index);
    if (!slot) return false;
    if (slot->source) return true;
    if (slot->location.empty()) return false;
    HttpSourceSettings settings;
    settings.url = slot->location;
    settings.referer = slot->referer;
    settings.cookie = slot->cookie;
    settings.userAgent = slot->userAgent;
    settings.extraHeaders = slot->extraHeaders;
    settings.timeoutSeconds = slot->timeoutSeconds;
    settings.bufferKilobytes = AsInt32(httpBlockKiB);
    settings.bufferCount = AsInt32(httpBlockCount);
    uint64_t slotBytes = uint64_t{httpBlockKiB} * 1024;
    // A pool serves one buffer size, so another block size gets a new pool, while a size out of
    // range makes none. With 80 blocks of 64 KiB, slotBytes is 65536 and the pool's limit 5242880
    // bytes.
    if (slotBytes >= 1024 && slotBytes <= UINT32_MAX / 2 && (!slotPool_ || slotPool_->BufferBytes() != slotBytes)) {
        slotPool_ = std::make_shared<SlotBufferPool>(static_cast<uint32_t>(slotBytes), slotBytes * httpBlockCount);
    }
    settings.slotPool = slotPool_;
    // The engine starts its thread only with its first transfer, so making it here costs no thread
    // yet.
    if (!engine_) engine_.reset(new (std::nothrow) HttpTransferEngine());
    if (!engine_) return false;
    settings.engine = engine_;
    settings.cancel = cancel;
    slot->source.reset(new (std::nothrow) HttpDataSource(std::move(settings)));
    return slot->source != nullptr;
}

bool HttpPartSourceTable::ClosePartSource(int32_t index) {
    if (!SlotAt(index)) return false;
    return DestroyPartSource(index);
}

bool HttpPartSourceTable::PausePartSource(int32_t index) {
    PartSourceEntry* slot = SlotAt(index);
    if (!slot || !slot->source) return false;
    slot->source->Pause();
    return true;
}

bool HttpPartSourceTable::ResumePartSource(int32_t index) {
    PartSourceEntry* slot = SlotAt(index);
    if (!slot || !slot->source) return false;
    slot->source->Resume();
    return true;
}

HttpDataSource* HttpPartSourceTable::HttpSourceAt(int32_t index) {
    PartSourceEntry* slot = SlotAt(index);
    return slot ? dynamic_cast<HttpDataSource*>(slot->source.get()) : nullptr;
}

bool HttpPartSourceTable::UpdatePartSource(int32_t index, const PartSourceEntry& newEntry) {
    PartSourceEntry* slot = SlotAt(index);
    if (!slot) return false;
    if (!slot->source) return true;
    // Absent values keep the source's old ones; agent and timeout stay.
    HttpDataSource* source = HttpSourceAt(index);
    if (!source) return false;
    // An empty string becomes a null pointer, so an update can replace a value but not clear it.
    // The pointers lead into newEntry, which must outlive their use.
    auto present = [](const std::string& value) { return value.empty() ? nullptr : &value; };
    source->UpdateSettings(present(newEntry.location), present(newEntry.cookie), present(newEntry.referer),
                           present(newEntry.extraHeaders));
    return true;
}

void HttpPartSourceTable::UninitializeSources() {
    for (int32_t i = 0; i < SlotCount(); ++i) {
        PartSourceEntry* slot = SlotAt(i);
        if (slot && slot->source) {
            ClosePart(i);
            // A source kept in a Closed slot after a failed open goes too.
            DestroyPartSource(i);
        }
    }
}
