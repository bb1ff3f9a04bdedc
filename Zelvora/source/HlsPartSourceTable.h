// The part source table of an HLS playlist: one HlsSegmentSource per
// segment, made from the slot's settings (its location is the segment's
// address, which a host answer may have replaced) and the segment's record.
// Like the HTTP table, all sources share the stream's transfer thread, its
// pool of ring buffers and its cancel; they also share the stream's keys and
// initialisation sections, and the refresh hook.
#pragma once

#include <cstdint>
#include <memory>

#include "Zelvora/source/HlsSegment.h"
#include "Zelvora/source/PartSourceTable.h"

class CancelSignal;
class HlsResourceCache;
class HlsSegmentSource;
class HttpTransferEngine;
class SlotBufferPool;

class HlsPartSourceTable : public PartSourceTable {
public:
    // segments: one record per part, in part order (the table keeps a reference).
    HlsPartSourceTable(std::shared_ptr<const HlsSegmentList> segments, HlsRefreshHook refresh,
                       bool localAllowed);
    ~HlsPartSourceTable() override;

    uint32_t httpBlockKiB = 64;            ///< one ring slot of every transfer, KiB
    uint32_t httpBlockCount = 80;          ///< ring slots of every transfer
    bool reconnect = true;                 ///< resume broken transfers
    const CancelSignal* cancel = nullptr;  ///< the stream's cancel; not owned

    bool OpenPartSource(int32_t index) override;
    bool ClosePartSource(int32_t index) override;
    bool PausePartSource(int32_t index) override;
    bool ResumePartSource(int32_t index) override;
    // A live source keeps its address; the next one made for the slot takes the new one.
    bool UpdatePartSource(int32_t index, const PartSourceEntry& newEntry) override;

    // The segment source of the slot at index, or null.
    HlsSegmentSource* SegmentSourceAt(int32_t index);
    // The stream's keys and sections (null before the first open).
    HlsResourceCache* Cache() const { return cache_.get(); }

protected:
    void UninitializeSources() override;

private:
    std::shared_ptr<const HlsSegmentList> segments_;
    HlsRefreshHook refresh_;
    const bool localAllowed_;
    std::shared_ptr<SlotBufferPool> slotPool_;
    std::shared_ptr<HttpTransferEngine> engine_;
    std::shared_ptr<HlsResourceCache> cache_;
};
