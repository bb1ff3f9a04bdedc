// The part source table: 128 slots of part settings, each with a state and,
// while the part is in use, its PartDataSource. The operations move slots
// between states; what opening, closing, pausing and resuming means for a
// kind of source is left to the virtual hooks of the deriving table.
//
//   Empty --AddPart--> Closed --OpenPart--> Opened <--Pause/ResumePart--> Paused
//   Opened/Paused --ClosePart--> Closed;  Paused --OpenPart--> Opened
//   Closed --RemovePart--> Empty;  UpdatePart keeps state and source.
//
// No lock: the engine and the byte stream serialise every call.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "Zelvora/source/CacheDirectory.h"
#include "Zelvora/source/PartSourceRecord.h"

// What the table operations return. The numbers are part of the interface.
enum class PartTableResult : int32_t {
    Success = 0,        ///< done; the slot is in the state the operation names
    Refused = 1,        ///< a hook said no, or the slot's state forbids it; the slot is unchanged
    NoSource = 2,       ///< OpenPart: the hook left no source, or the source's Open failed;
                        ///< the slot keeps its state (and a source it holds, for the next try)
    NotSupported = 3,   ///< pause and resume of the abstract interface
    OutOfRange = 4,     ///< the index is outside the table, or AddPart found no free slot
    InvalidRecord = 5,  ///< no record, an empty location, an unterminated field or no memory
    OpenFailed = 6,     ///< the OpenPartSource hook failed; the slot keeps its state
};

// The operations the engine and the byte stream use.
class IPartSourceTable {
public:
    virtual ~IPartSourceTable() = default;
    // Takes ownership of cacheDirectory (may be null).
    virtual PartTableResult Initialize(std::unique_ptr<CacheDirectory> cacheDirectory) = 0;
    virtual PartTableResult Uninitialize() = 0;
    virtual PartTableResult AddPart(const PartSourceRecord* record, int32_t* index) = 0;
    virtual PartTableResult RemovePart(int32_t index) = 0;
    virtual PartTableResult UpdatePart(int32_t /*index*/, const PartSourceRecord* /*record*/) {
        return PartTableResult::OutOfRange;
    }
    virtual int32_t GetMaxParts() { return 2147483647; }
    virtual int32_t GetPartCount() = 0;
    virtual PartDataSource* GetPartSource(int32_t index) = 0;
    virtual PartState GetPartState(int32_t index) = 0;
    virtual PartTableResult OpenPart(int32_t index) = 0;
    virtual PartTableResult ClosePart(int32_t index) = 0;
    virtual PartTableResult PausePart(int32_t /*index*/) { return PartTableResult::NotSupported; }
    virtual PartTableResult ResumePart(int32_t /*index*/) { return PartTableResult::NotSupported; }
};

class PartSourceTable : public IPartSourceTable {
public:
    static constexpr int32_t kMaxParts = 128;

    PartSourceTable();
    ~PartSourceTable() override;
    PartSourceTable(const PartSourceTable&) = delete;
    PartSourceTable& operator=(const PartSourceTable&) = delete;

    PartTableResult Initialize(std::unique_ptr<CacheDirectory> cacheDirectory) override;
    PartTableResult Uninitialize() override;
    // Takes the lowest free slot; *index (optional) receives it.
    PartTableResult AddPart(const PartSourceRecord* record, int32_t* index) override;
    PartTableResult RemovePart(int32_t index) override;
    PartTableResult UpdatePart(int32_t index, const PartSourceRecord* record) override;
    int32_t GetMaxParts() override { return kMaxParts; }
    int32_t GetPartCount() override;
    PartDataSource* GetPartSource(int32_t index) override;  ///< null outside 0..127
    PartState GetPartState(int32_t index) override;         ///< Empty outside 0..127
    // Why part index last failed: its source's last failure, or, when it has
    // no source, why the opening hook could not make one.
    PartSourceFailure LastFailureOf(int32_t index);
    PartTableResult OpenPart(int32_t index) override;
    PartTableResult ClosePart(int32_t index) override;
    PartTableResult PausePart(int32_t index) override;
    PartTableResult ResumePart(int32_t index) override;

protected:
    // Hooks, each for the slot at index (0..127, checked by the operations;
    // a hook called directly must check it itself, see SlotAt).
    virtual bool InitializeSources(CacheDirectory* cacheDirectory);
    virtual void UninitializeSources();
    virtual bool AddPartSource(const PartSourceEntry& newEntry, int32_t index);
    virtual bool RemovePartSource(int32_t index);
    // Settings change: newEntry holds the new strings; the slot still holds
    // the old ones and the live source.
    virtual bool UpdatePartSource(int32_t index, const PartSourceEntry& newEntry);
    // On success the slot holds a source; a slot that already has one keeps it.
    virtual bool OpenPartSource(int32_t index);
    virtual bool ClosePartSource(int32_t index);
    virtual bool PausePartSource(int32_t index);
    virtual bool ResumePartSource(int32_t index);

    // The slot at index, or null outside 0..127.
    PartSourceEntry* SlotAt(int32_t index);
    // Destroys the slot's source, if any: the closing hook both variants share.
    bool DestroyPartSource(int32_t index);
    CacheDirectory* GetCacheDirectory() const { return cacheDirectory_.get(); }

private:
    std::unique_ptr<CacheDirectory> cacheDirectory_;  ///< owned from Initialize to Uninitialize
    std::array<PartSourceEntry, kMaxParts> slots_;
};
