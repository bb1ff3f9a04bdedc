/*
 * Creates a slot's segment source when it is opened and gives it the objects the whole stream
 * shares: buffer pool, transfer engine and resource cache. These are made during an open, kept in
 * the table and reused by later opens; closing a part destroys its source alone. Each open
 * combines two records with the same index, the slot's request settings and the playlist's
 * segment. Pausing and resuming are passed on to the live source.
 */
#include "Zelvora/source/HlsPartSourceTable.h"

#include <algorithm>
#include <climits>
#include <new>

#include "Zelvora/source/HlsResourceCache.h"
#include "Zelvora/source/HlsSegmentSource.h"
#include "Zelvora/source/HttpTransferEngine.h"
#include "Zelvora/source/SlotBufferPool.h"

HlsPartSourceTable::HlsPartSourceTable(std::shared_ptr<const HlsSegmentList> segments,
                                       HlsRefreshHook refresh, bool localAllowed)
    : segments_(std::move(segments)), refresh_(std::move(refresh)), localAllowed_(localAllowed) {}

HlsPartSourceTable::~HlsPartSourceTable() {
    // The sources go before the transfer thread they share.
    for (int32_t i = 0; i < SlotCount(); ++i) DestroyPartSource(i);
}

bool HlsPartSourceTable::OpenPartSource(int32_t index) {
    PartSourceEntry* slot = SlotAt(index);
    if (!slot || !slot->InUse() || !segments_ || static_cast<size_t>(index) >= segments_->size())
        return false;
    // Opening an open part succeeds and keeps the running source, so changed slot settings take
    // effect only after a close.
    if (slot->source) return true;
    HttpSourceSettings http;
    http.referer = slot->referer;
    http.cookie = slot->cookie;
    http.userAgent = slot->userAgent;
    http.extraHeaders = slot->extraHeaders;
    http.timeoutSeconds = slot->timeoutSeconds;
    http.bufferKilobytes = static_cast<int32_t>(std::min<uint32_t>(httpBlockKiB, INT32_MAX));
    http.bufferCount = static_cast<int32_t>(std::min<uint32_t>(httpBlockCount, INT32_MAX));
    const uint64_t slotBytes = uint64_t{httpBlockKiB} * 1024;
    try {
        // The pool is replaced when httpBlockKiB has changed since the last open. The defaults, 64
        // and 80, give buffers of 65536 bytes and a second argument of 5242880. A size outside the
        // range leaves slotPool_ as it is.
        if (slotBytes >= 1024 && slotBytes <= UINT32_MAX / 2 &&
            (!slotPool_ || slotPool_->BufferBytes() != slotBytes))
            slotPool_ = std::make_shared<SlotBufferPool>(static_cast<uint32_t>(slotBytes),
                                                         slotBytes * httpBlockCount);
        if (!engine_) engine_ = std::make_shared<HttpTransferEngine>();
        http.slotPool = slotPool_;
        http.engine = engine_;
        http.cancel = cancel;
        // The cache is built once, from the settings of the first slot opened, so its fetches keep
        // using that slot's referer, cookie and headers. It must be made before http is moved away
        // below.
        if (!cache_) cache_ = std::make_shared<HlsResourceCache>(http, localAllowed_);
        HlsSourceSettings settings;
        settings.http = std::move(http);
        settings.reconnect = reconnect;
        settings.localAllowed = localAllowed_;
        settings.cache = cache_;
        settings.refresh = refresh_;
        // Works on a copy, since the segment list is const and shared; replacing the address
        // affects this source only.
        HlsSegment segment = (*segments_)[static_cast<size_t>(index)];
        segment.uri = slot->location;  // the host's answer, if it gave one
        slot->source.reset(new (std::nothrow)
                               HlsSegmentSource(std::move(segment), std::move(settings)));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return slot->source != nullptr;
}

bool HlsPartSourceTable::ClosePartSource(int32_t index) {
    if (!SlotAt(index)) return false;
    return DestroyPartSource(index);
}

bool HlsPartSourceTable::PausePartSource(int32_t index) {
    PartSourceEntry* slot = SlotAt(index);
    if (!slot || !slot->source) return false;
    slot->source->Pause();
    return true;
}

bool HlsPartSourceTable::ResumePartSource(int32_t index) {
    PartSourceEntry* slot = SlotAt(index);
    if (!slot || !slot->source) return false;
    slot->source->Resume();
    return true;
}

bool HlsPartSourceTable::UpdatePartSource(int32_t index, const PartSourceEntry&) {
    return SlotAt(index) != nullptr;
}

HlsSegmentSource* HlsPartSourceTable::SegmentSourceAt(int32_t index) {
    PartSourceEntry* slot = SlotAt(index);
    // Also null when the slot has no source or one of another type.
    return slot ? dynamic_cast<HlsSegmentSource*>(slot->source.get()) : nullptr;
}

// The pool, engine and cache are left in place here and last until the table itself goes.
void HlsPartSourceTable::UninitializeSources() {
    for (int32_t i = 0; i < SlotCount(); ++i) {
        PartSourceEntry* slot = SlotAt(i);
        if (slot && slot->source) {
            ClosePart(i);
            DestroyPartSource(i);
        }
    }
}
