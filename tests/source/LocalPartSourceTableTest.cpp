/*
 * Runs LocalPartSourceTable against real files: opening by path, falling back to a folder granted
 * under an access token, the longest path accepted, and the release of file descriptors. The
 * fixture points ZELVORA_APPDATA into a temporary directory for each test and restores it
 * afterwards. Parts go in through Add, are opened by index, and are read back through the source
 * the table owns, so a source pointer is good only until its part is closed or the table is gone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Zelvora/source/LocalPartSourceTable.h"
#include "platform/appdata/FutureAccessList.h"
#include "platform/debug/DebugOutput.h"
#include "tests/support/TempDir.h"

namespace {

// Exposes the opening hook, so that it can be called twice for one slot.
class OpenableLocalTable : public LocalPartSourceTable {
public:
    using LocalPartSourceTable::OpenPartSource;
};

// Shared setup and helpers. The environment variable is changed for the whole process, so SetUp
// and TearDown have to stay a pair.
class LocalPartSources : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("ZELVORA_APPDATA");
        // Copied at once, because the setenv below may invalidate the pointer that getenv
        // returned.
        if (old) saved_ = old;
        ::setenv("ZELVORA_APPDATA", dir_.File("appdata").c_str(), 1);
    }
    // A variable that was not set before is removed again. Setting it to an empty string would
    // leave a different environment behind.
    void TearDown() override {
        if (saved_) {
            ::setenv("ZELVORA_APPDATA", saved_->c_str(), 1);
        } else {
            ::unsetenv("ZELVORA_APPDATA");
        }
    }
    // Makes the missing parent directories first, as the tests use nested names such as
    // "media/..." and "granted/s_100/...".
    std::string Put(const std::string& relative, const std::string& content) {
        std::filesystem::create_directories(
            std::filesystem::path(dir_.File(relative)).parent_path());
        return dir_.Write(relative, content);
    }
    // Adds a part and returns its slot index. If the table refuses the record, the test is marked
    // failed and the index stays -1.
    int32_t Add(LocalPartSourceTable& table, const std::string& location,
                const std::string& token = "") {
        PartSourceRecord r{};
        EXPECT_TRUE(SetRecordField(r.location, location));
        EXPECT_TRUE(SetRecordField(r.accessToken, token));
        r.timeoutSeconds = 35;
        int32_t index = -1;
        EXPECT_EQ(table.AddPart(&r, &index), PartTableResult::Success);
        return index;
    }
    // Collects pieces of up to 64 bytes until a read gives nothing or does not succeed. It starts
    // at the source's current position, so a second call on the same source gives an empty string.
    static std::string ReadAll(PartDataSource* source) {
        std::string out;
        char buf[64];
        uint32_t got = 0;
        while (source->Read(buf, sizeof buf, &got) == PartStatus::Success && got)
            out.append(buf, got);
        return out;
    }

    TempDir dir_;
    // Holds no value when the variable was not set before the test.
    std::optional<std::string> saved_;
};

TEST_F(LocalPartSources, OpensAnExistingFileByPathOnce) {
    // The two escaped bytes are one UTF-8 character, so this also checks a file name outside
    // ASCII.
    std::string path = Put("media/p\xC3\xA4rt0.flv", "part zero");
    OpenableLocalTable table;
    // The token leads nowhere, so the file can only have been opened through its path.
    int32_t i = Add(table, path, "unknown-token");
    std::vector<std::string> messages;
    DebugOutputCapture capture([&](const std::string& m) { messages.push_back(m); });

    ASSERT_TRUE(table.OpenPartSource(i));
    PartDataSource* first = table.GetPartSource(i);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(table.OpenPartSource(i));
    EXPECT_EQ(table.GetPartSource(i), first) << "a second open keeps the first source";
    EXPECT_TRUE(messages.empty()) << "the token path is not taken when the path opens";

    // OpenPart finds the source that the hook already put in the slot and opens that one, so the
    // pointer stays the same.
    ASSERT_EQ(table.OpenPart(i), PartTableResult::Success);
    EXPECT_EQ(table.GetPartState(i), PartState::Opened);
    EXPECT_EQ(table.GetPartSource(i), first);
    EXPECT_EQ(first->GetKind(), PartKind::LocalFile);
    EXPECT_EQ(ReadAll(first), "part zero");

    // Closing frees the source. The pointer in first must not be used after this line.
    EXPECT_EQ(table.ClosePart(i), PartTableResult::Success);
    EXPECT_EQ(table.GetPartSource(i), nullptr);
    EXPECT_EQ(table.GetPartState(i), PartState::Closed);
    // Reopened with a fresh source that reads from the start.
    ASSERT_EQ(table.OpenPart(i), PartTableResult::Success);
    EXPECT_EQ(ReadAll(table.GetPartSource(i)), "part zero");
}

TEST_F(LocalPartSources, MissingFilesAndTheAccessTokenFallback) {
    // A .qdx location keeps its last four path components under the granted folder:
    // gone/s_100/1/80/0.qdx becomes granted/s_100/1/80/0.qdx.
    Put("granted/s_100/1/80/0.qdx", "qdx layout");
    // Other locations keep three components, so gone/x/3/64/1.flv becomes granted/3/64/1.flv. This
    // file is a decoy: reading "other layout" would mean that a .qdx part had been looked up with
    // three components.
    Put("granted/1/80/0.qdx", "other layout");
    Put("granted/3/64/1.flv", "flv via token");
    ASSERT_TRUE(AddAccessToken("tok", dir_.File("granted")));
    struct Case {
        const char* name;
        std::string location;
        std::string token;
        std::optional<std::string> content;  ///< nullopt: the part cannot be opened
    } cases[] = {
        {"missing file without token", dir_.File("gone/s_100/1/80/0.qdx"), "", std::nullopt},
        {"missing .qdx file with token: qdx layout", dir_.File("gone/s_100/1/80/0.qdx"), "tok",
         "qdx layout"},
        {"missing file without .qdx: other layout", dir_.File("gone/x/3/64/1.flv"), "tok",
         "flv via token"},
        {".qdx is matched case-sensitively", dir_.File("gone/s_100/1/80/0.QDX"), "tok",
         std::nullopt},
        {"unknown token", dir_.File("gone/s_100/1/80/0.qdx"), "other", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> messages;
        DebugOutputCapture capture([&](const std::string& m) { messages.push_back(m); });
        OpenableLocalTable table;
        int32_t i = Add(table, c.location, c.token);
        // A part that fails to open must leave its slot as it was, closed and without a source.
        if (!c.content) {
            EXPECT_EQ(table.OpenPart(i), PartTableResult::OpenFailed);
            EXPECT_EQ(table.GetPartSource(i), nullptr);
            EXPECT_EQ(table.GetPartState(i), PartState::Closed);
            continue;
        }
        ASSERT_EQ(table.OpenPart(i), PartTableResult::Success);
        EXPECT_EQ(ReadAll(table.GetPartSource(i)), *c.content);
    }
}

TEST_F(LocalPartSources, LocationsMustFitAPath) {
    // Build an existing file whose path is exactly 259 units, and one of 260.
    const std::string base = dir_.File("");
    // Builds a path of exactly total characters. With a base of 20 and a 5-character leaf for 259,
    // p starts at 21, grows by 101 twice to 223, and the filler is 259 - 223 - 2 - 5 = 29, where
    // the 2 stands for the last two slashes. Components stay near 100 characters because common
    // file systems refuse a single name above 255 bytes.
    auto pathOfLength = [&](size_t total, const std::string& leaf) {
        std::string p = base + "d";
        while (p.size() + 1 + 100 + 1 + leaf.size() < total) p += "/" + std::string(100, 'x');
        p += "/" + std::string(total - p.size() - 2 - leaf.size(), 'y') + "/" + leaf;
        return p;
    };
    std::string fits = pathOfLength(259, "f.bin");
    std::string tooLong = pathOfLength(260, "g.bin");
    ASSERT_EQ(fits.size(), 259u);
    ASSERT_EQ(tooLong.size(), 260u);
    std::filesystem::create_directories(std::filesystem::path(fits).parent_path());
    std::filesystem::create_directories(std::filesystem::path(tooLong).parent_path());
    { std::ofstream(fits) << "fits"; }
    { std::ofstream(tooLong) << "too long"; }

    OpenableLocalTable table;
    // Both files exist on disk, so the different results below come from the length alone: 259
    // opens and 260 does not.
    int32_t ok = Add(table, fits);
    int32_t refused = Add(table, tooLong);
    EXPECT_EQ(table.OpenPart(ok), PartTableResult::Success);
    EXPECT_EQ(table.OpenPart(refused), PartTableResult::OpenFailed);
    // The hook is called directly here, without the index check of OpenPart, so it must refuse a
    // bad index by itself.
    EXPECT_FALSE(table.OpenPartSource(200));
    EXPECT_FALSE(table.OpenPartSource(5)) << "an unused slot";
}

TEST_F(LocalPartSources, DestructionClosesWhatIsOpen) {
    std::string a = Put("a.bin", "a");
    std::string b = Put("b.bin", "b");
    // Counts the entries Linux lists for this process. Listing them opens a descriptor too, but it
    // does so in every call, so it cancels out when two counts are compared.
    auto countOpenDescriptors = [] {
        size_t n = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    const size_t before = countOpenDescriptors();
    {
        // The table is destroyed with one part opened and one paused, and neither is closed by
        // hand. Both descriptors have to be released by the destructor.
        OpenableLocalTable table;
        ASSERT_EQ(table.OpenPart(Add(table, a)), PartTableResult::Success);
        int32_t paused = Add(table, b);
        ASSERT_EQ(table.OpenPart(paused), PartTableResult::Success);
        ASSERT_EQ(table.PausePart(paused), PartTableResult::Success);
        EXPECT_EQ(table.GetPartSource(paused) != nullptr, true)
            << "pausing a local part keeps its source";
        // One descriptor for each part: the paused one keeps its file open as well.
        EXPECT_EQ(countOpenDescriptors(), before + 2);
    }
    EXPECT_EQ(countOpenDescriptors(), before);
}

}  // namespace
