// Turning the text after "plist://" into a playlist path, and the scheme.
#include <gtest/gtest.h>
#include <unistd.h>

#include "Zelvora/Core/PlaylistUrl.h"
#include "platform/text/Utf.h"

namespace {

// Folder paths as the platform would give them.
bool FixedFolders(AppDataFolder folder, std::u16string* path) {
    switch (folder) {
        case AppDataFolder::Temporary:
            *path = u"/data/TempState";
            return true;
        case AppDataFolder::Roaming:
            *path = u"/data/RoamingState";
            return true;
        case AppDataFolder::Local:
            *path = u"/data/LocalState";
            return true;
    }
    // Reached only by a value that is none of the three folders; false then reports that there is
    // no path, as NoFolders does for each folder.
    return false;
}

// Fails whatever folder is asked for and leaves *path untouched, so the resolver has nothing to
// put in place of the marker.
bool NoFolders(AppDataFolder, std::u16string*) {
    return false;
}

bool DeepFolders(AppDataFolder, std::u16string* path) {
    *path = u"/" + std::u16string(100, u'd');
    return true;
}

// Runs a table of texts through ResolvePlaylistPath with FixedFolders, so each expected path
// starts from a known folder and does not depend on the machine.
TEST(ResolvePlaylistPath, FollowsThePathRules) {
    struct Case {
        const char16_t* text;
        PathRefusal result;
        // Null in the rows that expect a refusal, so it may be read only once the result is known
        // to be None.
        const char16_t* path;
        // True just in the rows where a folder marker gave way to a folder path; a path used as
        // written must never be marked for deletion.
        bool deletePlaylist;
    };
    // In the first row "C_" turns into "C:" and each dash into a backslash. In the row with two
    // markers Roaming wins although Local stands first, yet the rest is still what follows the
    // first underscore, "a-RoamingFolder_b", with its dash kept.
    const Case cases[] = {
        // drive letter and dash separators
        {u"C_-data-list.plist", PathRefusal::None, u"C:\\data\\list.plist", false},
        {u"C:-Users-me-Videos-a-b.plist", PathRefusal::None, u"C:\\Users\\me\\Videos\\a\\b.plist",
         false},
        // a separator (either kind) or '$' anywhere stops the dash rule
        {u"C:\\data\\my-list.plist\\", PathRefusal::None, u"C:\\data\\my-list.plist", false},
        {u"/srv/my-list.plist", PathRefusal::None, u"/srv/my-list.plist", false},
        {u"/a-b.plist/", PathRefusal::None, u"/a-b.plist", false},
        {u"C:-x$-y.plist", PathRefusal::None, u"C:-x$-y.plist", false},
        {u"ab-c", PathRefusal::None, u"ab\\c", false},
        // one trailing separator only
        {u"/srv/list.plist//", PathRefusal::None, u"/srv/list.plist/", false},
        // application data folders, first marker in test order wins
        {u"WinRT-LocalFolder_cache\\x.plist", PathRefusal::None,
         u"/data/LocalState\\cache\\x.plist", true},
        {u"winrt-TemporaryFolder_x.plist", PathRefusal::None, u"/data/TempState\\x.plist", true},
        {u"WinRT-RoamingFolder_r/x.plist", PathRefusal::None, u"/data/RoamingState\\r/x.plist",
         true},
        {u"WinRT-LocalFolder_a-RoamingFolder_b", PathRefusal::None,
         u"/data/RoamingState\\a-RoamingFolder_b", true},
        {u"WinRT-NoFolder_x.plist", PathRefusal::None, u"WinRT-NoFolder_x.plist", false},
        // nothing may leave the chosen folder: the playlist there gets deleted
        {u"WinRT-LocalFolder_..\\..\\etc\\passwd", PathRefusal::LeavesFolder, nullptr, false},
        {u"WinRT-LocalFolder_cache/../../x.plist", PathRefusal::LeavesFolder, nullptr, false},
        {u"WinRT-TemporaryFolder_.\\x.plist", PathRefusal::LeavesFolder, nullptr, false},
        {u"WinRT-LocalFolder_..", PathRefusal::LeavesFolder, nullptr, false},
        {u"WinRT-LocalFolder_a..b\\x.plist", PathRefusal::None, u"/data/LocalState\\a..b\\x.plist",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.text));
        // Made anew for each row, so a path or flag from the row before cannot satisfy the checks.
        ResolvedPlaylist resolved;
        // A wrong result ends the whole test here, because the path checks below make sense only
        // when the result is the expected one.
        ASSERT_EQ(ResolvePlaylistPath(c.text, FixedFolders, &resolved), c.result);
        if (c.result != PathRefusal::None) continue;
        EXPECT_EQ(ToUtf8(resolved.path), ToUtf8(c.path));
        EXPECT_EQ(resolved.deletePlaylist, c.deletePlaylist);
    }
}

// The marker is valid here but the folder lookup fails. The text then stands as the path, and the
// delete flag has to stay false because the file is not known to lie in an application data
// folder.
TEST(ResolvePlaylistPath, KeepsThePathWhenNoFolderCanBeHad) {
    ResolvedPlaylist resolved;
    ASSERT_EQ(ResolvePlaylistPath(u"WinRT-LocalFolder_x.plist", NoFolders, &resolved),
              PathRefusal::None);
    EXPECT_EQ(ToUtf8(resolved.path), "WinRT-LocalFolder_x.plist");
    EXPECT_FALSE(resolved.deletePlaylist);
}

// Pins the limit from both sides: 259 units pass and 260 are refused, first for a plain path and
// then for one built from a folder.
TEST(ResolvePlaylistPath, RefusesPathsBeyondTheLimitInsteadOfCuttingThem) {
    ResolvedPlaylist resolved;
    std::u16string fits(259, u'a');
    EXPECT_EQ(ResolvePlaylistPath(fits.c_str(), FixedFolders, &resolved), PathRefusal::None);
    EXPECT_EQ(resolved.path.size(), 259u);
    std::u16string tooLong(260, u'a');
    EXPECT_EQ(ResolvePlaylistPath(tooLong.c_str(), FixedFolders, &resolved), PathRefusal::TooLong);
    // Inside an application data folder the whole path counts: one that
    // does not fit is refused, never opened by its text from the current
    // folder. DeepFolders' path has 101 units, the separator 1.
    for (size_t rest : {157u, 158u, 200u}) {
        SCOPED_TRACE(rest);
        // The marker has 18 units, so the texts have 175, 176 and 218 and would each fit by
        // themselves. A refusal can therefore come only from the length of the expanded path.
        std::u16string text = u"WinRT-LocalFolder_" + std::u16string(rest, u'b');
        // The pass with 157 sets deletePlaylist; without this reset the check for false in the
        // next pass could see that old value.
        resolved = ResolvedPlaylist();
        const PathRefusal hr = ResolvePlaylistPath(text.c_str(), DeepFolders, &resolved);
        // With 157 the sum is 260 and the path of 259 units fits; with 158 it is 261 and must be
        // refused. The last 1 brings the sum in line with the 259 units accepted above.
        if (101 + 1 + rest + 1 <= 260) {
            ASSERT_EQ(hr, PathRefusal::None);
            EXPECT_EQ(resolved.path.size(), 101 + 1 + rest);
            EXPECT_TRUE(resolved.deletePlaylist);
        } else {
            EXPECT_EQ(hr, PathRefusal::TooLong);
            EXPECT_STREQ(resolved.refusal, "the playlist path is too long");
            EXPECT_FALSE(resolved.deletePlaylist);
        }
    }
}

TEST(ResolvePlaylistPath, MessagesNameThePathAsItIsOpened) {
    char cwd[4096];
    // If getcwd fails the buffer holds no usable string, so the test has to stop before the last
    // check reads it.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(PlaylistPathForMessage(u"/srv/a.plist"), "/srv/a.plist");
    EXPECT_EQ(PlaylistPathForMessage(u"\\srv\\a.plist"), "/srv/a.plist");
    // A relative path is expected behind the current folder, while the absolute ones above gain no
    // prefix and only have backslashes turned into slashes.
    EXPECT_EQ(PlaylistPathForMessage(u"lists/a.plist"), std::string(cwd) + "/lists/a.plist");
}

// The accepted texts have 11 units or more and the one refused for its length has 9, so these
// checks do not settle what happens at 10.
TEST(PlaylistScheme, IsPlistWithoutRegardToCaseAndLongEnough) {
    EXPECT_TRUE(HasPlaylistScheme(u"plist://C_-data-list.plist"));
    EXPECT_TRUE(HasPlaylistScheme(u"PLIST://x.p"));
    EXPECT_FALSE(HasPlaylistScheme(u"plist://x")) << "9 units";
    EXPECT_FALSE(HasPlaylistScheme(u"plist:/x/list.plist"));
    EXPECT_FALSE(HasPlaylistScheme(u"http://host/list.plist"));
    EXPECT_FALSE(HasPlaylistScheme(nullptr));
}

}  // namespace
