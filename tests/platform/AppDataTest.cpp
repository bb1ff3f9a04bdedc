/*
 * Checks how the app data directory is picked from environment variables, how its subfolders come
 * into being, and how a text file of tokens opens folders elsewhere. AddAccessToken appends lines
 * to that file, LookUpAccessToken reads them back, and StorageFolder::FromAccessToken starts a
 * walk at the folder found. Tests that touch the disk first point ZELVORA_APPDATA into a temporary
 * directory. The environment belongs to the whole process, so each change goes through
 * ScopedEnvironment, which undoes it at scope end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/appdata/AppData.h"
#include "platform/appdata/FutureAccessList.h"
#include "platform/appdata/StorageFolder.h"
#include "tests/support/TempDir.h"

namespace {

// Sets (or unsets, for nullopt) environment variables for one test and puts
// the previous values back afterwards.
class ScopedEnvironment {
public:
    // Keeps "unset" apart from "empty": a variable that did not exist is saved as nullopt, so it
    // is removed again later. The old value is copied into a string before Apply, because the
    // pointer from getenv may not survive setenv.
    void Set(const char* name, std::optional<std::string> value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        Apply(name, value);
    }
    // Restores newest first, so a variable set twice ends at its oldest value: from 1, setting 2
    // and then 3 saves 1 and 2, and the reverse walk applies 2, then 1.
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Apply(it->first, it->second);
    }

private:
    static void Apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// stat follows symbolic links, so a link to a directory counts too; a missing path gives false.
bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(AppData, BaseDirectoryFollowsTheEnvironment) {
    struct Case {
        const char* name;
        // nullopt leaves the variable unset, while "" sets it to an empty string; the table needs
        // both.
        std::optional<std::string> appData, xdg, home;
        std::string expected;
    } cases[] = {
        {"own variable wins", "/srv/zd", "/x/data", "/home/u", "/srv/zd"},
        {"own variable without trailing slash", "/srv/zd/", std::nullopt, "/home/u", "/srv/zd"},
        {"XDG data home", std::nullopt, "/x/data", "/home/u", "/x/data/zelvora"},
        {"empty own variable falls through", "", "/x/data", "/home/u", "/x/data/zelvora"},
        {"relative values are ignored", "rel", "also/rel", "/home/u",
         "/home/u/.local/share/zelvora"},
        {"home default", std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/zelvora"},
        {"nothing at all", std::nullopt, std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // A new scope for each row, with all three variables set, keeps earlier rows and the
        // caller's own environment out of the result.
        ScopedEnvironment env;
        env.Set("ZELVORA_APPDATA", c.appData);
        env.Set("XDG_DATA_HOME", c.xdg);
        env.Set("HOME", c.home);
        // The own variable is used as it is, less a trailing slash, while the other two get a
        // suffix. With "rel" and "also/rel" both skipped as relative, HOME=/home/u yields
        // /home/u/.local/share/zelvora.
        EXPECT_EQ(AppDataBaseDirectory(), c.expected) << c.name;
    }
}

TEST(AppData, FoldersAreCreatedUnderTheBase) {
    TempDir dir;
    ScopedEnvironment env;
    const std::string base = dir.File("deep/base");  // parents are created too
    env.Set("ZELVORA_APPDATA", base);
    struct {
        AppDataFolder folder;
        const char* name;
    } cases[] = {{AppDataFolder::Temporary, "TempState"},
                 {AppDataFolder::Local, "LocalState"},
                 {AppDataFolder::Roaming, "RoamingState"}};
    for (const auto& c : cases) {
        std::string path;
        ASSERT_TRUE(GetAppDataFolderPath(c.folder, &path)) << c.name;
        EXPECT_EQ(path, base + "/" + c.name);
        EXPECT_TRUE(IsDirectory(path));
        std::u16string wide;
        ASSERT_TRUE(GetAppDataFolderPath(c.folder, &wide));
        // The expected text gives each byte of the narrow path one char16_t, which is enough for
        // ASCII paths.
        EXPECT_EQ(wide, std::u16string(path.begin(), path.end()));
    }

    // A file where the base should be: no folder.
    ScopedEnvironment blocked;
    // Nothing can be created below a regular file, so the call has to report failure. This scope
    // is destroyed before env, so the variable goes back to base first and then to its value from
    // before the test.
    blocked.Set("ZELVORA_APPDATA", dir.Write("plainfile", "x"));
    std::string path;
    EXPECT_FALSE(GetAppDataFolderPath(AppDataFolder::Local, &path));
}

class AccessListTest : public ::testing::Test {
protected:
    // Only the variable is set; the appdata directory does not exist yet, so each test starts
    // without a list file.
    void SetUp() override { env_.Set("ZELVORA_APPDATA", dir_.File("appdata")); }
    std::string ListPath() const { return dir_.File("appdata/FutureAccessList"); }
    TempDir dir_;
    // Declared after dir_, so the environment is restored before the directory object is
    // destroyed.
    ScopedEnvironment env_;
};

TEST_F(AccessListTest, LooksTokensUpInTheListFile) {
    std::string folder;
    EXPECT_FALSE(LookUpAccessToken("t1", &folder)) << "no list file yet";

    ASSERT_TRUE(std::filesystem::create_directories(dir_.File("appdata")));
    // Written by hand because AddAccessToken refuses some of these lines, such as the empty token
    // and the relative path.
    dir_.Write("appdata/FutureAccessList",
               "t1\t/media/one\n"
               "no tab on this line\n"
               "t2\t/media/two\r\n"
               "rel\tnot/absolute\n"
               "t1\t/media/one-again\n"
               "\t/media/empty-token\n"
               "T3\t/media/three");
    // A line without a tab yields no entry, even when its whole text is asked for. "t" shows that
    // a prefix of a token is no match, and "rel" that a relative folder is skipped on reading as
    // well.
    struct {
        const char* token;
        bool found;
        const char* folder;
    } cases[] = {
        {"t1", true, "/media/one-again"},  // the last line of a token wins
        {"t2", true, "/media/two"},        // CR LF line end
        {"T3", true, "/media/three"},      // last line without LF
        {"t3", false, ""},                 // tokens are compared exactly
        {"rel", false, ""},
        {"", false, ""},
        {"t", false, ""},
        {"no tab on this line", false, ""},
    };
    for (const auto& c : cases) {
        // Cleared so that a folder left from the previous row cannot satisfy this one.
        folder.clear();
        EXPECT_EQ(LookUpAccessToken(c.token, &folder), c.found) << c.token;
        if (c.found) {
            EXPECT_EQ(folder, c.folder) << c.token;
        }
    }
}

TEST_F(AccessListTest, AddsTokensAndRefusesOnesThatWouldBreakTheFile) {
    ASSERT_TRUE(AddAccessToken("tok-a", "/media/a"));
    ASSERT_TRUE(AddAccessToken("tok-b", "/media/b with blanks"));
    // Adding a known token again succeeds; the newer line takes effect because the last one wins
    // on lookup.
    ASSERT_TRUE(AddAccessToken("tok-a", "/media/a2"));
    std::string folder;
    ASSERT_TRUE(LookUpAccessToken("tok-a", &folder));
    EXPECT_EQ(folder, "/media/a2");
    ASSERT_TRUE(LookUpAccessToken("tok-b", &folder));
    EXPECT_EQ(folder, "/media/b with blanks");

    EXPECT_FALSE(AddAccessToken("", "/m"));
    EXPECT_FALSE(AddAccessToken("a\tb", "/m"));
    EXPECT_FALSE(AddAccessToken("a\nb", "/m"));
    EXPECT_FALSE(AddAccessToken("x", "relative"));
    // Written out unchanged, this folder would end the line of "x" and start a second one that
    // grants /etc to "evil".
    EXPECT_FALSE(AddAccessToken("x", "/m\nevil\t/etc"));
    EXPECT_FALSE(LookUpAccessToken("evil", &folder));
    // Comparing the exact bytes proves that the refused calls left no trace and that the second
    // "tok-a" was appended, with the first line kept.
    EXPECT_EQ(ReadFileBytes(ListPath()),
              "tok-a\t/media/a\ntok-b\t/media/b with blanks\ntok-a\t/media/a2\n");
}

TEST_F(AccessListTest, StorageFolderWalksOnlyPlainNamesBelowTheGrant) {
    std::filesystem::create_directories(dir_.File("granted/sub/inner"));
    std::filesystem::create_directories(dir_.File("outside"));
    dir_.Write("granted/sub/inner/f.bin", "inside");
    dir_.Write("outside/f.bin", "outside");
    dir_.Write("granted/top.bin", "top");
    // Both links sit inside the granted folder but point to its sibling "outside", so following
    // either would leave the grant.
    std::filesystem::create_directory_symlink(dir_.File("outside"), dir_.File("granted/link"));
    std::filesystem::create_symlink(dir_.File("outside/f.bin"), dir_.File("granted/filelink.bin"));
    ::mkfifo(dir_.File("granted/fifo").c_str(), 0600);
    ASSERT_TRUE(AddAccessToken("g", dir_.File("granted")));

    StorageFolder root = StorageFolder::FromAccessToken("g");
    ASSERT_TRUE(root.IsValid());
    // Depth is reached one name per call; an invalid folder anywhere in the chain would surface at
    // the check below.
    StorageFolder inner = root.GetFolder(u"sub").GetFolder(u"inner");
    ASSERT_TRUE(inner.IsValid());
    FileHandle f = inner.OpenFileForRead(u"f.bin");
    ASSERT_TRUE(f.IsValid());
    char buf[16] = {};
    uint32_t got = 0;
    ASSERT_TRUE(f.Read(buf, sizeof buf, &got));
    // The buffer gets no terminator from the read, so got, 6 here, sets the length.
    EXPECT_EQ(std::string(buf, got), "inside");
    EXPECT_FALSE(f.Write("x", 1)) << "the handle is read-only";

    // Several names exist but are refused for their form or kind: "sub/inner" holds a separator,
    // "top.bin" is no folder and "sub" is no file. A plain open of a FIFO for reading waits for a
    // writer, so a missing guard there would show up as a hang.
    struct {
        const char16_t* name;
        bool folder;  ///< asked as a folder (else as a file)
    } refused[] = {
        {u"..", true},
        {u".", true},
        {u"", true},
        {u"sub/inner", true},
        {u"sub\\inner", true},
        {u"link", true},
        {u"missing", true},
        {u"top.bin", true},
        {u"..", false},
        {u"sub", false},
        {u"filelink.bin", false},
        {u"fifo", false},
        {u"sub/inner/f.bin", false},
        {u"missing.bin", false},
    };
    for (const auto& r : refused) {
        std::u16string name(r.name);
        if (r.folder) {
            EXPECT_FALSE(root.GetFolder(name).IsValid()) << std::string(name.begin(), name.end());
        } else {
            EXPECT_FALSE(root.OpenFileForRead(name).IsValid())
                << std::string(name.begin(), name.end());
        }
    }
    // The same name was refused as a folder above, so that refusal concerned the kind of entry and
    // not access to it.
    EXPECT_TRUE(root.OpenFileForRead(u"top.bin").IsValid());
    EXPECT_FALSE(StorageFolder::FromAccessToken("unknown").IsValid());
    // A default-constructed folder has no grant behind it; asking it for a child gives another
    // invalid folder.
    EXPECT_FALSE(StorageFolder().GetFolder(u"sub").IsValid());
}

}  // namespace
