// The copy file on its own: which copy paths name a file the join reads (by
// device and inode, or by resolved path where a file does not exist yet),
// and the failure record of a copy that cannot be created or written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Zelvora/Core/CopyFile.h"
#include "tests/support/TempDir.h"

namespace {

TEST(CopyFile, APathNamingThePlaylistOrALocalPartIsRefused) {
    TempDir dir;
    const std::string playlist = dir.Write("list.plist", "x");
    const std::string part = dir.Write("part.flv", "y");
    ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink(part.c_str(), dir.File("link.flv").c_str()), 0);
    const std::vector<PlaylistPart> parts = {
        {"http://127.0.0.1:1/a.flv", "", 0, 0.0},
        {part, "", 0, 0.0},
        {dir.File("not-yet.flv"), "", 0, 0.0},
    };
    const std::u16string playlistPath(playlist.begin(), playlist.end());
    struct Case {
        const char* name;
        std::string copyPath;
        std::string reason;  ///< "" when the path may be used
    } cases[] = {
        {"no copy", "", ""},
        {"another file", dir.File("copy.mkv"), ""},
        {"a file beside a part of the same name elsewhere", dir.File("sub/part.flv"), ""},
        {"the playlist", playlist, "the copy path names the playlist itself"},
        {"the playlist by another path", dir.File("sub/../list.plist"),
         "the copy path names the playlist itself"},
        {"a local part", part, "the copy path names the file of part 2"},
        {"a local part through a symbolic link", dir.File("link.flv"),
         "the copy path names the file of part 2"},
        {"a local part that does not exist yet", dir.File("sub/../not-yet.flv"),
         "the copy path names the file of part 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamFailure refusal;
        const bool may = CopyFile::MayUse(c.copyPath, playlistPath, parts, &refusal);
        EXPECT_EQ(may, c.reason.empty());
        if (!may) {
            EXPECT_EQ(refusal.kind, FailureKind::Playlist);
            EXPECT_EQ(refusal.playlistLine, 12u);
            EXPECT_NE(refusal.reason.find(c.reason), std::string::npos) << refusal.reason;
            EXPECT_EQ(refusal.reason.rfind("playlist line 12: ", 0), 0u) << refusal.reason;
        }
    }
}

TEST(CopyFile, AFailureIsKeptWithThePathAndTheBytesWritten) {
    TempDir dir;
    const std::string block(4096, 'z');
    struct Case {
        const char* name;
        std::string path;
        FailureKind kind;
        std::string reason;
        uint64_t reached;
    } cases[] = {
        {"written", dir.File("copy.mkv"), FailureKind::None, "", 0},
        {"a full device", "/dev/full", FailureKind::Other,
         "cannot be written past byte 0: No space left on device", 0},
        {"a missing folder", dir.File("no/copy.mkv"), FailureKind::NotFound,
         "cannot be created: No such file or directory", 0},
        {"a path too long", "/" + std::string(300, 'a'), FailureKind::Other,
         "cannot be created: File name too long", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyFile copy;
        copy.Open(c.path);
        const bool first = copy.Write(block.data(), static_cast<uint32_t>(block.size()));
        // A write tells of the copy's failure once (a copy never created
        // was told of by the open); the copy is given up then.
        EXPECT_EQ(first, c.path == "/dev/full");
        EXPECT_FALSE(copy.Write(block.data(), static_cast<uint32_t>(block.size())));
        copy.Close();
        EXPECT_EQ(copy.Failure().kind, c.kind);
        EXPECT_EQ(copy.Failure().reason, c.reason);
        EXPECT_EQ(copy.Failure().bytesReached, c.reached);
        if (c.kind == FailureKind::None) {
            EXPECT_EQ(ReadFileBytes(c.path), block + block);
        } else {
            EXPECT_EQ(copy.Failure().location, c.path);
            EXPECT_EQ(CopyFile::Line(copy.Failure()), "the copy file " + c.path + " " + c.reason);
        }
    }
}

}  // namespace
