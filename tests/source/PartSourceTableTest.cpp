/*
 * Pins down the rules of PartSourceTable: how slots are handed out, which records are refused, how
 * a slot moves between Empty, Closed, Opened and Paused, and who frees the sources and the cache
 * directory. ScriptedTable replaces the hooks with ones that count their calls and answer as told,
 * and its open hook puts a ScriptedSource into the slot. A public call checks the index and the
 * state first, then asks the hook, and changes the slot when the hook agrees. The tests therefore
 * compare results, states and hook counts together.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Zelvora/source/PartSourceTable.h"

namespace {

// A source whose Open answers what the test asks; counts destructions.
class ScriptedSource : public PartDataSource {
public:
    ScriptedSource(PartStatus openStatus, std::shared_ptr<int> destroyed)
        : openStatus_(openStatus), destroyed_(std::move(destroyed)) {}
    // Counts through the shared counter, so the test can still read it after the table and its
    // sources are gone.
    ~ScriptedSource() override { ++*destroyed_; }
    // Counts every attempt, including failed ones, which shows whether a kept source was opened
    // again.
    PartStatus Open() override {
        ++opens;
        return openStatus_;
    }
    // Behaves like a source at its end: no bytes and no error.
    PartStatus Read(void*, uint32_t, uint32_t* bytesRead) override {
        if (bytesRead) *bytesRead = 0;
        return PartStatus::Success;
    }
    PartStatus Seek(int64_t) override { return PartStatus::Success; }
    PartStatus GetSize(int64_t* size) override {
        *size = 0;
        return PartStatus::Success;
    }
    // Changes the answer for later Open calls only, so a source that failed once can be made to
    // succeed.
    void SetOpenStatus(PartStatus status) { openStatus_ = status; }
    int opens = 0;

private:
    PartStatus openStatus_;
    std::shared_ptr<int> destroyed_;  ///< outlives the table that frees the source
};

// A table whose hooks count their calls and answer as told.
class ScriptedTable : public PartSourceTable {
public:
    // Running totals for each hook. Assigning an empty value sets them all back to 0.
    struct Calls {
        int init = 0, uninit = 0, add = 0, remove = 0, update = 0, open = 0, close = 0, pause = 0,
            resume = 0;
    };
    Calls calls;
    // A flag set to false makes its hook refuse. The table reports this as Refused, except for
    // open, where it is OpenFailed.
    bool allowInit = true, allowAdd = true, allowRemove = true, allowUpdate = true,
         allowOpen = true, allowClose = true, allowPause = true, allowResume = true;
    // Read when a source is created. Sources already in a slot keep their own answer, which is
    // changed with SetOpenStatus.
    PartStatus newSourceOpenStatus = PartStatus::Success;
    // Tests that outlive the table keep a copy of this pointer.
    std::shared_ptr<int> destroyedSources = std::make_shared<int>(0);
    CacheDirectory* seenCacheDirectory = nullptr;
    std::string seenUpdateCookie;
    std::string slotCookieDuringUpdate;

    using PartSourceTable::SlotAt;

protected:
    bool InitializeSources(CacheDirectory* dir) override {
        ++calls.init;
        seenCacheDirectory = dir;
        return allowInit;
    }
    void UninitializeSources() override { ++calls.uninit; }
    bool AddPartSource(const PartSourceEntry&, int32_t) override {
        ++calls.add;
        return allowAdd;
    }
    bool RemovePartSource(int32_t) override {
        ++calls.remove;
        return allowRemove;
    }
    // Notes the new cookie from entry and the one still in the slot at this moment. Together they
    // show that the table overwrites the slot only after the hook has agreed.
    bool UpdatePartSource(int32_t index, const PartSourceEntry& entry) override {
        ++calls.update;
        seenUpdateCookie = entry.cookie;
        slotCookieDuringUpdate = SlotAt(index)->cookie;
        return allowUpdate;
    }
    // Fills the slot and leaves calling the source's Open to the table. Refusing comes first, so a
    // refused open creates no source.
    bool OpenPartSource(int32_t index) override {
        ++calls.open;
        if (!allowOpen) return false;
        PartSourceEntry* slot = SlotAt(index);
        // A source left over from an earlier attempt is kept. Replacing it would break the tests
        // that compare source pointers across two opens.
        if (!slot->source)
            slot->source = std::make_unique<ScriptedSource>(newSourceOpenStatus, destroyedSources);
        return true;
    }
    bool ClosePartSource(int32_t index) override {
        ++calls.close;
        // The order matters: when closing is not allowed, the && stops before DestroyPartSource
        // and the source survives.
        return allowClose && DestroyPartSource(index);
    }
    bool PausePartSource(int32_t) override {
        ++calls.pause;
        return allowPause;
    }
    bool ResumePartSource(int32_t) override {
        ++calls.resume;
        return allowResume;
    }
};

// Starts from an all-zero record, so a field that is not set reads as empty text or a null
// pointer.
PartSourceRecord Record(const std::string& location, const std::string& cookie = "") {
    PartSourceRecord r{};
    EXPECT_TRUE(SetRecordField(r.location, location));
    EXPECT_TRUE(SetRecordField(r.cookie, cookie));
    r.timeoutSeconds = 30;
    return r;
}

// Adds a part that has to be accepted and returns its index, or -1 with the test marked failed.
int32_t Add(PartSourceTable& t, const std::string& location) {
    PartSourceRecord r = Record(location);
    int32_t index = -1;
    EXPECT_EQ(t.AddPart(&r, &index), PartTableResult::Success);
    return index;
}

// The table grows with the parts added, up to its maximum; a slot freed in
// the middle is the next one taken, and adding goes on after the last one.
TEST(PartSourceTable, FillsSlotsInOrderAndReusesTheLowestFreeOne) {
    constexpr int32_t kMax = PartSourceTable::kMaxParts;
    // A day has 86400 seconds, so 2-second segments need 43200 slots, and 50000 leaves some room.
    static_assert(kMax >= 50000, "a day of 2 s segments");
    ScriptedTable t;
    EXPECT_EQ(t.GetMaxParts(), kMax);
    PartSourceRecord r = Record("part");
    for (int32_t i = 0; i < kMax; ++i) {
        int32_t index = -1;
        ASSERT_EQ(t.AddPart(&r, &index), PartTableResult::Success) << i;
        ASSERT_EQ(index, i);
    }
    EXPECT_EQ(t.GetPartCount(), kMax);
    EXPECT_EQ(t.GetPartState(kMax - 1), PartState::Closed);

    PartSourceRecord extra = Record("one too many");
    int32_t index = -1;
    // The full table refuses the part and leaves the caller's index untouched at -1.
    EXPECT_EQ(t.AddPart(&extra, &index), PartTableResult::OutOfRange);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(t.GetPartState(kMax), PartState::Empty);

    // Removed from high to low, so the refill order below cannot be explained by reusing the slot
    // freed last. 70000 has to be a slot below the last one, so kMax must stay above 70001.
    for (int32_t removed : {kMax - 1, 70000, 5}) ASSERT_EQ(t.RemovePart(removed), PartTableResult::Success);
    EXPECT_EQ(t.GetPartState(5), PartState::Empty);
    EXPECT_EQ(t.GetPartCount(), kMax - 3);
    // The freed slots come back lowest first: 5, then 70000, then the last one. After that the
    // table is full again and refuses extra.
    EXPECT_EQ(Add(t, "again"), 5);
    EXPECT_EQ(t.SlotAt(5)->location, "again");
    EXPECT_EQ(Add(t, "later"), 70000);
    EXPECT_EQ(Add(t, "last"), kMax - 1);
    EXPECT_EQ(t.AddPart(&extra, &index), PartTableResult::OutOfRange);

    // A small table ends after its last part: the next index names no slot.
    ScriptedTable small;
    for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(Add(small, "p" + std::to_string(i)), i);
    EXPECT_EQ(small.GetPartState(3), PartState::Empty);
    // Three parts fill indexes 0 to 2. Index 3 lies outside the table, which is a different answer
    // from the one for a freed slot within it.
    EXPECT_EQ(small.ClosePart(3), PartTableResult::OutOfRange);
    EXPECT_EQ(small.OpenPart(3), PartTableResult::OutOfRange);
    EXPECT_EQ(small.calls.open, 0);
}

TEST(PartSourceTable, RejectsBadRecordsWithoutTakingASlot) {
    PartSourceRecord empty = Record("");
    PartSourceRecord unterminatedLocation = Record("x");
    // Fills the whole array, its last byte included, so no terminator is left. The table must
    // search within the field's size, because an unbounded string function would read past it.
    std::memset(unterminatedLocation.location, 'a', sizeof unterminatedLocation.location);
    PartSourceRecord unterminatedCookie = Record("x");
    std::memset(unterminatedCookie.cookie, 'c', sizeof unterminatedCookie.cookie);
    PartSourceRecord unterminatedToken = Record("x");
    std::memset(unterminatedToken.accessToken, 't', sizeof unterminatedToken.accessToken);
    struct Case {
        const char* name;
        const PartSourceRecord* record;
    } cases[] = {
        {"null record", nullptr},
        {"empty location", &empty},
        {"location without terminator", &unterminatedLocation},
        {"cookie without terminator", &unterminatedCookie},
        {"token without terminator", &unterminatedToken},
    };
    // Each record is tried twice on a fresh table: as a new part, which must not reach the add
    // hook or take a slot, and as an update, which must leave the location "p" in place.
    for (const Case& c : cases) {
        ScriptedTable t;
        int32_t index = -1;
        EXPECT_EQ(t.AddPart(c.record, &index), PartTableResult::InvalidRecord) << c.name;
        EXPECT_EQ(t.GetPartCount(), 0) << c.name;
        EXPECT_EQ(t.calls.add, 0) << c.name;
        EXPECT_EQ(t.GetPartState(0), PartState::Empty) << c.name << ": the table did not grow";
        ASSERT_EQ(Add(t, "p"), 0);
        EXPECT_EQ(t.UpdatePart(0, c.record), PartTableResult::InvalidRecord) << c.name;
        EXPECT_EQ(t.SlotAt(0)->location, "p") << c.name;
    }
}

TEST(PartSourceTable, AddCopiesOnlyTheValuesThatAreSet) {
    ScriptedTable t;
    PartSourceRecord r = Record("http://h/p1", "k=v");
    ASSERT_TRUE(SetRecordField(r.accessToken, "tok"));
    ASSERT_TRUE(SetRecordField(r.userAgent, "agent"));
    std::string headers = "X-A: 1\r\n";
    // Unlike the character arrays in the record, this field is only a pointer to the caller's
    // text.
    r.extraHeaders = headers.c_str();
    int32_t index = -1;
    ASSERT_EQ(t.AddPart(&r, &index), PartTableResult::Success);
    headers = "changed";  // the table keeps its own copy
    const PartSourceEntry& e = *t.SlotAt(index);
    EXPECT_EQ(e.location, "http://h/p1");
    EXPECT_EQ(e.accessToken, "tok");
    EXPECT_EQ(e.cookie, "k=v");
    EXPECT_EQ(e.userAgent, "agent");
    EXPECT_EQ(e.referer, "");
    // An unset text is stored as an empty string, and TextOrNull turns it into a null pointer for
    // callers that need to see the difference.
    EXPECT_EQ(TextOrNull(e.referer), nullptr);
    EXPECT_EQ(e.extraHeaders, "X-A: 1\r\n");
    EXPECT_EQ(e.timeoutSeconds, 30);
    EXPECT_EQ(e.state, PartState::Closed);
    EXPECT_EQ(e.source, nullptr);

    // The record is valid this time and the refusal comes from the hook. The count and the slots
    // must still look as if nothing had been added.
    t.allowAdd = false;
    PartSourceRecord refused = Record("http://h/p2");
    EXPECT_EQ(t.AddPart(&refused, &index), PartTableResult::Refused);
    EXPECT_EQ(t.GetPartCount(), 1);
    EXPECT_EQ(t.SlotAt(1), nullptr) << "a refused part takes no slot";
    EXPECT_EQ(t.GetPartState(1), PartState::Empty);
}

TEST(PartSourceTable, RecordFieldsNeverOverflow) {
    PartSourceRecord r{};
    // The terminator needs a place too: 127 characters fit and 128 do not. For the location the
    // limit is 2047.
    EXPECT_TRUE(SetRecordField(r.accessToken, std::string(127, 't')));
    EXPECT_EQ(std::strlen(r.accessToken), 127u);
    EXPECT_FALSE(SetRecordField(r.accessToken, std::string(128, 't')));
    // The failed call also cleared the 127 characters stored before, so an old value cannot be
    // mistaken for the new one.
    EXPECT_STREQ(r.accessToken, "") << "a value that does not fit is refused, not cut";
    EXPECT_TRUE(SetRecordField(r.location, std::string(2047, 'l')));
    EXPECT_FALSE(SetRecordField(r.location, std::string(2048, 'l')));
}

// One scripted life of a slot: each step, its result, the state after it and
// the hook calls it made.
TEST(PartSourceTable, StateTransitionsFollowTheHooks) {
    enum Op { Open, Close, Pause, Resume, Remove };
    struct Step {
        const char* what;
        Op op;
        PartTableResult result;
        PartState after;
        // Totals since the start of the table, not calls made by this step. A step that runs no
        // hook repeats the numbers of the line before.
        int openCalls, closeCalls, pauseCalls, resumeCalls;
    };
    // Each step starts from the state the previous one left, so the order is part of the test.
    // Asking for the state a part already has succeeds without a hook, and removal is refused
    // until the part is closed. Opening a paused part goes through the open hook again, 1 to 2,
    // while the resume total stays at 1.
    const Step steps[] = {
        {"close a closed part: no hook", Close, PartTableResult::Success, PartState::Closed, 0, 0, 0, 0},
        {"open", Open, PartTableResult::Success, PartState::Opened, 1, 0, 0, 0},
        {"open an opened part: no hook", Open, PartTableResult::Success, PartState::Opened, 1, 0, 0, 0},
        {"remove an opened part", Remove, PartTableResult::Refused, PartState::Opened, 1, 0, 0, 0},
        {"resume an opened part: no hook", Resume, PartTableResult::Success, PartState::Opened, 1, 0, 0, 0},
        {"pause", Pause, PartTableResult::Success, PartState::Paused, 1, 0, 1, 0},
        {"pause a paused part: no hook", Pause, PartTableResult::Success, PartState::Paused, 1, 0, 1, 0},
        {"remove a paused part", Remove, PartTableResult::Refused, PartState::Paused, 1, 0, 1, 0},
        {"resume", Resume, PartTableResult::Success, PartState::Opened, 1, 0, 1, 1},
        {"pause again", Pause, PartTableResult::Success, PartState::Paused, 1, 0, 2, 1},
        {"open a paused part: no resume hook", Open, PartTableResult::Success, PartState::Opened, 2, 0, 2, 1},
        {"close", Close, PartTableResult::Success, PartState::Closed, 2, 1, 2, 1},
        {"remove a closed part", Remove, PartTableResult::Success, PartState::Empty, 2, 1, 2, 1},
    };
    ScriptedTable t;
    ASSERT_EQ(Add(t, "p"), 0);
    for (const Step& s : steps) {
        // No step expects this value, so an operation missing from the switch would show up as a
        // failure.
        PartTableResult r = PartTableResult::InvalidRecord;
        switch (s.op) {
            case Open:
                r = t.OpenPart(0);
                break;
            case Close:
                r = t.ClosePart(0);
                break;
            case Pause:
                r = t.PausePart(0);
                break;
            case Resume:
                r = t.ResumePart(0);
                break;
            case Remove:
                r = t.RemovePart(0);
                break;
        }
        EXPECT_EQ(r, s.result) << s.what;
        EXPECT_EQ(t.GetPartState(0), s.after) << s.what;
        EXPECT_EQ(t.calls.open, s.openCalls) << s.what;
        EXPECT_EQ(t.calls.close, s.closeCalls) << s.what;
        EXPECT_EQ(t.calls.pause, s.pauseCalls) << s.what;
        EXPECT_EQ(t.calls.resume, s.resumeCalls) << s.what;
    }
    // The second open reused the source already in the slot, so only one was ever made, and the
    // single close freed it.
    EXPECT_EQ(*t.destroyedSources, 1);
}

TEST(PartSourceTable, RefusingHooksLeaveTheSlotAsItWas) {
    ScriptedTable t;
    ASSERT_EQ(Add(t, "p"), 0);
    t.allowOpen = false;
    // OpenFailed means the hook itself refused. A source that was made but would not open gives
    // NoSource instead.
    EXPECT_EQ(t.OpenPart(0), PartTableResult::OpenFailed);
    EXPECT_EQ(t.GetPartState(0), PartState::Closed);
    t.allowOpen = true;
    ASSERT_EQ(t.OpenPart(0), PartTableResult::Success);
    PartDataSource* source = t.GetPartSource(0);

    t.allowPause = false;
    EXPECT_EQ(t.PausePart(0), PartTableResult::Refused);
    EXPECT_EQ(t.GetPartState(0), PartState::Opened);
    t.allowClose = false;
    // A refused close must leave the part usable, so both the state and the very same source are
    // checked.
    EXPECT_EQ(t.ClosePart(0), PartTableResult::Refused);
    EXPECT_EQ(t.GetPartState(0), PartState::Opened);
    EXPECT_EQ(t.GetPartSource(0), source);
    t.allowClose = true;
    ASSERT_EQ(t.ClosePart(0), PartTableResult::Success);
    t.allowResume = false;
    // The part is closed here, yet the call still reaches the resume hook. It is the hook's
    // refusal that keeps the slot Closed.
    EXPECT_EQ(t.ResumePart(0), PartTableResult::Refused);
    EXPECT_EQ(t.GetPartState(0), PartState::Closed);
    t.allowRemove = false;
    // The part stays in the table and is still counted when the remove hook says no.
    EXPECT_EQ(t.RemovePart(0), PartTableResult::Refused);
    EXPECT_EQ(t.GetPartCount(), 1);
}

TEST(PartSourceTable, FailedSourceOpenKeepsTheSourceForTheNextAttempt) {
    ScriptedTable t;
    ASSERT_EQ(Add(t, "p"), 0);
    t.newSourceOpenStatus = PartStatus::CannotOpen;
    // The hook put a source in the slot, but the source's own Open failed. The state does not move
    // on to Opened, and the source stays for another try.
    EXPECT_EQ(t.OpenPart(0), PartTableResult::NoSource);
    EXPECT_EQ(t.GetPartState(0), PartState::Closed);
    // The cast is valid because the open hook of ScriptedTable creates no other kind of source.
    auto* kept = static_cast<ScriptedSource*>(t.GetPartSource(0));
    ASSERT_NE(kept, nullptr);

    // Closing a Closed slot calls no hook: the source stays.
    EXPECT_EQ(t.ClosePart(0), PartTableResult::Success);
    EXPECT_EQ(t.GetPartSource(0), kept);
    EXPECT_EQ(t.calls.close, 0);

    kept->SetOpenStatus(PartStatus::Success);
    EXPECT_EQ(t.OpenPart(0), PartTableResult::Success);
    EXPECT_EQ(t.GetPartSource(0), kept) << "the kept source is opened again, no new one";
    // One failed attempt and one good one, both on the same object.
    EXPECT_EQ(kept->opens, 2);
    EXPECT_EQ(*t.destroyedSources, 0);
}

TEST(PartSourceTable, SourceKeptAfterAFailedOpenIsFreedWithTheSlotOrTheTable) {
    // Declared outside the block, so the counter can still be read once the table has been
    // destroyed.
    std::shared_ptr<int> destroyed;
    {
        ScriptedTable t;
        destroyed = t.destroyedSources;
        ASSERT_EQ(Add(t, "p0"), 0);
        ASSERT_EQ(Add(t, "p1"), 1);
        t.newSourceOpenStatus = PartStatus::CannotOpen;
        EXPECT_EQ(t.OpenPart(0), PartTableResult::NoSource);
        EXPECT_EQ(t.OpenPart(1), PartTableResult::NoSource);
        // The part is still Closed after the failed open, so it may be removed, and its leftover
        // source has to go with it.
        EXPECT_EQ(t.RemovePart(1), PartTableResult::Success);
        EXPECT_EQ(*destroyed, 1);
    }
    // The second source was still in slot 0 and was freed by the table's destructor.
    EXPECT_EQ(*destroyed, 2);
}

TEST(PartSourceTable, UpdateKeepsStateAndSourceAndTakesTheNewStrings) {
    ScriptedTable t;
    PartSourceRecord r = Record("http://h/old", "old=1");
    int32_t index = -1;
    ASSERT_EQ(t.AddPart(&r, &index), PartTableResult::Success);
    ASSERT_EQ(t.OpenPart(index), PartTableResult::Success);
    // Remembered to show that an update on an opened part swaps the texts under the same running
    // source.
    PartDataSource* source = t.GetPartSource(index);

    PartSourceRecord fresh = Record("http://h/new", "new=2");
    fresh.timeoutSeconds = 9;
    EXPECT_EQ(t.UpdatePart(index, &fresh), PartTableResult::Success);
    EXPECT_EQ(t.seenUpdateCookie, "new=2");
    EXPECT_EQ(t.slotCookieDuringUpdate, "old=1") << "the hook sees the old slot and the new values";
    const PartSourceEntry& e = *t.SlotAt(index);
    EXPECT_EQ(e.state, PartState::Opened);
    EXPECT_EQ(e.source.get(), source);
    EXPECT_EQ(e.location, "http://h/new");
    EXPECT_EQ(e.cookie, "new=2");
    EXPECT_EQ(e.timeoutSeconds, 9);

    // With the hook refusing, none of the new values may reach the slot, so the texts of the
    // previous update remain.
    t.allowUpdate = false;
    PartSourceRecord refused = Record("http://h/refused", "no=3");
    EXPECT_EQ(t.UpdatePart(index, &refused), PartTableResult::Refused);
    EXPECT_EQ(t.SlotAt(index)->location, "http://h/new");
    EXPECT_EQ(t.SlotAt(index)->cookie, "new=2");
}

TEST(PartSourceTable, IndexesOutsideTheTable) {
    ScriptedTable t;
    PartSourceRecord r = Record("p");
    // Nothing has been added, so even index 0 is outside the table. Queries answer Empty or null,
    // and calls that would change a slot answer OutOfRange.
    for (int32_t index : {-1, 0, 128, 200, PartSourceTable::kMaxParts}) {
        EXPECT_EQ(t.GetPartState(index), PartState::Empty) << index;
        EXPECT_EQ(t.GetPartSource(index), nullptr) << index;
        EXPECT_EQ(t.OpenPart(index), PartTableResult::OutOfRange) << index;
        EXPECT_EQ(t.ClosePart(index), PartTableResult::OutOfRange) << index;
        EXPECT_EQ(t.PausePart(index), PartTableResult::OutOfRange) << index;
        EXPECT_EQ(t.ResumePart(index), PartTableResult::OutOfRange) << index;
        EXPECT_EQ(t.RemovePart(index), PartTableResult::OutOfRange) << index;
        EXPECT_EQ(t.UpdatePart(index, &r), PartTableResult::OutOfRange) << index;
    }
    // A hook may use its index without checking it only because none is called for a bad one. The
    // open hook above relies on this when it follows the pointer from SlotAt.
    EXPECT_EQ(t.calls.open + t.calls.close + t.calls.pause + t.calls.resume + t.calls.remove +
                  t.calls.update,
              0);
}

TEST(PartSourceTable, UnusedSlotsNeverChangeState) {
    ScriptedTable t;
    for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(Add(t, "p"), i);
    // Slot 3 lies between used ones, so it is still inside the table, but empty.
    ASSERT_EQ(t.RemovePart(3), PartTableResult::Success);
    t.calls = {};
    // Closing an empty slot counts as already done, while pausing and resuming it are refused. An
    // index outside the table would give OutOfRange for all three.
    EXPECT_EQ(t.ClosePart(3), PartTableResult::Success);
    EXPECT_EQ(t.PausePart(3), PartTableResult::Refused);
    EXPECT_EQ(t.ResumePart(3), PartTableResult::Refused);
    EXPECT_EQ(t.GetPartState(3), PartState::Empty);
    EXPECT_EQ(t.calls.close + t.calls.pause + t.calls.resume, 0);
}

TEST(PartSourceTable, BaseTableHasNoWayToOpenOrClose) {
    PartSourceTable t;
    ASSERT_EQ(Add(t, "p"), 0);
    // The default open hook refuses, so the plain class can hold parts but cannot open them.
    EXPECT_EQ(t.OpenPart(0), PartTableResult::OpenFailed);
    EXPECT_EQ(t.GetPartState(0), PartState::Closed);
    // The default resume hook agrees, which is the only way to an Opened slot here.
    EXPECT_EQ(t.ResumePart(0), PartTableResult::Success);
    EXPECT_EQ(t.GetPartState(0), PartState::Opened);
    // Default closing refuses too, so a slot that got to Opened through resume stays there.
    EXPECT_EQ(t.ClosePart(0), PartTableResult::Refused);
    EXPECT_EQ(t.GetPartState(0), PartState::Opened);
}

// Reports its own destruction through a flag, which must outlive the object. The table frees it
// through a CacheDirectory pointer, so this destructor runs only because the base destructor is
// virtual.
class WatchedCacheDirectory : public CacheDirectory {
public:
    WatchedCacheDirectory(bool* destroyed) : CacheDirectory(u"/tmp/x"), destroyed_(destroyed) {}
    ~WatchedCacheDirectory() override { *destroyed_ = true; }

private:
    bool* destroyed_;
};

TEST(PartSourceTable, OwnsTheCacheDirectoryFromInitializeToUninitialize) {
    bool destroyed = false;
    ScriptedTable t;
    auto dir = std::make_unique<WatchedCacheDirectory>(&destroyed);
    // Kept for comparing addresses only, since dir is empty after the move and the table owns the
    // object.
    CacheDirectory* raw = dir.get();
    EXPECT_EQ(t.Initialize(std::move(dir)), PartTableResult::Success);
    EXPECT_EQ(t.seenCacheDirectory, raw);
    EXPECT_FALSE(destroyed);
    // Uninitialize runs the hook and frees the directory at once, without waiting for the table's
    // destructor.
    EXPECT_EQ(t.Uninitialize(), PartTableResult::Success);
    EXPECT_EQ(t.calls.uninit, 1);
    EXPECT_TRUE(destroyed);

    ScriptedTable refusing;
    refusing.allowInit = false;
    // Initialize accepts a null cache directory as an argument, and the refusal here comes from
    // the hook.
    EXPECT_EQ(refusing.Initialize(nullptr), PartTableResult::Refused);
}

TEST(PartSourceTable, AbstractInterfaceDefaults) {
    // Leaves out UpdatePart, PausePart, ResumePart and GetMaxParts, so the calls below reach the
    // defaults of the interface.
    struct Minimal : IPartSourceTable {
        PartTableResult Initialize(std::unique_ptr<CacheDirectory>) override { return PartTableResult::Success; }
        PartTableResult Uninitialize() override { return PartTableResult::Success; }
        PartTableResult AddPart(const PartSourceRecord*, int32_t*) override { return PartTableResult::Success; }
        PartTableResult RemovePart(int32_t) override { return PartTableResult::Success; }
        int32_t GetPartCount() override { return 0; }
        PartDataSource* GetPartSource(int32_t) override { return nullptr; }
        PartState GetPartState(int32_t) override { return PartState::Empty; }
        PartTableResult OpenPart(int32_t) override { return PartTableResult::Success; }
        PartTableResult ClosePart(int32_t) override { return PartTableResult::Success; }
    } m;
    EXPECT_EQ(m.UpdatePart(0, nullptr), PartTableResult::OutOfRange);
    EXPECT_EQ(m.PausePart(0), PartTableResult::NotSupported);
    EXPECT_EQ(m.ResumePart(0), PartTableResult::NotSupported);
    // The largest 32-bit signed value: a table that does not override this states no practical
    // limit.
    EXPECT_EQ(m.GetMaxParts(), 2147483647);
}

}  // namespace
