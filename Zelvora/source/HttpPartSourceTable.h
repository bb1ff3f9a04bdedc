// The part source table for parts fetched over HTTP: its hooks create,
// close, pause, resume and update an HttpDataSource per slot. Every
// source gets the slot's strings and timeout and the table's block geometry;
// all share one pool of ring buffers, so that memory stays flat however many
// parts the playlist has, and one transfer thread (HttpTransferEngine), made
// with the first open and joined when the table goes, and the stream's cancel.
#pragma once

#include <cstdint>
#include <memory>

#include "Zelvora/source/PartSourceTable.h"

class CancelSignal;
class HttpDataSource;
class HttpTransferEngine;
class SlotBufferPool;

class HttpPartSourceTable : public PartSourceTable {
public:
    HttpPartSourceTable() = default;
    ~HttpPartSourceTable() override;

    // Set by the engine after construction: one ring slot in KiB and the
    // number of slots, the same for every part.
    uint32_t httpBlockKiB = 64;
    uint32_t httpBlockCount = 80;
    // The stream's cancel, handed to every source; null: never cancelled. Not owned.
    const CancelSignal* cancel = nullptr;

    // Public for the engine and tests; each refuses an index outside the table.
    bool OpenPartSource(int32_t index) override;
    bool ClosePartSource(int32_t index) override;
    bool PausePartSource(int32_t index) override;
    bool ResumePartSource(int32_t index) override;
    bool UpdatePartSource(int32_t index, const PartSourceEntry& newEntry) override;

    // The HTTP source of the slot at index, or null when it has none (or the
    // index is outside the table). Checked: a source of another kind gives null.
    HttpDataSource* HttpSourceAt(int32_t index);

    // The ring buffers the parts pass on to each other (null before the first open).
    SlotBufferPool* SlotPool() const { return slotPool_.get(); }

protected:
    // Closes every slot that has a source; destruction closes nothing more.
    void UninitializeSources() override;

private:
    // Made at the first open, for the geometry the engine set: keeps up to
    // one ring's worth of buffers between transfers.
    std::shared_ptr<SlotBufferPool> slotPool_;
    // Made at the first open.
    std::shared_ptr<HttpTransferEngine> engine_;
};
