// The join's side of the stream's cancel: wherever a read is blocked (a
// part's open, a source's read under FFmpeg, a host question), raising the
// cancel from another thread makes the read return, records no loss and
// ends no stream; re-armed and restarted, the join gives the same bytes as
// a fresh one. The sources here wait as a network source waits, for bytes
// that do not come, until the stream's cancel wakes them (the table hands
// them the signal, as every table does); the parts are real media.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "Zelvora/Core/MatroskaJoinStream.h"
#include "Zelvora/base/CancelSignal.h"
#include "Zelvora/source/PartSourceTable.h"
#include "tests/join/MemorySource.h"
#include "tests/support/TempDir.h"
#include "zelvora/Words.h"

namespace {

// Where a part's source waits.
struct Stall {
    int part = -1;        ///< the part that stalls; -1: none
    bool inOpen = false;  ///< in Open; else in Read, once half the part was given
};

// Shared by the test and the sources: whether a source is waiting now.
struct Waits {
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    void Enter() {
        std::lock_guard<std::mutex> lock(mutex);
        ++waiting;
        changed.notify_all();
    }
    void AwaitWaiting() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return waiting > 0; });
    }
};

// A source that waits for bytes that never come until the stream is
// cancelled, then reports the cancel as a network source does.
class StallingSource final : public MemorySource {
public:
    StallingSource(std::string bytes, const CancelSignal* cancel, Waits* waits, bool inOpen)
        : MemorySource(std::move(bytes)), cancel_(cancel), waits_(waits), inOpen_(inOpen) {
        kind = PartKind::Network;
        if (!inOpen) stopAt = static_cast<int64_t>(data.size() / 2);
    }
    // Once cancelled, the source serves on: a later open or restart gets
    // what a network that answers again gives.
    PartStatus Open() override {
        if (inOpen_ && !waited_ && !Wait()) return PartStatus::CannotOpen;
        return PartStatus::Success;
    }
    PartStatus Read(void* buffer, uint32_t count, uint32_t* bytesRead) override {
        PartStatus status = MemorySource::Read(buffer, count, bytesRead);
        if (*bytesRead == 0 && stopAt >= 0 && position < data.size() && !waited_) Wait();
        if (waited_) stopAt = -1;
        return status;
    }
    PartSourceFailure LastFailure() override { return failure; }

private:
    // Blocks until the cancel; false with the failure set then.
    bool Wait() {
        std::stop_token token = cancel_->Token();
        waits_->Enter();
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock<std::mutex> lock(mutex);
        never.wait(lock, token, [] { return false; });
        failure.kind = PartFailure::Cancelled;
        waited_ = true;
        return false;
    }

    const CancelSignal* cancel_;
    Waits* waits_;
    bool inOpen_;
    bool waited_ = false;
};

// Parts over bytes in memory; the stalling one stalls on its first source
// only (a restart after the cancel gets a source that serves it whole).
class StallTable final : public PartSourceTable {
public:
    StallTable(const std::vector<std::string>* bytes, Stall stall, const CancelSignal* cancel,
               Waits* waits)
        : bytes_(bytes), stall_(stall), cancel_(cancel), waits_(waits) {}
    ~StallTable() override {
        for (int32_t i = 0; i < SlotCount(); ++i) DestroyPartSource(i);
    }

protected:
    bool OpenPartSource(int32_t index) override {
        PartSourceEntry* slot = SlotAt(index);
        if (!slot || static_cast<size_t>(index) >= bytes_->size()) return false;
        if (slot->source) return true;
        const std::string& part = (*bytes_)[static_cast<size_t>(index)];
        if (index == stall_.part && !stalled_) {
            stalled_ = true;
            slot->source = std::make_unique<StallingSource>(part, cancel_, waits_, stall_.inOpen);
        } else {
            slot->source = std::make_unique<MemorySource>(part);
        }
        return true;
    }
    bool ClosePartSource(int32_t index) override { return DestroyPartSource(index); }

private:
    const std::vector<std::string>* bytes_;
    Stall stall_;
    const CancelSignal* cancel_;
    Waits* waits_;
    bool stalled_ = false;
};

// What the join tells its listener; a question for part failures may block
// until released, as a host's callback may.
class Listener final : public JoinListener {
public:
    bool AnswerLocation(const LocationQuestion& question, LocationAnswer*) override {
        if (std::string(question.reason) != kReasonError || !blockQuestion) return false;
        waits->Enter();
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return release; });
        order.push_back("question returned");
        return false;
    }
    void OnEnd() override { ++ends; }
    void OnLossChanged() override { ++lossChanges; }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
        released.notify_all();
    }

    Waits* waits = nullptr;
    bool blockQuestion = false;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::vector<std::string> order;  ///< under mutex once the reader runs
    int ends = 0;
    int lossChanges = 0;
};

std::vector<PlaylistPart> PartsFor(size_t count) {
    std::vector<PlaylistPart> parts(count);
    for (size_t i = 0; i < count; ++i) parts[i].location = "memory:" + std::to_string(i);
    return parts;
}

std::unique_ptr<StallTable> MakeTable(const std::vector<std::string>* bytes, Stall stall,
                                      const CancelSignal* cancel, Waits* waits) {
    auto table = std::make_unique<StallTable>(bytes, stall, cancel, waits);
    if (table->Initialize(nullptr) != PartTableResult::Success) return nullptr;
    for (size_t i = 0; i < bytes->size(); ++i) {
        PartSourceRecord record{};
        SetRecordField(record.location, "memory:" + std::to_string(i));
        record.timeoutSeconds = MatroskaJoinStream::kPartTimeoutSeconds;
        if (table->AddPart(&record, nullptr) != PartTableResult::Success) return nullptr;
    }
    return table;
}

// Header and every byte until a read gives 0.
std::string ReadAll(MatroskaJoinStream& join) {
    std::string all(join.HeaderBytes().begin(), join.HeaderBytes().end());
    std::string buffer(65536, '\0');
    while (uint32_t n = join.ReadOutput(buffer.data(), static_cast<uint32_t>(buffer.size())))
        all.append(buffer.data(), n);
    return all;
}

TEST(JoinCancel, ABlockedReadReturnsAndARestartGivesTheFreshStream) {
    const std::vector<std::string> files = {"join-part0.flv", "join-part1.flv", "join-part2.flv"};
    std::vector<std::string> bytes;
    for (const std::string& f : files) bytes.push_back(ReadFileBytes(MediaPath(f)));
    PlaylistOptions options;
    options.tag = "t";
    std::string reference;
    {
        CancelSignal cancel;
        Waits waits;
        MatroskaJoinStream fresh(nullptr, &cancel);
        ASSERT_TRUE(fresh.Init(options, PartsFor(3), MakeTable(&bytes, Stall{}, &cancel, &waits)));
        reference = ReadAll(fresh);
    }
    struct Case {
        const char* name;
        Stall stall;
        bool question;  ///< part 1 cannot be joined and its "ERROR" question blocks
    } cases[] = {
        {"in the next part's open", {1, true}, false},
        {"inside FFmpeg's read of the first part", {0, false}, false},
        {"inside FFmpeg's read of the next part", {1, false}, false},
        {"in a host question", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> parts = bytes;
        if (c.question) parts[1] = ReadFileBytes(MediaPath("join-text.txt"));
        CancelSignal cancel;
        Waits waits;
        Listener listener;
        listener.waits = &waits;
        listener.blockQuestion = c.question;
        MatroskaJoinStream join(&listener, &cancel);
        ASSERT_TRUE(join.Init(options, PartsFor(3), MakeTable(&parts, c.stall, &cancel, &waits)));
        std::string header(join.HeaderBytes().begin(), join.HeaderBytes().end());
        std::promise<void> done;
        std::future<void> returned = done.get_future();
        std::thread reader([&] {
            ReadAll(join);
            std::lock_guard<std::mutex> lock(listener.mutex);
            listener.order.push_back("read returned");
            done.set_value();
        });
        waits.AwaitWaiting();
        cancel.Cancel();
        // A host question is the host's: the read returns once it has.
        if (c.question) listener.Release();
        returned.wait();
        reader.join();
        if (c.question) {
            std::vector<std::string> expected = {"question returned", "read returned"};
            EXPECT_EQ(listener.order, expected);
        }
        EXPECT_TRUE(join.Cancelled());
        EXPECT_FALSE(join.Loss().Failed()) << join.Loss().reason;
        EXPECT_EQ(listener.lossChanges, 0);
        EXPECT_EQ(listener.ends, 0) << "a cancel ends no stream";
        // Nothing more while the cancel stands.
        char byte = 0;
        EXPECT_EQ(join.ReadOutput(&byte, 1), 0u);
        if (c.question) continue;
        // Re-armed and restarted: the fresh stream, byte for byte.
        cancel.Rearm();
        ASSERT_TRUE(join.ReInit());
        std::string again = ReadAll(join);
        EXPECT_EQ(again.size(), reference.size());
        EXPECT_TRUE(again == reference);
        EXPECT_FALSE(join.Loss().Failed());
    }
}

}  // namespace
