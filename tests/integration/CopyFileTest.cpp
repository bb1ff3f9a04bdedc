// The playlist's copy file (line 12), as zelvora-cat (the C API) and a COM
// host see it: a copy path that names the playlist or one of its parts is
// refused at the open and overwrites nothing; a copy that cannot be created
// or written completely is told apart from the stream, which is written
// whole all the same.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/integration/ZelvoraHost.h"
#include "tests/support/FaultServer.h"
#include "tests/support/Playlists.h"
#include "tests/support/SeekPackets.h"
#include "tests/support/TempDir.h"
#include "tools/common/HostText.h"

namespace {

const std::string kCat = TEST_BIN_DIR "/zelvora-cat";

struct CatRun {
    int exitCode = -1;
    std::string err;
};

CatRun RunCat(const TempDir& dir, const std::string& out, const std::string& playlist) {
    const std::string err = dir.File("err.txt");
    const std::string command =
        "'" + kCat + "' -o '" + out + "' 'plist://" + playlist + "' 2>'" + err + "'";
    const int status = std::system(command.c_str());
    CatRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadFileBytes(err);
    return run;
}

// A network playlist over the parts, its line 12 copyPath.
std::string PlaylistWithCopy(const std::vector<PlaylistPartLine>& lines,
                             const std::string& copyPath) {
    std::string text = NetworkPlaylistText(lines, "", 0);
    // Line 12 is empty in the text made: the twelfth line end follows the eleventh.
    size_t at = 0;
    for (int line = 1; line < 12; ++line) at = text.find('\n', at) + 1;
    return text.insert(at, copyPath);
}

class PlaylistCopy : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        for (const char* name : {"join-part0.flv", "join-part1.flv", "join-part2.flv"}) {
            FaultRoute route;
            route.body = ReadFileBytes(MediaPath(name));
            const std::string path = "/" + std::string(name);
            parts.push_back(
                {route.body.size(), ReadPackets(MediaPath(name)).duration, server.Url(path)});
            server.Set(path, route);
        }
        reference = dir.File("reference.mkv");
        const std::string plain = dir.Write("plain.plist", PlaylistWithCopy(parts, ""));
        CatRun run = RunCat(dir, reference, plain);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ASSERT_FALSE(ReadFileBytes(reference).empty());
    }

    FaultServer server;
    TempDir dir;
    std::vector<PlaylistPartLine> parts;
    std::string reference;  ///< the stream, joined without a copy
};

// A network playlist's parts are URLs: the playlist is the one file of the
// join a copy path can name (the part rows are CopyFileTest's in core).
TEST_F(PlaylistCopy, APathOverThePlaylistIsRefusedAndOverwritesNothing) {
    const std::string list = dir.File("list.plist");
    ASSERT_EQ(symlink(list.c_str(), dir.File("link-to-list").c_str()), 0);
    ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
    ASSERT_EQ(link(dir.Write("list.plist", "").c_str(), dir.File("hard-link").c_str()), 0);
    const std::string reason =
        "playlist line 12: the copy path names the playlist itself, which it would overwrite";
    struct Case {
        const char* name;
        std::string copyPath;
    } cases[] = {
        {"the playlist", list},
        {"the playlist through a symbolic link", dir.File("link-to-list")},
        {"the playlist by another path", dir.File("sub/../list.plist")},
        {"the playlist through a hard link", dir.File("hard-link")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = PlaylistWithCopy(parts, c.copyPath);
        // Written in place, so that the hard link stays one.
        FILE* file = std::fopen(list.c_str(), "w");
        ASSERT_TRUE(file);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
        CatRun run = RunCat(dir, dir.File("out.mkv"), list);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "zelvora-cat: the playlist could not be opened: " + reason + "\n");
        EXPECT_EQ(ReadFileBytes(list), text);
    }
}

TEST_F(PlaylistCopy, ACopyThatFailsIsToldApartWhileTheStreamIsWrittenWhole) {
    const std::string notAFolder = dir.Write("plain-file", "x");
    ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0755), 0);
    const std::string expected = ReadFileBytes(reference);
    struct Case {
        const char* name;
        std::string copyPath;
        int exitCode;
        std::string message;  ///< "" for none
    } cases[] = {
        {"a new file", dir.File("copy.mkv"), 0, ""},
        {"a file that cannot be written", "/dev/full", 1,
         "zelvora-cat: the copy file /dev/full cannot be written past byte 0: No space left on "
         "device\n"},
        {"a path under a file", notAFolder + "/copy.mkv", 1,
         "zelvora-cat: the copy file " + notAFolder +
             "/copy.mkv cannot be created: Not a directory\n"},
        {"a folder", dir.File("folder"), 1,
         "zelvora-cat: the copy file " + dir.File("folder") +
             " cannot be created: Is a directory\n"},
        {"a missing folder", dir.File("missing/copy.mkv"), 1,
         "zelvora-cat: the copy file " + dir.File("missing/copy.mkv") +
             " cannot be created: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string list = dir.Write("list.plist", PlaylistWithCopy(parts, c.copyPath));
        const std::string out = dir.File("out.mkv");
        CatRun run = RunCat(dir, out, list);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err, c.message);
        // The stream itself lost nothing.
        EXPECT_TRUE(ReadFileBytes(out) == expected);
        if (c.exitCode == 0) {
            EXPECT_TRUE(ReadFileBytes(c.copyPath) == expected);
        }
    }
}

// A COM host reads the same failure as an attribute of the byte stream; the
// loss attributes stay absent and the read ends cleanly.
TEST_F(PlaylistCopy, TheByteStreamTellsItInAnAttribute) {
    struct Case {
        std::string copyPath;
        std::string line;  ///< "" for none
    } cases[] = {
        {dir.File("copy.mkv"), ""},
        {"/dev/full",
         "the copy file /dev/full cannot be written past byte 0: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copyPath);
        const std::string list = dir.Write("list.plist", PlaylistWithCopy(parts, c.copyPath));
        ZelvoraLibrary library(kTestLibrary);
        ComPtr<IMFSchemeHandler> handler;
        ASSERT_EQ(library.ActivateHandler(&handler), S_OK);
        OpenOutcome open = OpenUrl(handler.Get(), PlistUrl(list), kAwaitMs);
        ASSERT_EQ(open.end, S_OK);
        ASSERT_TRUE(open.stream);
        EXPECT_TRUE(ReadToEnd(open.stream.Get(), 256 * 1024) == ReadFileBytes(reference));
        ComPtr<IMFAttributes> attributes;
        ASSERT_EQ(open.stream.As(IID_IMFAttributes, &attributes), S_OK);
        LPWSTR value = nullptr;
        UINT32 length = 0;
        const HRESULT got = attributes->GetAllocatedString(CopyFailureKey, &value, &length);
        if (c.line.empty()) {
            EXPECT_EQ(got, MF_E_ATTRIBUTENOTFOUND);
        } else {
            ASSERT_EQ(got, S_OK);
            EXPECT_EQ(WideToUtf8(value), c.line);
        }
        std::free(value);
        UINT32 status = 0;
        EXPECT_EQ(attributes->GetUINT32(ZELVORA_LOSS_STATUS, &status), MF_E_ATTRIBUTENOTFOUND);
        EXPECT_EQ(open.stream->Close(), S_OK);
    }
}

}  // namespace
